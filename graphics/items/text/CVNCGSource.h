#pragma once
// CVNCGSource: a data source that hands short texts, one entry at a time, to
// a graphics item whose content changes while its project plays (the dynamic
// ticker). Subclasses: the web feed source and the folder source.
//
// The pull contract: the consumer calls nextSourceItem(); the source returns
// the entry after the one it returned last (the first one when there was
// none), wraps around at the end unless it plays its content only once, fills
// the entry's text before returning it, and returns nullptr when it has
// nothing now. After nullptr the consumer waits until the source reports new
// content or the consumer is reset.
//
// Owned through shared_ptr (the ticker and the project's source list share
// it). Any thread: the entry list is read and replaced from the main thread,
// the feed parser's thread, the watch folder's queue and the ticker's
// preparation, always under the source's own lock; sourceItems() hands out a
// copy so callers iterate without it. Observers of the keys in
// keysForValuesToObserveForUndo() hear every change of those properties.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "graphics/items/text/CVNCGSourceItem.h"
#include "platform/Error.h"
#include "platform/notifications/Observable.h"
#include "platform/plist/Value.h"

namespace graphics::projects {
class CVNCGProjectDocument;
}

namespace graphics::items {

class CVNCGSource : public std::enable_shared_from_this<CVNCGSource>, public platform::ObservableObject {
 public:
  using SourceItems = std::vector<std::shared_ptr<CVNCGSourceItem>>;

  CVNCGSource() = default;
  virtual ~CVNCGSource() = default;
  CVNCGSource(const CVNCGSource&) = delete;
  CVNCGSource& operator=(const CVNCGSource&) = delete;

  // Replaces the entry list with a copy of `items`.
  void setSourceItems(SourceItems items);
  // A copy of the entry list.
  SourceItems sourceItems() const;
  // The entry list is not empty.
  bool contentAvailable() const;

  // The next entry to show, or nullptr when there is none now. `error` may be
  // null. The base has none.
  virtual std::shared_ptr<CVNCGSourceItem> nextSourceItem(std::optional<platform::Error>* error);
  // Where the source reads from; the base reads nowhere.
  virtual std::optional<std::string> url() const { return std::nullopt; }

  // Begin producing; stop producing and empty the entry list; start again from
  // the first entry; final tear-down before release. No effect in the base.
  virtual void startSource() {}
  virtual void stopSource() {}
  virtual void reset() {}
  virtual void destroySource() {}

  // Property names whose changes the project records for undo.
  virtual const std::set<std::string>& keysForValuesToObserveForUndo() const {
    static const std::set<std::string> none;
    return none;
  }
  // Appends the source's element to `parent` (inside the item's element) and
  // returns it; the base writes nothing and returns a null node.
  virtual pugi::xml_node XMLElement(pugi::xml_node parent) const;
  // YES: each entry is delivered once, without wrapping around.
  virtual void setPlayContentOnlyOnce(bool) {}
  // Texts shown in the inspector; none or empty means there is nothing to say.
  virtual std::optional<std::string> errorDescription() const { return std::string(); }
  virtual std::optional<std::string> warningDescription() const { return std::string(); }

  // The source's settings in the item's REST representation; none in the base.
  virtual std::optional<platform::Dictionary> dictionaryRepresentation() const { return std::nullopt; }
  // Takes the keys the source understands out of `dictionary`, describing a
  // value of the wrong type in `errorString`.
  virtual void removeAppliableValuesFromRESTDictionary(platform::Dictionary&, std::string&) const {}
  // Applies the keys the source understands.
  virtual void applyValuesFromRESTDictionary(const platform::Dictionary&) {}

  // The project that lists this source; not owned (the project clears it
  // before it lets the source go).
  projects::CVNCGProjectDocument* CGProject() const;
  void setCGProject(projects::CVNCGProjectDocument* project);

 protected:
  // The source's own lock: guards the entry list here and a subclass's state.
  // Never held while a delegate is called.
  mutable std::mutex mutex_;
  // The entry list, for subclasses that already hold mutex_.
  SourceItems& sourceItemsLocked() { return sourceItems_; }

 private:
  SourceItems sourceItems_;                              // guarded by mutex_
  projects::CVNCGProjectDocument* CGProject_ = nullptr;  // guarded by mutex_
};

}  // namespace graphics::items
