/*
 * Turns the operator's clicks, choices and typed text into stored defaults and into the state the
 * window draws. Each action changes a control through state(), reports it with changed() and,
 * where a default belongs to it, stores the value with write() or directly in the defaults.
 * Pop-ups are filled before a stored choice is looked up in them, and are filled again when nodes
 * or GPI boxes come and go. Tables share one selection map whose row numbers are checked against
 * the current rows, so a list is changed first and reloadTable() called afterwards. Sheets are
 * opened with their fields prepared, and their input is taken over only in sheetDidEnd().
 */
#include "app/preferences/PreferencesWindowController.h"

#include <algorithm>

#include "app/preferences/MetadataRowDrag.h"
#include "app/preferences/PreferenceInputChecks.h"
#include "app/shell/RegisteredDefaults.h"
#include "control/gpi/CVNTrelvaneController.h"
#include "control/gpi/GPIDeviceController.h"
#include "foundation/alerts/CVNAlertUtilities.h"
#include "nodes/link/DataSource.h"

namespace app::preferences {
namespace {

// Each mode box and the boxes a click on it turns off, and whether it turns
// cue mode on (A/B roll needs its nodes cued).
struct ModeBoxRule {
  const char* outlet;
  const char* defaultsKey;
  std::vector<const char*> turnsOff;
  bool turnsCueOn;
};

// Built on the first call and kept, so the pointers modeBoxRule() hands out stay good.
const std::vector<ModeBoxRule>& modeBoxRules() {
  static const std::vector<ModeBoxRule> rules{
      {kChainModeBoxOutlet, kChainModeKey, {kCueModeBoxOutlet, kABRollBoxOutlet}, false},
      {kLoopModeBoxOutlet, kLoopModeKey, {kCueModeBoxOutlet, kABRollBoxOutlet}, false},
      {kCueModeBoxOutlet, kCueModeKey, {kLoopModeBoxOutlet, kChainModeBoxOutlet}, false},
      {kABRollBoxOutlet, kABRollKey, {kChainModeBoxOutlet, kLoopModeBoxOutlet}, true},
  };
  return rules;
}

// Null also serves as the answer to "is this a mode box?", which boxClicked asks before handing
// the click on.
const ModeBoxRule* modeBoxRule(std::string_view outlet) {
  for (const ModeBoxRule& rule : modeBoxRules()) {
    if (outlet == rule.outlet) return &rule;
  }
  return nullptr;
}

const TrelvaneIndexPopUp* trelvaneIndexPopUp(std::string_view outlet) {
  for (const TrelvaneIndexPopUp& popUp : kTrelvaneIndexPopUps) {
    if (outlet == popUp.outlet) return &popUp;
  }
  return nullptr;
}

// Without an ID there is no match, even though the "none" item has no represented object either.
// Callers fall back to index 0, which is where that item stands.
std::optional<std::size_t> itemWithRepresentedObject(const ControlState& popUp, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  for (std::size_t i = 0; i < popUp.items.size(); ++i) {
    if (popUp.items[i].representedObject == id) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> itemWithTitle(const ControlState& popUp, std::string_view title) {
  for (std::size_t i = 0; i < popUp.items.size(); ++i) {
    if (popUp.items[i].title == title) return i;
  }
  return std::nullopt;
}

// Empty both when nothing is selected and when the chosen item carries no ID, so the "none" item
// counts as no node.
std::optional<std::string> chosenRepresentedObject(const ControlState& popUp) {
  if (!popUp.selectedItem || *popUp.selectedItem >= popUp.items.size()) return std::nullopt;
  return popUp.items[*popUp.selectedItem].representedObject;
}

}  // namespace

PreferencesWindowController::PreferencesWindowController(Services services)
    : defaults_(services.defaults),
      center_(services.center),
      nodes_(services.nodes),
      gpiBoxSerialNumbers_(std::move(services.gpiBoxSerialNumbers)),
      metadata_(services.defaults, services.center, std::move(services.metadataTables)) {
  // The callbacks capture `this`, so their tokens are kept in observers_ and must not outlive the
  // controller.
  observers_.push_back(center_.addObserver(nodes::kNodeListDidChangeNotification, nullptr,
                                           [this](const platform::Notification&) { nodeListChanged(); }));
  // Boxes plugged in or out while the window is open show up at once.
  for (const char* name : {control::kTrelvaneDeviceDidConnectNotification,
                           control::kTrelvaneDeviceDidDisconnectNotification}) {
    observers_.push_back(
        center_.addObserver(name, nullptr, [this](const platform::Notification&) { fillTrelvaneSerialPopUp(); }));
  }
}

// The tokens go before any member is destroyed, since the callbacks use the controls and the
// defaults.
PreferencesWindowController::~PreferencesWindowController() { observers_.clear(); }

// Creates the control's state on first use. The references stay valid when other outlets are
// added, because map entries do not move; callers rely on this when they hold two controls at
// once.
ControlState& PreferencesWindowController::state(std::string_view outlet) {
  auto found = controls_.find(outlet);
  if (found == controls_.end()) found = controls_.emplace(std::string(outlet), ControlState{}).first;
  return found->second;
}

// Reading never adds an entry: an outlet without state yields one shared default state.
const ControlState& PreferencesWindowController::control(std::string_view outlet) const {
  static const ControlState kUnknown;
  const auto found = controls_.find(outlet);
  return found == controls_.end() ? kUnknown : found->second;
}

// Without a window the state is still kept, so the controller works before a view is set and after
// it is cleared.
void PreferencesWindowController::changed(std::string_view outlet) {
  if (view_) view_->controlDidChange(outlet);
}

// Stores and synchronizes at once. A caller that changes several defaults together sets them
// itself and synchronizes once, as modeBoxClicked does.
void PreferencesWindowController::write(const char* key, platform::Value value) {
  defaults_.setObject(std::move(value), key);
  (void)defaults_.synchronize();
}

void PreferencesWindowController::windowDidLoad() {
  changePanes(kGeneralPaneTag);
  // Has to come before the loop that selects the stored nodes, because an ID can only be matched
  // against items already listed.
  populateNodesPopUpMenuForGeneralSettings();
  editingMFEquiv_ = false;
  loadGeneralControls();
  for (const auto& [outlet, key] : {std::pair{kDefaultNodeAPopUpButtonOutlet, kDefaultNodeAUniqueIDKey},
                                    std::pair{kDefaultNodeBPopUpButtonOutlet, kDefaultNodeBUniqueIDKey}}) {
    ControlState& popUp = state(outlet);
    // A missing ID, or one whose node is not listed now, shows the "none" item. The stored ID is
    // left alone, so a node that is merely absent is not forgotten.
    popUp.selectedItem = itemWithRepresentedObject(popUp, defaults_.stringForKey(key)).value_or(0);
    changed(outlet);
  }
  fillTrelvanePopUpButtons();
  metadata_.loadMetadata();
  reloadTable(kMetadataTableViewOutlet);
  for (const char* segmented : {kMediaFolderEquivSegmentedControlOutlet, kStaticIPSegmentedControlOutlet,
                                kMetadataSegmentedControlOutlet}) {
    state(segmented).enabled = false;  // the remove segment, until a row is selected
    changed(segmented);
  }
}

// ---- Toolbar ----

void PreferencesWindowController::changePanes(int tag) {
  if (tag < kGeneralPaneTag || tag > kTriggersPaneTag) return;
  // Both lists are read again from the defaults before their pane is shown, so the rows reflect
  // what is stored at that moment.
  if (tag == kMediaFoldersPaneTag) reloadMediaFolderEquivalents();
  if (tag == kStaticIPPaneTag) reloadStaticNodes();
  currentPaneTag_ = tag;
  if (view_) view_->showPane(tag);
}

// ---- General ----

void PreferencesWindowController::loadGeneralControls() {
  state(kClipOfflineDurationOutlet).text = secondsFieldText(defaults_.doubleForKey(kOfflineClipDefaultDurationKey));
  state(kDelayTextFieldOutlet).text = secondsFieldText(defaults_.doubleForKey(kAutoCueDelayKey));
  const bool autoCue = defaults_.boolForKey(kAutoCueKey);
  state(kAutoCueCheckButtonOutlet).on = autoCue;
  // The delay has a use only with auto-cue, so its field follows that box here and in boxClicked.
  state(kDelayTextFieldOutlet).enabled = autoCue;
  for (const ModeBoxRule& rule : modeBoxRules()) state(rule.outlet).on = defaults_.boolForKey(rule.defaultsKey);
  for (const char* outlet : {kClipOfflineDurationOutlet, kDelayTextFieldOutlet, kAutoCueCheckButtonOutlet,
                             kChainModeBoxOutlet, kLoopModeBoxOutlet, kCueModeBoxOutlet, kABRollBoxOutlet}) {
    changed(outlet);
  }
  // Goes through the click path so that the box and showThumbnails_ are set together; the default
  // is written back with the value just read.
  boxClicked(kShowThumbnailsBoxOutlet, defaults_.boolForKey(kShowThumbnailsKey));
}

// Mode boxes depend on one another and take their own path. For the other boxes the state is
// changed and reported first; an outlet without a branch below keeps its state but stores nothing.
void PreferencesWindowController::boxClicked(std::string_view outlet, bool on) {
  if (modeBoxRule(outlet)) {
    modeBoxClicked(outlet, on);
    return;
  }
  ControlState& box = state(outlet);
  box.on = on;
  changed(outlet);
  if (outlet == kAutoCueCheckButtonOutlet) {
    write(kAutoCueKey, on);
    state(kDelayTextFieldOutlet).enabled = on;
    changed(kDelayTextFieldOutlet);
  } else if (outlet == kShowThumbnailsBoxOutlet) {
    showThumbnails_ = on;
    write(kShowThumbnailsKey, on);
  } else if (outlet == kTrelvaneTriggerAllDocumentsCheckBoxOutlet) {
    write(kTrelvaneTriggerAllDocumentsKey, on);
  }
}

// The outlet must have a rule, since the lookup is used unchecked; boxClicked makes sure of it.
// For example, turning loop on while cue and A/B roll are on leaves loop on and those two off,
// with chain as it was. Turning A/B roll on clears chain and loop and sets cue.
void PreferencesWindowController::modeBoxClicked(std::string_view outlet, bool on) {
  const ModeBoxRule& rule = *modeBoxRule(outlet);
  state(outlet).on = on;
  for (const char* other : rule.turnsOff) state(other).on = false;
  if (rule.turnsCueOn) state(kCueModeBoxOutlet).on = true;
  // One click can change several boxes, so all the mode defaults are stored and reported together,
  // then synchronized once.
  for (const ModeBoxRule& each : modeBoxRules()) {
    defaults_.setObject(state(each.outlet).on, each.defaultsKey);
    changed(each.outlet);
  }
  (void)defaults_.synchronize();
}

// Keeps the raw text only. It may be half typed, so it is parsed when writeNumberField runs.
void PreferencesWindowController::fieldTextChanged(std::string_view outlet, std::string text) {
  state(outlet).text = std::move(text);
}

void PreferencesWindowController::fieldDidBeginEditing(std::string_view outlet) {
  if (outlet == kDelayTextFieldOutlet) writeNumberField(outlet);
}

void PreferencesWindowController::fieldDidEndEditing(std::string_view outlet) {
  if (outlet == kDelayTextFieldOutlet || outlet == kClipOfflineDurationOutlet) writeNumberField(outlet);
}

// Any outlet other than the delay field is taken for the offline clip duration; the two callers
// pass no others. The two fields differ in their key, their upper limit and the flag given to the
// parser.
void PreferencesWindowController::writeNumberField(std::string_view outlet) {
  const bool isDelay = outlet == kDelayTextFieldOutlet;
  const char* key = isDelay ? kAutoCueDelayKey : kOfflineClipDefaultDurationKey;
  ControlState& field = state(outlet);
  const std::optional<double> seconds =
      isDelay ? parseSecondsField(field.text, 0.0, true, kMaxAutoCueDelaySeconds)
              : parseSecondsField(field.text, 0.0, false, kMaxOfflineClipDurationSeconds);
  // Accepted text is left in the field as typed; only the parsed number is stored.
  if (seconds) {
    write(key, *seconds);
    return;
  }
  // Refused text: the field shows the stored value again.
  field.text = secondsFieldText(defaults_.doubleForKey(key));
  changed(outlet);
}

void PreferencesWindowController::populateNodesPopUpMenuForGeneralSettings() {
  ControlState& a = state(kDefaultNodeAPopUpButtonOutlet);
  ControlState& b = state(kDefaultNodeBPopUpButtonOutlet);
  // Both choices are taken as IDs before the items are replaced, because the old indexes mean
  // nothing in the new list.
  const std::optional<std::string> chosenA = chosenRepresentedObject(a);
  const std::optional<std::string> chosenB = chosenRepresentedObject(b);
  // This item always comes first, which is what makes index 0 the fallback in the lookups.
  std::vector<PopUpItem> items{{kNoneItemTitle, std::nullopt}};
  for (const PreferencesNode& node : nodes_.nodes()) {
    // A discovered node is listed by its name even if that is empty. A node entered by hand falls
    // back to its address when it has no name.
    const std::string& title = node.discoveredByNetServices || !node.name.empty() ? node.name : node.address;
    items.push_back({title, node.nodeUniqueID});
  }
  // Copied for the first pop-up and moved into the second, so this order must stay.
  a.items = items;
  b.items = std::move(items);
  // If the chosen node has left the list, "none" is shown, but the stored default is not changed.
  a.selectedItem = itemWithRepresentedObject(a, chosenA).value_or(0);
  b.selectedItem = itemWithRepresentedObject(b, chosenB).value_or(0);
  changed(kDefaultNodeAPopUpButtonOutlet);
  changed(kDefaultNodeBPopUpButtonOutlet);
}

void PreferencesWindowController::defaultNodePopUpChosen(bool isNodeA, std::size_t index) {
  const char* outlet = isNodeA ? kDefaultNodeAPopUpButtonOutlet : kDefaultNodeBPopUpButtonOutlet;
  const char* key = isNodeA ? kDefaultNodeAUniqueIDKey : kDefaultNodeBUniqueIDKey;
  ControlState& popUp = state(outlet);
  if (index >= popUp.items.size()) return;
  popUp.selectedItem = index;
  const std::optional<std::string> chosen = popUp.items[index].representedObject;
  // Compared with what the other pop-up shows now, not with its stored default.
  const std::optional<std::string> other =
      chosenRepresentedObject(state(isNodeA ? kDefaultNodeBPopUpButtonOutlet : kDefaultNodeAPopUpButtonOutlet));
  // Both pop-ups may stand on "none", since the test needs an actual node ID. With node X chosen
  // for B, choosing X for A is refused and nothing is written.
  if (chosen && chosen == other) {
    foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(kSameNodeWarningTitle, kSameNodeWarningMessage,
                                                                 {kSameNodeWarningButton});
    // Back to the node still stored, so the pop-up shows what is in force.
    popUp.selectedItem = itemWithRepresentedObject(popUp, defaults_.stringForKey(key)).value_or(0);
    changed(outlet);
    return;
  }
  changed(outlet);
  if (chosen) {
    write(key, *chosen);
  } else {
    // "None" removes the key, so the next load finds no ID and falls back to index 0.
    defaults_.removeObjectForKey(key);
    (void)defaults_.synchronize();
  }
}

void PreferencesWindowController::popUpChosen(std::string_view outlet, std::size_t index) {
  // These two can refuse a choice, so they are handled before the common code below takes over the
  // index.
  if (outlet == kDefaultNodeAPopUpButtonOutlet || outlet == kDefaultNodeBPopUpButtonOutlet) {
    defaultNodePopUpChosen(outlet == kDefaultNodeAPopUpButtonOutlet, index);
    return;
  }
  ControlState& popUp = state(outlet);
  if (index >= popUp.items.size()) return;
  popUp.selectedItem = index;
  changed(outlet);
  if (outlet == kNodesPopUpButtonOutlet) {
    // The media folder items belong to the node, so a new node needs a new list.
    nodesPopUpButtonPushed();
  } else if (outlet == kTrelvanePopUpButtonOutlet) {
    // The title itself is stored, even for "none"; fillTrelvaneSerialPopUp finds it again by
    // title.
    write(kTrelvaneSerialNumberKey, popUp.items[index].title);
  } else if (const TrelvaneIndexPopUp* gpi = trelvaneIndexPopUp(outlet)) {
    // The index is the line number because "none" takes index 0: "In 3" is item 3 and is stored as
    // 3.
    write(gpi->defaultsKey, static_cast<std::int64_t>(index));
  }
}

void PreferencesWindowController::nodeListChanged() {
  fillMediaFolderNodesPopUp();
  populateNodesPopUpMenuForGeneralSettings();
}

// ---- Trelvane ----

void PreferencesWindowController::fillTrelvanePopUpButtons() {
  state(kTrelvaneTriggerAllDocumentsCheckBoxOutlet).on = defaults_.boolForKey(kTrelvaneTriggerAllDocumentsKey);
  changed(kTrelvaneTriggerAllDocumentsCheckBoxOutlet);
  fillTrelvaneSerialPopUp();
  for (const TrelvaneIndexPopUp& gpi : kTrelvaneIndexPopUps) {
    ControlState& popUp = state(gpi.outlet);
    popUp.items = {{kNoneItemTitle, std::nullopt}};
    const std::size_t count = gpi.isOutput ? kTrelvaneOutputCount : kTrelvaneInputCount;
    for (std::size_t line = 1; line <= count; ++line) {
      popUp.items.push_back({(gpi.isOutput ? "Out " : "In ") + std::to_string(line), std::nullopt});
    }
    const std::int64_t stored = defaults_.integerForKey(gpi.defaultsKey);
    // With "none" in front there are count + 1 items, so count itself is still a valid index. A
    // negative number or one above count shows "none"; the stored value is not corrected.
    popUp.selectedItem = stored >= 0 && static_cast<std::size_t>(stored) <= count ? static_cast<std::size_t>(stored) : 0;
    changed(gpi.outlet);
  }
}

void PreferencesWindowController::fillTrelvaneSerialPopUp() {
  ControlState& popUp = state(kTrelvanePopUpButtonOutlet);
  popUp.items = {{kNoneItemTitle, std::nullopt}};
  // The function may be empty; the list then holds "none" and, if one is stored, the chosen box.
  if (gpiBoxSerialNumbers_) {
    for (std::string& serial : gpiBoxSerialNumbers_()) popUp.items.push_back({std::move(serial), std::nullopt});
  }
  // With nothing stored, the title of the first item is looked for, so that item is selected.
  const std::string stored = defaults_.stringForKey(kTrelvaneSerialNumberKey).value_or(kNoneItemTitle);
  // The chosen box stays listed while it is unplugged, so the operator sees
  // which one is in force.
  if (!itemWithTitle(popUp, stored)) popUp.items.push_back({stored, std::nullopt});
  // The stored title is in the list by now, either from the start or through the line above, so
  // this always finds an item.
  popUp.selectedItem = itemWithTitle(popUp, stored);
  changed(kTrelvanePopUpButtonOutlet);
}

// ---- Tables ----

std::size_t PreferencesWindowController::numberOfRows(std::string_view table) const {
  if (table == kMediaFolderTableViewOutlet) return mediaFolderLocalEquivalentArray_.size();
  if (table == kStaticIPTableViewOutlet) return staticNodeInfos_.size();
  if (table == kMetadataTableViewOutlet) return metadata_.metadataArray().size();
  return 0;
}

platform::Value PreferencesWindowController::tableValue(std::string_view table, std::size_t row,
                                                        std::string_view column) const {
  // This also turns away unknown tables, so whatever is left after the next two tests must be the
  // media folder table.
  if (row >= numberOfRows(table)) return {};
  if (table == kMetadataTableViewOutlet) return metadata_.valueAt(row, column);
  if (table == kStaticIPTableViewOutlet) {
    const nodes::StaticNodeInfo& info = staticNodeInfos_[row];
    if (column == "ipAdress") return info.ipAdress();
    if (column == "portNumber") return info.portNumber();
    return {};
  }
  const nodes::MediaFolderLocalEquivalent& equivalent = mediaFolderLocalEquivalentArray_[row];
  if (column == "nodeName") return equivalent.nodeName();
  if (column == "nodeUniqueID") return equivalent.nodeUniqueID();
  if (column == "mediaFolderPath") return equivalent.mediaFolderPath();
  if (column == "mediaFolderUniqueID") return equivalent.mediaFolderUniqueID();
  if (column == "equivalentLocalPath") return equivalent.equivalentLocalPath();
  return {};
}

void PreferencesWindowController::setTableValue(std::string_view table, std::size_t row, std::string_view column,
                                                platform::Value value) {
  if (table == kMetadataTableViewOutlet) metadata_.setValueAt(row, column, std::move(value));
}

void PreferencesWindowController::tableSelectionChanged(std::string_view table, std::vector<std::size_t> rows) {
  // Rows outside the table are dropped here, so code that reads the selection can index the list
  // as long as its rows have not changed since.
  std::erase_if(rows, [&](std::size_t row) { return row >= numberOfRows(table); });
  // Taken before `rows` is moved from.
  const bool selected = !rows.empty();
  tableSelections_[std::string(table)] = std::move(rows);
  const char* segmented = table == kMediaFolderTableViewOutlet ? kMediaFolderEquivSegmentedControlOutlet
                          : table == kStaticIPTableViewOutlet  ? kStaticIPSegmentedControlOutlet
                                                               : kMetadataSegmentedControlOutlet;
  state(segmented).enabled = selected;
  changed(segmented);
}

// Returns a copy, so a caller can clear the selection and still use the rows it had.
std::vector<std::size_t> PreferencesWindowController::selectedRows(std::string_view table) const {
  const auto found = tableSelections_.find(table);
  return found == tableSelections_.end() ? std::vector<std::size_t>{} : found->second;
}

// To be called after the rows have changed. The old selection is checked against the new count:
// rows 2 and 5 in a table that now has four rows leave only row 2. Where rows have shifted, the
// caller clears the selection first.
void PreferencesWindowController::reloadTable(std::string_view table) {
  tableSelectionChanged(table, selectedRows(table));
  if (view_) view_->tableDidChange(table);
}

void PreferencesWindowController::tableDoubleClicked(std::string_view table, std::optional<std::size_t> row) {
  if (table != kMediaFolderTableViewOutlet || !row || *row >= mediaFolderLocalEquivalentArray_.size()) return;
  // The row is selected before the sheet opens because accepting the sheet replaces the selected
  // row.
  tableSelectionChanged(table, {*row});
  openMediaFolderEquivalentSheet(*row);
}

void PreferencesWindowController::segmentClicked(std::string_view segmentedControl, int segment) {
  if (segment != kAddSegment && segment != kRemoveSegment) return;
  if (segmentedControl == kMediaFolderEquivSegmentedControlOutlet) {
    if (segment == kAddSegment) {
      openMediaFolderEquivalentSheet(std::nullopt);
      return;
    }
    const std::vector<std::size_t> rows = selectedRows(kMediaFolderTableViewOutlet);
    if (rows.empty()) return;
    mediaFolderLocalEquivalentArray_.erase(mediaFolderLocalEquivalentArray_.begin() +
                                           static_cast<std::ptrdiff_t>(rows.front()));
    // The rows after the removed one have moved up, so the old number would now mark its
    // successor.
    tableSelectionChanged(kMediaFolderTableViewOutlet, {});
    reloadTable(kMediaFolderTableViewOutlet);
    updateMediaFoldersInfoInPreference();
  } else if (segmentedControl == kStaticIPSegmentedControlOutlet) {
    if (segment == kAddSegment) {
      for (const char* field : {kStaticIPTextFieldOutlet, kPortNumberTextFieldOutlet}) {
        // The sheet opens empty instead of showing the last entry typed.
        state(field).text.clear();
        changed(field);
      }
      if (view_) view_->beginSheet(kStaticIPPanelOutlet);
      return;
    }
    removeSelectedStaticNode();
  } else if (segmentedControl == kMetadataSegmentedControlOutlet) {
    addRemoveMetadataAction(segment);
  }
}

// True lets the sheet close. Cancel always does, and so does a sheet that is not known here;
// neither stores anything.
bool PreferencesWindowController::sheetDidEnd(std::string_view sheet, int returnCode) {
  if (returnCode != kSheetOK) return true;
  if (sheet == kMediaFolderEquivalentPanelOutlet) return mediaFolderEquivalentSheetDidEnd();
  if (sheet == kStaticIPPanelOutlet) return staticIPSheetDidEnd();
  if (sheet == kMetadataPanelOutlet) {
    const std::string& key = control(kMetadataKeyTextFieldOutlet).text;
    if (key.empty()) {
      if (view_) view_->showSheetProblem(sheet, "Enter the metadata key.");
      return false;
    }
    metadata_.addEntry(key, control(kMetadataDescritionTextFieldOutlet).text);
    reloadTable(kMetadataTableViewOutlet);
  }
  return true;
}

// ---- Metadata ----

void PreferencesWindowController::addRemoveMetadataAction(int segment) {
  if (segment == kRemoveSegment) {
    // The rows are copied before the selection is cleared, since they are still needed for the
    // removal.
    const std::vector<std::size_t> rows = selectedRows(kMetadataTableViewOutlet);
    // Cleared while the old rows are still in place, so no selection is left pointing into the
    // shortened list. Unlike in the other two lists, all the selected rows are removed.
    tableSelectionChanged(kMetadataTableViewOutlet, {});
    if (view_) view_->selectTableRows(kMetadataTableViewOutlet, {});
    metadata_.removeEntries(rows);
  } else {
    for (const char* field : {kMetadataKeyTextFieldOutlet, kMetadataDescritionTextFieldOutlet}) {
      state(field).text.clear();
      changed(field);
    }
    if (view_) view_->beginSheet(kMetadataPanelOutlet);
    metadata_.announceUnchanged();
  }
  reloadTable(kMetadataTableViewOutlet);
}

bool PreferencesWindowController::acceptMetadataDrop(std::string_view pasteboardData, std::size_t dropRow) {
  platform::Result<std::vector<std::size_t>> rows = unarchivedRowIndexes(pasteboardData);
  if (!rows.ok()) return false;
  // The result holds the new positions of the moved rows. An empty one means that nothing was
  // moved, and the drop is reported as refused.
  const std::vector<std::size_t> nowAt = metadata_.moveRows(*rows, dropRow);
  if (nowAt.empty()) return false;
  reloadTable(kMetadataTableViewOutlet);
  // The moved rows are selected at their new places, in the controller and then in the window.
  // This follows the reload, which would otherwise act on the selection from before the move.
  tableSelectionChanged(kMetadataTableViewOutlet, nowAt);
  if (view_) view_->selectTableRows(kMetadataTableViewOutlet, nowAt);
  return true;
}

void PreferencesWindowController::restoreMetadata() {
  if (metadata_.restoreDefaultValue()) reloadTable(kMetadataTableViewOutlet);
}

void PreferencesWindowController::exportMetadata(const std::filesystem::path& path) {
  const platform::Status status = metadata_.exportTo(path);
  if (!status.ok()) {
    foundation::CVNAlertUtilities::runCriticalAlertPanelWithTitle(kMetadataExportFailedTitle,
                                                                  status.error().describe());
  }
}

void PreferencesWindowController::importMetadata(const std::filesystem::path& path) {
  const platform::Status status = metadata_.importFrom(path);
  if (!status.ok()) {
    foundation::CVNAlertUtilities::runCriticalAlertPanelWithTitle(kMetadataImportFailedTitle,
                                                                  status.error().describe());
    // Leaves the selection alone, because the list it refers to has not changed.
    return;
  }
  // The rows now belong to another list, so the old selection says nothing about them.
  tableSelectionChanged(kMetadataTableViewOutlet, {});
  reloadTable(kMetadataTableViewOutlet);
}

}  // namespace app::preferences
