// Animation presets from project files and REST clients: each element of the
// input read as a preset, written back, given to an item whose key frames
// are built and evaluated across its time line; the whole input also
// checked and applied as a REST frame option.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "graphics/items/animation/CVNBasicAnimation.h"
#include "graphics/items/base/CVNCGItem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using graphics::items::CVNBasicAnimation;
  using graphics::items::CVNCGItem;

  pugi::xml_document document;
  if (document.load_buffer(data, size)) {
    const auto item = CVNCGItem::createWithFrame(foundation::Rect{{10, 20}, {300, 100}});
    item->setStayForever(false);
    for (const pugi::xml_node element : document.children()) {
      const auto preset = CVNBasicAnimation::initWithXMLElement(element);
      pugi::xml_document written;
      CVNBasicAnimation::initWithXMLElement(preset->XMLElementWithName(written, "inAnimation"));
      item->setInAnimation(preset);
      item->setOutAnimation(CVNBasicAnimation::initWithXMLElement(element));
      item->updateKeyFrameAnimations();
      for (const double time : {-1.0, 0.0, 0.5, 3.0, 1e9}) item->prepareForTime(time);
    }
  }

  const platform::Dictionary rest{{"frameOption", platform::Value(std::string(text))},
                                  {"type", platform::Value("moveAndScale")}};
  CVNBasicAnimation animation;
  std::string message;
  if (animation.canApplyValuesFromRESTDictionary(rest, &message)) animation.applyValuesFromDictionary(rest);
  return 0;
}
