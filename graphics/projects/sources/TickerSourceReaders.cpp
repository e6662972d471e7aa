/*
 * Supplies the two functions with which a dynamic ticker builds its source from a project element,
 * one for watch folders and one for web feeds. Each makes a link object that carries the source's
 * callbacks back to the ticker, stores it in `keeper` and gives it to the source as delegate. New
 * content leads to updateContent(), a reset to rebuildTextField().
 */
#include "graphics/projects/sources/TickerSourceReaders.h"

#include "graphics/items/text/item/CVNCGDynamicTickerItem.h"
#include "graphics/projects/sources/CVNCGFolderSource.h"
#include "graphics/projects/sources/CVNCGWebFeedSource.h"

namespace graphics::projects {
namespace {

// Passes a source's callbacks to its ticker; the ticker keeps it alive and
// stops the source before it goes.
class TickerLink final : public CVNCGFolderSourceDelegate, public CVNCGWebFeedSourceDelegate {
 public:
  // Holds the ticker by reference, so no callback may come after the ticker is gone.
  TickerLink(items::CVNCGDynamicTickerItem& item, std::string projectPath)
      : item_(item), projectPath_(std::move(projectPath)) {}
  void folderSourceHasNewContentAvailable(CVNCGFolderSource&) override { item_.updateContent(); }
  std::string cgProjectFilePath() const override { return projectPath_; }
  void feedDidUpdate(CVNCGWebFeedSource&) override { item_.updateContent(); }
  void setShouldReset() override { item_.rebuildTextField(); }

 private:
  items::CVNCGDynamicTickerItem& item_;
  const std::string projectPath_;
};

}  // namespace

void registerTickerSourceReaders() {
  items::CVNCGDynamicTickerItem::registerSourceReader(
      "watchFolderTicker",
      [](const pugi::xml_node& element, items::CVNCGDynamicTickerItem& item, const std::string& projectPath,
         std::shared_ptr<void>& keeper) -> std::shared_ptr<items::CVNCGSource> {
        // A missing element reads as empty text, so it gives no source either; `keeper` is then
        // left as it was.
        if (std::string(element.child("watchFolderPath").text().get()).empty()) return nullptr;
        auto link = std::make_shared<TickerLink>(item, projectPath);
        keeper = link;
        return CVNCGFolderSource::initWithFolderPath(CVNCGFolderSource::folderPathFromXMLElement(element, projectPath),
                                                     link);
      });
  items::CVNCGDynamicTickerItem::registerSourceReader(
      "webFeedTicker",
      [](const pugi::xml_node& element, items::CVNCGDynamicTickerItem& item, const std::string& projectPath,
         std::shared_ptr<void>& keeper) -> std::shared_ptr<items::CVNCGSource> {
        // Made without a delegate; it gets the link only once `keeper` holds it.
        auto source = CVNCGWebFeedSource::initWithXMLElement(element, nullptr);
        auto link = std::make_shared<TickerLink>(item, projectPath);
        keeper = link;
        source->setDelegate(link);
        return source;
      });
}

}  // namespace graphics::projects
