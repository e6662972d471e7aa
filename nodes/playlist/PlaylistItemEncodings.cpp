// The four encodings of a playlist item: document dictionary, node
// dictionary, keyed archive and catalogue records, all in the "clipInfo" key
// vocabulary (nodes/media/ClipInfoKeys.h).

#include <cfloat>
#include <cstdint>
#include <limits>

#include "foundation/digests/GenerateUniqueID.h"
#include "nodes/media/ClipInfoKeys.h"
#include "nodes/media/DictionaryFieldReader.h"
#include "nodes/media/NodeModelErrors.h"
#include "nodes/playlist/PlaylistItem.h"
#include "nodes/playlist/PropertyListFloat.h"
#include "platform/Diagnostics.h"

namespace nodes {
namespace {

using namespace clipinfo;
using detail::DictionaryFieldReader;
using platform::Value;
using Fields = PlaylistItemFields;
using Entries = std::vector<std::pair<std::string, Value>>;

// Document and Archive produce the same entries. Catalogue is the case that differs: it leaves out
// attributes, languages, the playback ID and the thumbnail, and stores unset strings as "".
enum class Form { Document, Archive, Catalogue };

// The entries of a document, archive or catalogue form, in the vocabulary's
// order. A none value stands for "the item has none": writers leave it out.
Entries clipInfoEntries(const Fields& f, Form form) {
  const bool catalogue = form == Form::Catalogue;
  // The catalogue keeps strings as strings: an unset one is stored as "".
  auto text = [&](const std::optional<std::string>& s) { return s ? Value(*s) : catalogue ? Value("") : Value(); };
  // An unset date stays none even for the catalogue, because there is no empty date to stand in
  // for it. fillCoreDataClipEntity relies on this to remove the key from a record.
  auto date = [](const std::optional<platform::Date>& d) { return d ? Value(*d) : Value(); };

  Entries e;
  if (!catalogue && f.attributes) e.emplace_back(kAttributes, *f.attributes);
  // The flags travel beside the seconds because readPoint lets the flag decide. An item without an
  // in point writes false here, and on reading the seconds are then ignored in favour of kNoPoint.
  e.emplace_back(kHasInPoint, f.hasInPoint());
  e.emplace_back(kHasOutPoint, f.hasOutPoint());
  e.emplace_back(kOnline, f.online);
  e.emplace_back(kInPointInSeconds, f.inPointInSeconds);
  e.emplace_back(kOutPointInSeconds, f.outPointInSeconds);
  e.emplace_back(kMediaFolderUniqueID, f.mediaFolderUniqueID);
  e.emplace_back(kMediaItemUniqueID, text(f.mediaItemUniqueID));
  e.emplace_back(kMediaFileDurationInSeconds, f.mediaItemDurationInSeconds);
  e.emplace_back(kNodeName, f.nodeName);
  e.emplace_back(kNodeUniqueID, f.nodeUniqueID);
  e.emplace_back(kMediaFolderPath, f.mediaFolderPath);
  e.emplace_back(kAbsolutePathToMediaItem, f.absolutePathToMediaItem);
  e.emplace_back(kRelativePathToMediaItem, f.relativePathToMediaItem);
  e.emplace_back(kDisplayName, f.displayName);
  if (!catalogue) e.emplace_back(kLanguages, platform::Array(f.languages.begin(), f.languages.end()));
  e.emplace_back(kLastModificationDate, date(f.lastModificationDate));
  // Written for other consumers of the dictionary; readClipInfo does not read this string but
  // rebuilds it from the date, so the two cannot drift apart on a round trip.
  e.emplace_back(kLastModificationDateString, text(f.lastModificationDateAsString));
  e.emplace_back(kUniqueID, text(f.uniqueID));
  if (!catalogue) e.emplace_back(kPlaybackUniqueID, text(f.playbackUniqueID));
  e.emplace_back(kValidationStatus, f.validationStatus);
  // A derived value: it is written out, but readClipInfo never reads it back, so changing it in a
  // stored dictionary has no effect on the item.
  e.emplace_back(kDurationInSeconds, f.durationInSeconds());
  e.emplace_back(kFramesPerSecond, f.framesPerSecond);
  e.emplace_back(kDropFrame, f.dropFrame);
  e.emplace_back(kVideoCodecDescription, f.videoCodecDescription);
  e.emplace_back(kInvalidReason, f.invalidReason);
  e.emplace_back(kFinderLabelIndex, f.finderLabelIndex);
  e.emplace_back(kFinderLabelName, f.finderLabelName);
  e.emplace_back(kNaturalVideoSizeWidth, floatValue(f.naturalSizeWidth));
  e.emplace_back(kNaturalVideoSizeHeight, floatValue(f.naturalSizeHeight));
  e.emplace_back(kDisplayVideoSizeWidth, floatValue(f.displaySizeWidth));
  e.emplace_back(kDisplayVideoSizeHeight, floatValue(f.displaySizeHeight));
  e.emplace_back(kDisplayVideoOriginX, floatValue(f.displayOriginX));
  e.emplace_back(kDisplayVideoOriginY, floatValue(f.displayOriginY));
  e.emplace_back(kLanguagesDescription, f.languagesDescription);
  e.emplace_back(kStartTimeCode, f.mediaItemStartTimeCodeOrUnset());
  // A thumbnail that cannot be turned into TIFF costs just this one entry. The failure goes out as
  // a warning and the rest of the item is still written; a later read finds no key and gives an
  // item without a thumbnail.
  if (!catalogue && f.thumbnail) {
    platform::Result<platform::Data> tiff = tiffDataFromImage(*f.thumbnail);
    if (tiff.ok()) {
      e.emplace_back(kThumbnail, std::move(*tiff));
    } else {
      platform::reportDiagnostic(platform::DiagnosticLevel::Warning,
                                 "PlaylistItem: thumbnail left out: " + tiff.error().localizedDescription);
    }
  }
  return e;
}

// Problems found beside the field reader's (thumbnail, metadata), merged
// into one error that names every refused key.
class ReadProblems {
 public:
  // The two vectors grow together, so index i in one belongs to index i in the other; merged()
  // depends on that. The same key may be added more than once.
  void add(std::string key, std::string problem) {
    keys_.emplace_back(std::move(key));
    problems_.push_back(std::move(problem));
  }
  // Without extra problems the reader's status passes through unchanged, whether it is ok or not.
  // Otherwise the result is an error, even if the reader itself was content: either a fresh one or
  // a copy of the reader's with more text and keys appended.
  platform::Status merged(const platform::Status& readerStatus) const {
    if (problems_.empty()) return readerStatus;
    platform::Error error = readerStatus.ok() ? platform::Error(kNodeModelErrorDomain, NodeModelErrorCode::WrongType,
                                                                "PlaylistItem: refused ")
                                              : readerStatus.error();
    // This is a reference into the error's userInfo, and the lookup creates the entry if the error
    // has none. The reader's keys are copied out first, so that the assignment after the loop
    // stores them followed by the added ones.
    platform::Value& keys = error.userInfo[kNodeModelErrorKeysKey];
    platform::Array allKeys = keys.array() ? *keys.array() : platform::Array{};
    for (std::size_t i = 0; i < problems_.size(); ++i) {
      // The separator is skipped just for the first problem after the fresh "refused " prefix.
      // With problems A and B, an ok reader gives "PlaylistItem: refused A; B", while a failed
      // reader gives its own text followed by "; A; B".
      if (!readerStatus.ok() || i > 0) error.localizedDescription += "; ";
      error.localizedDescription += problems_[i];
      allKeys.emplace_back(keys_[i]);
    }
    keys = Value(std::move(allKeys));
    return error;
  }

 private:
  std::vector<std::string> keys_;
  std::vector<std::string> problems_;
};

// Archives are read as Document too. Catalogue adds the creation date and leaves attributes,
// languages and both of the item's own IDs alone.
enum class Source { Document, Catalogue };

// Used as plus and minus bounds for numbers that have no narrower limit than a finite double.
constexpr double kAnyDouble = std::numeric_limits<double>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// An empty optional leaves the field untouched, which is how missing keys keep their starting
// value. The cast narrows without a check, so the range passed to the reader must already fit the
// field's type. A const optional is copied rather than moved.
template <typename T, typename Optional>
void assign(T& field, Optional&& value) {
  if (value) field = static_cast<T>(std::move(*value));
}

// The seconds are read first, then the flag: a missing or false flag means
// no point. With neither key the point stays as it was.
void readPoint(DictionaryFieldReader& reader, const char* secondsKey, const char* flagKey, double& point) {
  const std::optional<double> seconds = reader.real(secondsKey, -kAnyDouble, kAnyDouble);
  const std::optional<bool> flag = reader.boolean(flagKey);
  if (!reader.contains(secondsKey) && !reader.contains(flagKey)) return;
  // With the flag true, seconds of 12.5 give 12.5 and missing seconds give 0.0. With the flag
  // false or missing, seconds of 12.5 still give kNoPoint.
  point = flag.value_or(false) ? seconds.value_or(0.0) : kNoPoint;
}

// A null result has two meanings: no thumbnail was stored, or the stored one was refused. Only the
// second adds to `problems`, so callers that care must look there and not at the pointer.
std::shared_ptr<const RGBAImage> readThumbnail(const Value* entry, ReadProblems& problems) {
  if (!entry || entry->isNone()) return nullptr;
  const platform::Data* data = entry->data();
  if (!data) {
    problems.add(kThumbnail, std::string("\"") + kThumbnail + "\": expected data, found " +
                                 platform::typeName(entry->type()));
    return nullptr;
  }
  platform::Result<RGBAImage> image = imageFromTiffData(*data);
  if (!image.ok()) {
    problems.add(kThumbnail, std::string("\"") + kThumbnail + "\": " + image.error().localizedDescription);
    return nullptr;
  }
  return std::make_shared<const RGBAImage>(std::move(*image));
}

// "clipInfoMetadata" of a document: the catalogue's row dictionaries.
std::optional<std::vector<Metadata>> readMetadataRows(const Value* entry, ReadProblems& problems) {
  // Nullopt tells the caller to keep its present rows, whereas an empty array comes back as an
  // empty vector and replaces them.
  if (!entry || entry->isNone()) return std::nullopt;
  const platform::Array* rows = entry->array();
  if (!rows) {
    problems.add(kMetadata, std::string("\"") + kMetadata + "\": expected an array of dictionaries");
    return std::nullopt;
  }
  std::vector<Metadata> metadata;
  for (const Value& row : *rows) {
    const platform::Dictionary* fields = row.dictionary();
    // One row that is not a dictionary refuses the whole list. Rows already converted are dropped,
    // so the item never ends up with part of its metadata.
    if (!fields) {
      problems.add(kMetadata, std::string("\"") + kMetadata + "\": expected an array of dictionaries");
      return std::nullopt;
    }
    metadata.push_back(Metadata::fromRow(*fields));
  }
  return metadata;
}

// Reads the keys a source carries into `f`; keys that are missing or refused
// leave their field as it was.
void readClipInfo(DictionaryFieldReader& r, Fields& f, Source source) {
  const bool document = source == Source::Document;
  if (document) assign(f.attributes, r.dictionary(kAttributes));
  assign(f.mediaItemDurationInSeconds, r.real(kMediaFileDurationInSeconds, -kAnyDouble, kAnyDouble));
  assign(f.displayName, r.string(kDisplayName));
  readPoint(r, kInPointInSeconds, kHasInPoint, f.inPointInSeconds);
  readPoint(r, kOutPointInSeconds, kHasOutPoint, f.outPointInSeconds);
  assign(f.online, r.boolean(kOnline));
  assign(f.dropFrame, r.boolean(kDropFrame));
  assign(f.finderLabelIndex, r.integer(kFinderLabelIndex, std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max()));
  assign(f.finderLabelName, r.string(kFinderLabelName));
  assign(f.framesPerSecond, r.real(kFramesPerSecond, -kAnyDouble, kAnyDouble));
  assign(f.invalidReason, r.integer(kInvalidReason, kInt32Min, kInt32Max));
  // The date and its text are set together, the text being derived from the date. If the date is
  // missing or refused, both keep their earlier values and still match.
  if (std::optional<platform::Date> modified = r.date(kLastModificationDate)) {
    f.lastModificationDate = modified;
    f.lastModificationDateAsString = PlaylistItem::dateToString(*modified);
  }
  // No form written by clipInfoEntries contains the creation date, so it comes in from catalogue
  // records alone and is not carried over by a document or archive.
  if (!document) assign(f.creationDate, r.date(kCreationDate));
  assign(f.mediaFolderPath, r.string(kMediaFolderPath));
  assign(f.mediaFolderUniqueID, r.string(kMediaFolderUniqueID));
  // Sizes and origins are written through floatValue, so they are bounded by the float range here.
  // The check is made on the double, before assign casts it to the field's type.
  assign(f.naturalSizeHeight, r.real(kNaturalVideoSizeHeight, -FLT_MAX, FLT_MAX));
  assign(f.naturalSizeWidth, r.real(kNaturalVideoSizeWidth, -FLT_MAX, FLT_MAX));
  assign(f.displaySizeHeight, r.real(kDisplayVideoSizeHeight, -FLT_MAX, FLT_MAX));
  assign(f.displaySizeWidth, r.real(kDisplayVideoSizeWidth, -FLT_MAX, FLT_MAX));
  assign(f.displayOriginX, r.real(kDisplayVideoOriginX, -FLT_MAX, FLT_MAX));
  assign(f.displayOriginY, r.real(kDisplayVideoOriginY, -FLT_MAX, FLT_MAX));
  assign(f.absolutePathToMediaItem, r.string(kAbsolutePathToMediaItem));
  assign(f.relativePathToMediaItem, r.string(kRelativePathToMediaItem));
  assign(f.mediaItemUniqueID, r.string(kMediaItemUniqueID));
  assign(f.validationStatus, r.integer(kValidationStatus, kInt32Min, kInt32Max));
  assign(f.videoCodecDescription, r.string(kVideoCodecDescription));
  const std::optional<std::string> nodeName = r.string(kNodeName);
  // This is a diagnostic only. It does not enter the reader's status, so a missing node name alone
  // does not make an archive fail to decode, and the field keeps its starting value.
  if (!nodeName) platform::reportDiagnostic(platform::DiagnosticLevel::Warning, "nodeName is nil");
  assign(f.nodeName, nodeName);
  assign(f.nodeUniqueID, r.string(kNodeUniqueID));
  assign(f.languagesDescription, r.string(kLanguagesDescription));
  assign(f.mediaItemStartTimeCode, r.string(kStartTimeCode));
  // For catalogue records the unique ID is left to the caller: initWithCoreDataEntity reads it
  // separately, and updateWithCoreDataEntity leaves the item's ID as it is.
  if (document) {
    assign(f.languages, r.stringArray(kLanguages));
    assign(f.uniqueID, r.string(kUniqueID));
    assign(f.playbackUniqueID, r.string(kPlaybackUniqueID));
  }
}

// What an item read from a document or an archive starts from: zero values,
// except the volume, which is the default 1.0 (no encoding carries it).
Fields zeroFields() {
  // These lines undo the defaults of a new item, so that a key missing from a document reads as
  // none or zero instead of as a new item's value. Catalogue reads do not use this; they start
  // from a default-constructed item.
  Fields f;
  f.attributes.reset();
  f.invalidReason = 0;
  f.mediaItemStartTimeCode.reset();
  f.audioVolume = 1.0;
  return f;
}

// An empty string counts as missing, which matters because the node dictionary writes "" for an
// unset ID. The new ID is made on each read, so reading the same source again generates another
// one unless the item is saved in between.
void giveMissingPlaybackUniqueID(Fields& f) {
  if (!f.playbackUniqueID || f.playbackUniqueID->empty()) {
    f.playbackUniqueID = foundation::GenerateUniqueID::generateUniqueID();
  }
}

// The status is stored even when it is ok, so a caller's variable never keeps the result of an
// earlier read. Passing null is allowed; failures are then seen only as a logged warning.
void reportProblems(const platform::Status& status, platform::Status* problems) {
  if (!status.ok()) platform::reportDiagnostic(platform::DiagnosticLevel::Warning, status.error().localizedDescription);
  if (problems) *problems = status;
}

}  // namespace

// ---- Writers ----

platform::Dictionary PlaylistItem::dictionary() const {
  platform::Dictionary dictionary;
  for (auto& [key, value] : clipInfoEntries(fields(), Form::Document)) {
    if (!value.isNone()) dictionary.insert_or_assign(key, std::move(value));
  }
  return dictionary;
}

// The same fifteen keys in the same order as orderedDictionaryForNode returns them. The two lists
// are written out separately, so a key added to one has to be added to the other. The vector is
// built on the first call and shared afterwards.
const std::vector<std::string>& PlaylistItem::nodeDictionaryKeys() {
  static const std::vector<std::string> keys = {kAttributes,
                                                kHasInPoint,
                                                kHasOutPoint,
                                                kInPointInSeconds,
                                                kOutPointInSeconds,
                                                kDisplayVideoOriginX,
                                                kDisplayVideoOriginY,
                                                kDisplayVideoSizeWidth,
                                                kDisplayVideoSizeHeight,
                                                kMediaFolderUniqueID,
                                                kMediaItemUniqueID,
                                                kAbsolutePathToMediaItem,
                                                kDisplayName,
                                                kUniqueID,
                                                kPlaybackUniqueID};
  return keys;
}

// Not const, because building the node form can give the item an ID. The fields are copied inside
// the same update that sets the ID, so the entries come from one state of the item and the later
// dereference of uniqueID has a value.
std::vector<std::pair<std::string, platform::Value>> PlaylistItem::orderedDictionaryForNode() {
  Fields f;
  // The item keeps the unique ID the node receives.
  update([&](Fields& fields) {
    // An existing ID is kept, so repeated calls hand the node the same one. The playback ID gets
    // no such treatment: if unset, it goes out as "".
    if (!fields.uniqueID || fields.uniqueID->empty())
      fields.uniqueID = foundation::GenerateUniqueID::generateUniqueID();
    f = fields;
  });
  // Node dictionaries hold no none values: an unset string goes as "".
  return {
      {kAttributes, f.attributes ? Value(*f.attributes) : Value(platform::Dictionary{})},
      {kHasInPoint, f.hasInPoint()},
      {kHasOutPoint, f.hasOutPoint()},
      {kInPointInSeconds, f.finalInPointInSeconds()},
      {kOutPointInSeconds, f.finalOutPointInSeconds()},
      {kDisplayVideoOriginX, floatValue(f.displayOriginX)},
      {kDisplayVideoOriginY, floatValue(f.displayOriginY)},
      {kDisplayVideoSizeWidth, floatValue(f.displaySizeWidth)},
      {kDisplayVideoSizeHeight, floatValue(f.displaySizeHeight)},
      {kMediaFolderUniqueID, f.mediaFolderUniqueID},
      {kMediaItemUniqueID, f.mediaItemUniqueID.value_or("")},
      {kAbsolutePathToMediaItem, f.absolutePathToMediaItem},
      {kDisplayName, f.displayName},
      {kUniqueID, *f.uniqueID},
      {kPlaybackUniqueID, f.playbackUniqueID.value_or("")},
  };
}

// Shares the side effect of orderedDictionaryForNode: an item without a unique ID has one
// afterwards.
platform::Dictionary PlaylistItem::dictionaryForNode() {
  platform::Dictionary dictionary;
  for (auto& [key, value] : orderedDictionaryForNode()) dictionary.insert_or_assign(std::move(key), std::move(value));
  return dictionary;
}

void PlaylistItem::encode(platform::KeyedArchiveEncoder& encoder) const {
  // This copy must live until the end of the function, because the pointers collected below point
  // straight into its metadataArray. Taking them from a temporary would leave them dangling by the
  // time encodeObjects runs.
  const Fields f = fields();
  for (auto& [key, value] : clipInfoEntries(f, Form::Archive)) {
    if (!value.isNone()) encoder.encodeValue(key, std::move(value));
  }
  std::vector<const platform::Archivable*> metadata;
  metadata.reserve(f.metadataArray.size());
  for (const Metadata& entry : f.metadataArray) metadata.push_back(&entry);
  encoder.encodeObjects(kMetadata, metadata);
}

// Updates the record in place. Keys outside the catalogue form, such as the creation date, stay as
// they were in `clip`.
void PlaylistItem::fillCoreDataClipEntity(platform::Dictionary& clip) const {
  for (auto& [key, value] : clipInfoEntries(fields(), Form::Catalogue)) {
    // Only dates can be unset here; the record then has none.
    if (value.isNone()) {
      // Erasing matters when a record is reused: otherwise a date from an earlier save would
      // survive although the item no longer has one.
      clip.erase(key);
    } else {
      clip.insert_or_assign(key, std::move(value));
    }
  }
}

void PlaylistItem::fillCoreDataAttributeEntity(platform::Dictionary& record, const std::string& attributeName) const {
  // A local copy that has to outlive `value`, which points into it until the record is filled.
  const std::optional<platform::Dictionary> values = attributes();
  record.insert_or_assign(kAttributeNameKey, Value(attributeName));
  const Value* value = nullptr;
  if (values) {
    auto entry = values->find(attributeName);
    if (entry != values->end() && !entry->second.isNone()) value = &entry->second;
  }
  if (value) {
    record.insert_or_assign(kAttributeValueKey, *value);
  } else {
    // The name is recorded even if the item has no such attribute, or holds none for it. The value
    // key is then removed, so a reused record does not show the old value under the new name.
    record.erase(kAttributeValueKey);
  }
}

// ---- Readers ----

namespace {

// Tolerant reading: an item is built whatever was refused, with refused fields left at their
// starting values and the refusals passed on through `problems`. decode() applies the same field
// rules but gives up on a refusal.
std::shared_ptr<PlaylistItem> itemFromDocumentEntry(DictionaryFieldReader& reader, platform::Status* problems) {
  Fields f = zeroFields();
  ReadProblems more;
  readClipInfo(reader, f, Source::Document);
  f.thumbnail = readThumbnail(reader.entry(kThumbnail), more);
  if (auto metadata = readMetadataRows(reader.entry(kMetadata), more)) f.metadataArray = std::move(*metadata);
  giveMissingPlaybackUniqueID(f);
  // The reader collects its problems as keys are read, so its status is taken only after the last
  // read.
  reportProblems(more.merged(reader.status()), problems);
  return std::make_shared<PlaylistItem>(std::move(f));
}

}  // namespace

std::shared_ptr<PlaylistItem> PlaylistItem::initWithDictionary(const platform::Dictionary& dictionary,
                                                               platform::Status* problems) {
  DictionaryFieldReader reader(dictionary, "PlaylistItem dictionary");
  return itemFromDocumentEntry(reader, problems);
}

// Differs from initWithDictionary only in how the reader finds its keys: it searches the given
// entries, with the optional memo, instead of a dictionary. The fields and problems that result
// come from the same code.
std::shared_ptr<PlaylistItem> PlaylistItem::initWithSortedEntries(
    const std::vector<std::pair<std::string_view, const platform::Value*>>& entries, platform::Status* problems,
    detail::DictionaryLookupMemo* memo) {
  DictionaryFieldReader reader(entries, "PlaylistItem dictionary", memo);
  return itemFromDocumentEntry(reader, problems);
}

platform::Result<std::shared_ptr<platform::Archivable>> PlaylistItem::decode(
    const platform::KeyedArchiveDecoder& decoder) {
  // The archived values, read by the same rules as a document entry.
  platform::Dictionary values;
  // These are the keys readClipInfo reads for a document, plus the thumbnail. A key added there
  // must be added here too, or archives would lose it without an error. Duration and the date
  // string are absent because they are derived, and metadata because it is archived as objects and
  // decoded further down.
  for (const char* key : {kAttributes,
                          kHasInPoint,
                          kHasOutPoint,
                          kOnline,
                          kInPointInSeconds,
                          kOutPointInSeconds,
                          kMediaFolderUniqueID,
                          kMediaItemUniqueID,
                          kMediaFileDurationInSeconds,
                          kNodeName,
                          kNodeUniqueID,
                          kMediaFolderPath,
                          kAbsolutePathToMediaItem,
                          kRelativePathToMediaItem,
                          kDisplayName,
                          kLanguages,
                          kLastModificationDate,
                          kUniqueID,
                          kPlaybackUniqueID,
                          kValidationStatus,
                          kFramesPerSecond,
                          kDropFrame,
                          kVideoCodecDescription,
                          kInvalidReason,
                          kFinderLabelIndex,
                          kFinderLabelName,
                          kNaturalVideoSizeWidth,
                          kNaturalVideoSizeHeight,
                          kDisplayVideoSizeWidth,
                          kDisplayVideoSizeHeight,
                          kDisplayVideoOriginX,
                          kDisplayVideoOriginY,
                          kLanguagesDescription,
                          kStartTimeCode,
                          kThumbnail}) {
    // Absent keys are not entered at all, so the reader treats them as missing and the field keeps
    // its value from zeroFields.
    if (decoder.contains(key)) values.insert_or_assign(key, decoder.value(key));
  }
  Fields f = zeroFields();
  DictionaryFieldReader reader(values, "PlaylistItem archive");
  ReadProblems more;
  readClipInfo(reader, f, Source::Document);
  const auto thumbnail = values.find(kThumbnail);
  f.thumbnail = readThumbnail(thumbnail == values.end() ? nullptr : &thumbnail->second, more);
  const platform::Status status = more.merged(reader.status());
  // Unlike a document, an archive with any refused value fails as a whole. The decoder's error
  // takes a single key, so the first one listed is used: if the display name and the thumbnail are
  // both refused, it is the display name, since merged() puts the reader's keys first. The message
  // still names both.
  if (!status.ok()) {
    const platform::Dictionary& userInfo = status.error().userInfo;
    auto keys = userInfo.find(kNodeModelErrorKeysKey);
    const platform::Array* refused = keys == userInfo.end() ? nullptr : keys->second.array();
    const std::string firstKey = refused && !refused->empty() ? refused->front().stringOr("") : std::string();
    return decoder.error(firstKey, status.error().localizedDescription);
  }
  if (decoder.contains(kMetadata)) {
    auto metadata = decoder.decodeObjectsAs<Metadata>(kMetadata);
    // Metadata that cannot be decoded also fails the whole item, with the decoder's own error. An
    // archive without the key simply gives an item with no rows.
    if (!metadata.ok()) return metadata.error();
    for (const std::shared_ptr<Metadata>& entry : *metadata) f.metadataArray.push_back(*entry);
  }
  giveMissingPlaybackUniqueID(f);
  return std::shared_ptr<platform::Archivable>(std::make_shared<PlaylistItem>(std::move(f)));
}

// Metadata is registered along with the item because encode() stores the rows as archived objects,
// and decoding them needs their class in the same registry.
void PlaylistItem::registerArchiveClass(platform::KeyedArchiveRegistry& registry) {
  registry.registerClass(kClassName, &PlaylistItem::decode);
  Metadata::registerArchiveClass(registry);
}

std::shared_ptr<PlaylistItem> PlaylistItem::initWithCoreDataEntity(const platform::Dictionary& clip,
                                                                   platform::Status* problems) {
  auto item = std::make_shared<PlaylistItem>();
  // Works on a copy of a new item's fields, so keys missing from the record keep a new item's
  // defaults and not the zero values used for documents.
  Fields f = item->fields();
  DictionaryFieldReader reader(clip, "PlaylistItem catalogue record");
  readClipInfo(reader, f, Source::Catalogue);
  const std::optional<std::string> uniqueID = reader.string(kUniqueID);
  // The catalogue form writes an unset ID as "", so an empty string here means the record has
  // none, and the new item's own value stays. The ID is read before the status is reported, so a
  // refused one is included.
  if (uniqueID && !uniqueID->empty()) f.uniqueID = uniqueID;
  reportProblems(reader.status(), problems);
  item->update([&](Fields& fields) { fields = std::move(f); });
  return item;
}

// Changes an existing item in place. Keys missing from the record keep the item's present values,
// and its IDs, attributes, languages, thumbnail and metadata rows are not touched. The reader is
// created outside the update so that its status can be reported once the update is over.
void PlaylistItem::updateWithCoreDataEntity(const platform::Dictionary& clip, platform::Status* problems) {
  DictionaryFieldReader reader(clip, "PlaylistItem catalogue record");
  update([&](Fields& f) { readClipInfo(reader, f, Source::Catalogue); });
  reportProblems(reader.status(), problems);
}

}  // namespace nodes
