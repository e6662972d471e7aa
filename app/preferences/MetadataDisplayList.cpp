/*
 * Keeps the editable list in metadataArray_ and derives two stored dictionaries from it, one for
 * the order and one for visibility. loadMetadata fills the array from the stored order or, when
 * there is none, from the shipped tables. It has to run before any edit, because the constructor
 * leaves the array empty and the next store would replace the saved order with that. Adding,
 * removing, moving, importing and restoring change the array first and then go through
 * storeAndAnnounce, which rebuilds both dictionaries from it and posts the notification.
 */
#include "app/preferences/MetadataDisplayList.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "foundation/alerts/CVNAlertUtilities.h"
#include "nodes/media/MetadataResources.h"
#include "platform/plist/PropertyList.h"

namespace app::preferences {
namespace {

constexpr const char* kMetadataListErrorDomain = "MetadataListErrorDomain";
// Unreadable covers both a failed size query and a failed property-list read; Malformed is for a
// file that was read but has the wrong shape.
enum class MetadataListErrorCode { Unreadable = 1, TooLarge = 2, Malformed = 3 };

platform::Error importError(MetadataListErrorCode code, std::string reason) {
  return platform::Error(kMetadataListErrorDomain, code, std::move(reason));
}

// Plain decimal without padding, so position 10 becomes "10". Loading and storing both build their
// keys here and must keep the same form. The buffer holds the 20 digits of the largest 64-bit
// value and the terminator.
std::string positionKey(std::size_t position) {
  char text[24];
  std::snprintf(text, sizeof text, "%zu", position);
  return text;
}

// The load error is dropped and an empty table takes its place, so lookups simply find nothing.
platform::Dictionary resourceOrEmpty(const char* name) {
  platform::Result<platform::Dictionary> table = nodes::loadMetadataResource(name, *platform::Bundle::main());
  return table.ok() ? std::move(*table) : platform::Dictionary{};
}

// Leaves "show" unset, which syncMetadataShow stores as false. A description of none is left out
// rather than kept as an empty field.
platform::Dictionary entry(const std::string& key, const platform::Value& description) {
  platform::Dictionary result{{kMetadataEntryKeyKey, key}};
  if (!description.isNone()) result.emplace(kMetadataEntryDescriptionKey, description);
  return result;
}

// An imported entry keeps only the three fields, each of its own type, so a
// hostile file cannot put anything else into the defaults.
std::optional<platform::Value> importedEntry(const platform::Value& value) {
  const std::string* key = value[kMetadataEntryKeyKey].string();
  if (!value.isDictionary() || !key) return std::nullopt;
  platform::Dictionary result{{kMetadataEntryKeyKey, *key}};
  // A description or "show" of another type is dropped and the entry survives; only a missing text
  // key rejects it.
  if (const std::string* description = value[kMetadataEntryDescriptionKey].string()) {
    result.emplace(kMetadataEntryDescriptionKey, *description);
  }
  if (value[kMetadataEntryShowKey].isBoolean()) result.emplace(kMetadataEntryShowKey, value[kMetadataEntryShowKey]);
  return platform::Value(std::move(result));
}

}  // namespace

MetadataTables MetadataTables::fromMainBundle() {
  return {resourceOrEmpty(nodes::kMetadataToDisplayNameResource), resourceOrEmpty(nodes::kMetadataToShowResource),
          resourceOrEmpty(nodes::kMetadataToDisplayNameDefaultResource)};
}

MetadataDisplayList::MetadataDisplayList(platform::UserDefaults& defaults, platform::NotificationCenter& center,
                                         MetadataTables tables)
    : defaults_(defaults), center_(center), tables_(std::move(tables)) {}

void MetadataDisplayList::loadMetadata() {
  metadataArray_.clear();
  std::optional<platform::Dictionary> storedOrder = defaults_.dictionaryForKey(kMetadataOrderDictKey);
  // A missing order marks the first run. A stored but empty order does not, so a list the operator
  // emptied stays empty after a reload.
  if (!storedOrder) {
    metadataOrderDict_.clear();
    std::size_t position = 0;
    for (const auto& [key, description] : tables_.displayNames) {
      metadataOrderDict_[positionKey(position++)] = key;
      platform::Dictionary shown = entry(key, description);
      // A key that the show table lacks, or whose value there is no boolean, starts hidden.
      shown[kMetadataEntryShowKey] = tables_.show.contains(key) ? tables_.show.at(key).booleanOr(false) : false;
      metadataArray_.push_back(std::move(shown));
    }
    defaults_.setObject(metadataOrderDict_, kMetadataOrderDictKey);
    return;
  }
  metadataOrderDict_ = std::move(*storedOrder);
  metadataShowDict_ = defaults_.dictionaryForKey(kMetadataShowDictKey).value_or(platform::Dictionary{});
  for (std::size_t position = 0; position < metadataOrderDict_.size(); ++position) {
    const auto found = metadataOrderDict_.find(positionKey(position));
    // A stored order with a gap or a non-text key (an edited defaults file)
    // loses that position only.
    if (found == metadataOrderDict_.end() || !found->second.isString()) continue;
    const std::string& key = *found->second.string();
    const auto description = tables_.displayNames.find(key);
    // A key without a shipped description still gets its row, just without the description field.
    platform::Dictionary loaded =
        entry(key, description == tables_.displayNames.end() ? platform::Value() : description->second);
    const auto shown = metadataShowDict_.find(key);
    if (shown != metadataShowDict_.end()) loaded[kMetadataEntryShowKey] = shown->second.booleanOr(false);
    metadataArray_.push_back(std::move(loaded));
  }
}

void MetadataDisplayList::syncMetadataOrder() {
  // Rebuilt from nothing, so the positions always run from "0" without gaps. With A, B, C stored
  // and B removed, the result is "0" -> A and "1" -> C, and no stale "2" remains.
  metadataOrderDict_.clear();
  for (std::size_t position = 0; position < metadataArray_.size(); ++position) {
    metadataOrderDict_[positionKey(position)] = metadataArray_[position][kMetadataEntryKeyKey].stringOr("");
  }
  defaults_.setObject(metadataOrderDict_, kMetadataOrderDictKey);
  (void)defaults_.synchronize();
}

void MetadataDisplayList::syncMetadataShow() {
  metadataShowDict_.clear();
  for (const platform::Value& item : metadataArray_) {
    // Entries with equal keys share one slot here, so the value of the last one is stored.
    metadataShowDict_[item[kMetadataEntryKeyKey].stringOr("")] = item[kMetadataEntryShowKey].booleanOr(false);
  }
  defaults_.setObject(metadataShowDict_, kMetadataShowDictKey);
}

// Both defaults are written before the post, so an observer that reads them in its handler gets
// the new list.
void MetadataDisplayList::storeAndAnnounce() {
  syncMetadataOrder();
  syncMetadataShow();
  center_.post(kMetadataEntriesDidChangeNotification);
}

platform::Value MetadataDisplayList::valueAt(std::size_t row, std::string_view column) const {
  if (row >= metadataArray_.size() || column.empty()) return {};
  return metadataArray_[row][column];
}

void MetadataDisplayList::setValueAt(std::size_t row, std::string_view column, platform::Value value) {
  if (row >= metadataArray_.size() || column.empty()) return;
  // Visibility goes through showMetadata so that the change is announced and stored; a value that
  // is no boolean hides the entry.
  if (column == kMetadataEntryShowKey) {
    showMetadata(row, value.booleanOr(false));
    return;
  }
  (*metadataArray_[row].dictionary())[std::string(column)] = std::move(value);
}

void MetadataDisplayList::showMetadata(std::size_t row, bool show) {
  if (row >= metadataArray_.size()) return;
  (*metadataArray_[row].dictionary())[kMetadataEntryShowKey] = show;
  center_.post(kMetadataEntriesDidChangeNotification);
  syncMetadataShow();
}

void MetadataDisplayList::removeEntries(const std::vector<std::size_t>& rows) {
  std::vector<std::size_t> sorted = rows;
  // Erasing from the highest row down keeps the lower row numbers valid. Repeats must go first, or
  // the second erase would hit the neighbour that moved up: {1, 3, 3} becomes {3, 1}. An empty
  // selection still stores and announces.
  std::sort(sorted.begin(), sorted.end(), std::greater<>());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (std::size_t row : sorted) {
    if (row < metadataArray_.size()) metadataArray_.erase(metadataArray_.begin() + static_cast<std::ptrdiff_t>(row));
  }
  storeAndAnnounce();
}

void MetadataDisplayList::announceUnchanged() { storeAndAnnounce(); }

void MetadataDisplayList::addEntry(const std::string& key, const std::string& description) {
  metadataArray_.push_back(entry(key, description));
  // Stored whole so the show list holds the new key (as hidden) at once.
  storeAndAnnounce();
}

// Lifts the rows out, closes the gaps and puts them back as one block in their old relative order.
// With A B C D E, rows {1, 3} and drop row 4, two moved rows lie above the drop, so the
// destination is 2. Removing them leaves A C E, inserting gives A C B D E, and the answer is {2,
// 3}.
std::vector<std::size_t> MetadataDisplayList::moveRows(std::vector<std::size_t> rows, std::size_t dropRow) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  std::erase_if(rows, [&](std::size_t row) { return row >= metadataArray_.size(); });
  // Without a valid row nothing is stored or announced.
  if (rows.empty()) return {};
  dropRow = std::min(dropRow, metadataArray_.size());
  // Only the moved rows above the drop row shift it; counting them all would
  // misplace a selection that straddles the drop row.
  const auto above = static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [&](std::size_t row) {
    return row < dropRow;
  }));
  // The drop row counts positions before the removal, while the insertion happens after it. This
  // cannot underflow, as the rows are distinct and each counted one is below dropRow.
  const std::size_t destination = dropRow - above;
  platform::Array moved;
  // Copied before the erase loop, which would otherwise destroy the entries to be inserted.
  for (std::size_t row : rows) moved.push_back(metadataArray_[row]);
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    metadataArray_.erase(metadataArray_.begin() + static_cast<std::ptrdiff_t>(*row));
  }
  metadataArray_.insert(metadataArray_.begin() + static_cast<std::ptrdiff_t>(destination), moved.begin(),
                        moved.end());
  storeAndAnnounce();
  std::vector<std::size_t> nowAt;
  for (std::size_t i = 0; i < moved.size(); ++i) nowAt.push_back(destination + i);
  return nowAt;
}

bool MetadataDisplayList::restoreDefaultValue() {
  const foundation::ModalResponse answer = foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(
      kRestoreMetadataTitle, kRestoreMetadataMessage, {kRestoreMetadataCancelButton, kRestoreMetadataRestoreButton});
  // Restore is the second button in the list passed above, so changing the button order means
  // changing this test. Any other answer leaves the list untouched.
  if (answer != foundation::kAlertSecondButtonReturn) return false;
  metadataArray_.clear();
  // These entries carry no "show" field, and storing them writes false for each key.
  for (const auto& [key, description] : tables_.displayNamesDefault) metadataArray_.push_back(entry(key, description));
  storeAndAnnounce();
  return true;
}

platform::Status MetadataDisplayList::exportTo(const std::filesystem::path& path) const {
  // Entries are written as they stand, with the same field names that importFrom reads back.
  return platform::writePropertyListFile(path, metadataArray_);
}

// Checks run from cheap to costly: size, property-list syntax, outer array, then each entry. The
// list is replaced only after the last entry has passed.
platform::Status MetadataDisplayList::importFrom(const std::filesystem::path& path) {
  std::error_code problem;
  const std::uintmax_t size = std::filesystem::file_size(path, problem);
  if (problem) return importError(MetadataListErrorCode::Unreadable, path.string() + ": " + problem.message());
  // A file of exactly the limit, 1048576 bytes, is still accepted.
  if (size > kMaxMetadataImportBytes) {
    return importError(MetadataListErrorCode::TooLarge,
                       path.string() + " is larger than " + std::to_string(kMaxMetadataImportBytes) + " bytes.");
  }
  platform::Result<platform::Value> contents = platform::readPropertyListFile(path);
  if (!contents.ok()) return importError(MetadataListErrorCode::Unreadable, contents.error().describe());
  const platform::Array* items = contents->array();
  if (!items) {
    return importError(MetadataListErrorCode::Malformed, path.string() + " does not hold a list of metadata entries.");
  }
  // Collected apart from metadataArray_, so a bad entry halfway through cannot leave a
  // half-imported list. An empty array passes and empties the list.
  platform::Array imported;
  for (std::size_t i = 0; i < items->size(); ++i) {
    std::optional<platform::Value> item = importedEntry((*items)[i]);
    if (!item) {
      return importError(MetadataListErrorCode::Malformed,
                         "Entry " + std::to_string(i) + " of " + path.string() + " has no text \"key\".");
    }
    imported.push_back(std::move(*item));
  }
  metadataArray_ = std::move(imported);
  storeAndAnnounce();
  return platform::Status::success();
}

}  // namespace app::preferences
