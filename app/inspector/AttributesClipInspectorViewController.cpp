/*
 * Fills the Attributes pane from the selected clips and acts as the data source of its editors.
 * updateContents picks the node, then has updatePluginViewControllersWithClipAttributes match the
 * editors to that node's writable attributes and group them by plug-in. An editor's write comes
 * back through setValue, which changes each selected clip's dictionary and then passes the clips
 * on to the node or the playlist windows. Editors are keyed by attribute name and reused, so their
 * state is reloaded on every rebuild.
 */
#include "app/inspector/AttributesClipInspectorViewController.h"

#include <algorithm>
#include <cctype>

#include "nodes/playlist/VideoPlaylistDocument.h"

namespace app::inspector {
namespace {

// A value that is not a string is turned into its description, so it can be shown and compared as
// text. No dictionary and no entry both give none, which is distinct from an entry holding empty
// text.
std::optional<std::string> attributeText(const std::optional<platform::Dictionary>& attributes, const std::string& name) {
  if (!attributes) return std::nullopt;
  const auto found = attributes->find(name);
  if (found == attributes->end()) return std::nullopt;
  return found->second.isString() ? *found->second.string() : found->second.describe();
}

// Names that differ only in case compare as equal, so as map keys they share one group under the
// spelling met first. The unsigned parameters keep bytes above 0x7f within the range std::tolower
// accepts.
bool lessCaseInsensitive(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
    return std::tolower(x) < std::tolower(y);
  });
}

}  // namespace

AttributesClipInspectorViewController::AttributesClipInspectorViewController(ClipInspectorContext& context)
    : ClipInspectorViewController(context) {
  attributesObserver_ = context.notificationCenter().addObserver(
      kPossibleClipAttributeDidChangeNotification, nullptr, [this](const platform::Notification&) { updateContents(); });
}

// Editors, node_ and the plug-in list are left as they were; only the hidden flag keeps them from
// view until updateContents succeeds again.
void AttributesClipInspectorViewController::hideOutline(const char* reason) {
  state_.selectionValidation = reason;
  state_.clipName.clear();
  state_.scrollViewHidden = true;
  refreshView();
}

void AttributesClipInspectorViewController::updateContents() {
  if (lastUpdateComeFromInspector()) return hideOutline(kMediaBrowserAttributesText);
  const PlaylistItems items = selectedPlaylistItems();
  const auto document = playlistDocument();
  if (items.empty()) return hideOutline(kNoSelectionText);
  std::optional<std::string> node = document->nodeAUniqueID();
  if (document->abRoll()) {
    const std::string first = items.front()->nodeUniqueID();
    if (std::any_of(items.begin(), items.end(), [&](const auto& item) { return item->nodeUniqueID() != first; })) {
      disabledPluginsInterface(false);
      return hideOutline(kSelectionFromMultipleNodesText);
    }
    // In A/B roll the clips must share a node, since the pane shows one node's attributes. The
    // first clip's position can then speak for the whole selection.
    if (items.front()->abRollClipPosition() == nodes::ABRollClipPosition::NodeB) node = document->nodeBUniqueID();
  }
  state_.clipName = items.size() == 1 ? items.front()->displayName() : std::to_string(items.size()) + " clips";
  // Must be set before the editors are rebuilt: their reload checks file values through
  // nodeHasFile, which asks this node.
  node_ = node;
  updatePluginViewControllersWithClipAttributes(node ? context_.possibleClipAttributes(*node)
                                                     : std::vector<std::shared_ptr<nodes::Attribute>>{});
  state_.scrollViewHidden = false;
  state_.selectionValidation.clear();
  // Comes after the rebuild so that new and reused editors alike get the current permission
  // instead of the one remembered from the previous selection.
  disabledPluginsInterface(!canModifyCurrentPlaylist());
}

// Rebuilding reloads every remaining editor and drops the others, so text not yet committed is
// lost; saveAllChanges has to run first where it should be kept.
void AttributesClipInspectorViewController::updatePluginViewControllersWithClipAttributes(
    const std::vector<std::shared_ptr<nodes::Attribute>>& attributes) {
  std::vector<std::shared_ptr<nodes::Attribute>> writable;
  for (const auto& attribute : attributes) {
    // Editors write committed values into their attribute object, so they get copies and the
    // node's declared attributes stay as they were. The name test allows the unchecked
    // dereferences below.
    if (attribute && attribute->isWritable() && attribute->name()) writable.push_back(attribute->copy());
  }
  std::erase_if(attributeViewControllers_, [&](const auto& entry) {
    return std::none_of(writable.begin(), writable.end(), [&](const auto& a) { return *a->name() == entry.first; });
  });
  std::map<std::string, std::vector<std::shared_ptr<nodes::Attribute>>, bool (*)(const std::string&, const std::string&)>
      groups(&lessCaseInsensitive);
  for (const auto& attribute : writable) {
    // The lookup inserts an empty slot for a new name, which is filled below. Since the key is the
    // attribute name alone, two plug-ins declaring the same name share one editor, which holds the
    // later attribute.
    auto& editor = attributeViewControllers_[*attribute->name()];
    if (editor) {
      editor->setAttribute(attribute);
    } else {
      editor = std::make_unique<AttributeViewController>(attribute, *this);
    }
    editor->updateInterface();
    editor->disabledInterface(interfaceDisabled_);
    groups[attribute->pluginName().value_or("")].push_back(attribute);
  }
  state_.plugins.clear();
  for (auto& [plugin, group] : groups) {
    std::sort(group.begin(), group.end(), [](const auto& a, const auto& b) { return a->compareByName(*b) < 0; });
    std::vector<std::string> names;
    for (const auto& attribute : group) names.push_back(*attribute->name());
    state_.plugins.emplace_back(plugin, std::move(names));
  }
  refreshView();
}

// Node A must be set and unlocked in either mode. Node B counts only in A/B roll and only when it
// is set; without a document the answer is false.
bool AttributesClipInspectorViewController::nodeUsedIsUnlocked() const {
  const auto document = playlistDocument();
  if (!document) return false;
  const auto a = document->nodeAUniqueID();
  const auto b = document->nodeBUniqueID();
  const bool unlockedA = a && context_.isNodeUnlocked(*a);
  if (document->abRoll() && b) return unlockedA && context_.isNodeUnlocked(*b);
  return unlockedA;
}

// The flag is remembered as well as applied, because editors created later start out enabled and
// take it from here.
void AttributesClipInspectorViewController::disabledPluginsInterface(bool disabled) {
  interfaceDisabled_ = disabled;
  for (auto& [name, editor] : attributeViewControllers_) editor->disabledInterface(disabled);
  refreshView();
}

void AttributesClipInspectorViewController::saveAllChanges() {
  for (auto& [name, editor] : attributeViewControllers_) editor->saveAttributeValueFields();
}

// Gives null for a name without an editor. The pane keeps ownership, and a rebuild that drops the
// attribute ends the pointer's validity.
AttributeViewController* AttributesClipInspectorViewController::editor(const std::string& attributeName) const {
  const auto found = attributeViewControllers_.find(attributeName);
  return found == attributeViewControllers_.end() ? nullptr : found->second.get();
}

std::optional<std::string> AttributesClipInspectorViewController::valueForAttributeName(const std::string& name) const {
  const PlaylistItems items = selectedPlaylistItems();
  // An empty selection also ends here, which keeps items.front() below from being called on an
  // empty list.
  if (std::none_of(items.begin(), items.end(), [&](const auto& item) { return attributeText(item->attributes(), name); })) {
    return std::nullopt;
  }
  const std::optional<std::string> first = attributeText(items.front()->attributes(), name);
  for (const auto& item : items) {
    // A clip lacking the attribute counts as different: 5 and 5 give 5, while 5 and nothing give
    // the empty string that stands for a mixed value.
    if (attributeText(item->attributes(), name) != first) return std::string();
  }
  return first;
}

void AttributesClipInspectorViewController::setValue(const std::optional<std::string>& value, const std::string& name) {
  if (lastUpdateComeFromInspector()) return;
  for (const auto& item : selectedPlaylistItems()) {
    // Works on a copy of the whole dictionary and changes a single key, so the clip's other
    // attributes survive the write.
    platform::Dictionary attributes = item->attributes().value_or(platform::Dictionary{});
    if (value) {
      attributes[name] = platform::Value(*value);
    } else {
      attributes.erase(name);
    }
    item->setAttributes(std::move(attributes));
  }
  replaceCurrentClipsInCurrentNode();
  // Runs after the clips hold the new value, and for a removal too, so the document's recalculated
  // times follow the edited clips.
  if (name.starts_with("Clip End")) {
    if (const auto document = playlistDocument()) document->updatePlaylistMovieAndStartTimes();
  }
  refreshView();
}

void AttributesClipInspectorViewController::recordChange() {
  if (const auto document = playlistDocument()) {
    document->updateChangeCount(nodes::VideoPlaylistDocument::DocumentChange::Done);
  }
}

bool AttributesClipInspectorViewController::nodeHasFile(const std::string& path) const {
  return node_ && context_.nodeHasMediaFile(*node_, path);
}

void AttributesClipInspectorViewController::replaceCurrentClipsInCurrentNode() {
  const auto document = playlistDocument();
  if (!document) return;
  // The replacement stands first in the condition so that it also runs in A/B roll; with the
  // operands swapped it would be skipped there. Two clips replaced outside A/B roll need no
  // notice, whereas zero replaced clips lead to one.
  const bool replacedDirectly = replaceSelectedClipsOnNodes(*document, true) > 0 && !document->abRoll();
  // In A/B roll the other node's copy needs the playlist window too.
  if (!replacedDirectly) postInspectorDidChangeClips(*document);
}

}  // namespace app::inspector
