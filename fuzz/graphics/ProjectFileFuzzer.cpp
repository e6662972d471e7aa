// Graphics project files ("project.xml"): read into a project with our
// schemas checked, written back and read again; the written text must read
// back, to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "platform/application/Bundle.h"
#include "platform/dispatch/RunLoop.h"

namespace {

class FuzzImageItem : public graphics::items::CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;
  std::string CGItemTypeKey() const override { return "image"; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  graphics::items::CVNCGItemFactory::registerItemClass<FuzzImageItem>("image");
  platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(VZ_PROJECT_SCHEMAS_DIR));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using graphics::projects::CVNCGProjectDocument;
  using graphics::projects::kXMLCGProjectType;
  auto document = CVNCGProjectDocument::create();
  (void)document->readFromData(std::string(reinterpret_cast<const char*>(data), size), kXMLCGProjectType);
  const auto written = document->dataOfType(kXMLCGProjectType);
  if (!written) std::abort();
  auto again = CVNCGProjectDocument::create();
  if (!again->readFromData(*written, kXMLCGProjectType).ok()) std::abort();
  if (again->dataOfType(kXMLCGProjectType).value() != *written) std::abort();
  // What the projects posted to the main queue (status texts) runs and goes.
  document.reset();
  again.reset();
  platform::RunLoop::main().drainReadyTasks();
  return 0;
}
