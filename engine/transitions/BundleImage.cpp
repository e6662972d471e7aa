/*
 * Decodes the first path found in extension order; if that file does not decode, the later
 * extensions are not tried.
 */
#include "engine/transitions/BundleImage.h"

#include "platform/application/Bundle.h"

namespace engine {

foundation::ImageRef bundleImageNamed(std::string_view name) {
  auto bundle = platform::Bundle::main();
  for (const char* extension : {"png", "jpg", "jpeg", "tiff"}) {
    if (auto path = bundle->pathForResource(name, extension)) {
      return foundation::CGImageUtil::newImageRefFromURL(*path, nullptr);
    }
  }
  return nullptr;
}

}  // namespace engine
