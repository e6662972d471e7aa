/*
 * Writes object graphs as keyed archives and reads them back through decoders looked up by class
 * name. Encoding has two routes with the same checks: the quick one streams XML straight into the
 * output and can reuse an object's kept text, the other builds a tree of values.
 * archivedDataInto() tries the first and falls back on the second to learn the error. Nested
 * encoders share one error slot, and once it is filled the later encode calls do nothing. Decoding
 * checks the archive's header, then recurses from the top object with a depth limit and a key path
 * for error messages.
 */
#include "platform/plist/KeyedArchive.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/plist/PropertyList.h"
#include "platform/plist/PropertyListDetail.h"

namespace platform {

namespace detail {

// One object's dictionary written as XML while its encode() runs, straight
// into the output. Entries arriving in key order (as objects encode theirs)
// are appended; one out of order is moved into its place while that moves
// little (a subclass's keys after its base class's). Otherwise, and for a
// repeated key, what was written moves into a text of the object's own,
// where each entry (key element and value) is kept as a range, and finish()
// copies the ranges in key order.
class KeyedArchiveXmlObject {
 public:
  // Opens the dictionary at the end of `out`.
  KeyedArchiveXmlObject(std::string& out, int level) : out_(out), level_(level), scratch_(takeScratch()) {
    out_.append(static_cast<std::size_t>(level_), '\t');
    out_.append("<dict>\n");
    // keepApart() cuts the output back to this point, keeping the opening line.
    bodyStart_ = out_.size();
  }
  ~KeyedArchiveXmlObject() { giveBack(std::move(scratch_)); }
  KeyedArchiveXmlObject(const KeyedArchiveXmlObject&) = delete;
  KeyedArchiveXmlObject& operator=(const KeyedArchiveXmlObject&) = delete;

  int valueLevel() const { return level_ + 1; }

  // Starts an entry whose value the caller appends to the returned text.
  std::string& beginEntry(std::string_view key) {
    // The reference stays usable only until endEntry(), which may switch the object over to its
    // own text. Entries of one object therefore cannot overlap.
    std::string& text = this->text();
    // The key is stored as a range, not a view, because scratch_.keys may reallocate as later keys
    // are added. The end is provisional until endEntry().
    scratch_.entries.push_back({scratch_.keys.size(), key.size(), text.size(), text.size(), nullptr});
    scratch_.keys.append(key);
    // The call stands on the left of && so that the key is still appended after an earlier
    // failure.
    isWritable_ = appendXmlKey(text, key, valueLevel()) && isWritable_;
    return text;
  }
  void endEntry(bool written) {
    scratch_.entries.back().end = text().size();
    isWritable_ = written && isWritable_;
    // Once the entries are kept apart their order no longer matters here, since finish() sorts
    // them.
    if (inOrder_) placeLastEntry();
  }
  void addValue(std::string_view key, const Value& value) {
    std::string& text = beginEntry(key);
    endEntry(appendXmlValue(text, value, valueLevel()));
  }
  void addString(std::string_view key, std::string_view value) {
    std::string& text = beginEntry(key);
    endEntry(appendXmlString(text, value, valueLevel()));
  }
  void addReal(std::string_view key, double value) {
    appendXmlReal(beginEntry(key), value, valueLevel());
    endEntry(true);
  }
  // An entry whose value is text kept elsewhere (an unchanging object's
  // archived XML, alive while the archive is written), copied only once:
  // now, or when the dictionary is finished.
  void addKept(std::string_view key, const std::string& kept) {
    std::string& text = beginEntry(key);
    if (inOrder_) {
      text.append(kept);
    } else {
      // The entry's range then covers the key element alone, and finish() appends the value after
      // it. The pointer must stay valid until then.
      scratch_.entries.back().kept = &kept;
    }
    endEntry(true);
  }

  // An array of objects, its elements at elementLevel().
  std::string& beginArray(std::string_view key, bool isEmpty) {
    std::string& text = beginEntry(key);
    text.append(static_cast<std::size_t>(valueLevel()), '\t');
    // An empty array is complete with this one tag, which is why endArray() needs the same isEmpty
    // to leave out the closing one.
    text.append(isEmpty ? "<array/>\n" : "<array>\n");
    return text;
  }
  // With the dictionary at level 1, its entries are at 2 and the elements of an array at 3.
  int elementLevel() const { return valueLevel() + 1; }
  void endArray(bool written, bool isEmpty) {
    if (!isEmpty) {
      text().append(static_cast<std::size_t>(valueLevel()), '\t');
      text().append("</array>\n");
    }
    endEntry(written);
  }

  // Closes the dictionary; of repeated keys the last one wins, as in a tree.
  bool finish() {
    // The output is left without its closing tag in this case, so a false result means the text
    // must be thrown away.
    if (!isWritable_) return false;
    if (!inOrder_) {
      std::vector<Entry>& entries = scratch_.entries;
      // std::sort does not keep equal elements in order, so repeated keys are ordered by where
      // they were written. The last of each run is then the one written last.
      std::sort(entries.begin(), entries.end(), [this](const Entry& a, const Entry& b) {
        const int order = key(a).compare(key(b));
        return order != 0 ? order < 0 : a.begin < b.begin;
      });
      for (std::size_t i = 0; i < entries.size(); ++i) {
        // Skips an entry when the next has the same key, which leaves the last of the run.
        if (i + 1 < entries.size() && key(entries[i + 1]) == key(entries[i])) continue;
        out_.append(scratch_.text, entries[i].begin, entries[i].end - entries[i].begin);
        if (entries[i].kept) out_.append(*entries[i].kept);
      }
    }
    out_.append(static_cast<std::size_t>(level_), '\t');
    out_.append("</dict>\n");
    return true;
  }

 private:
  // Offsets rather than pointers, so that entries survive reallocation of the texts they refer to.
  struct Entry {
    std::size_t keyBegin;  // in keys
    std::size_t keyLength;
    std::size_t begin;  // in text()
    std::size_t end;
    const std::string* kept;  // the value, when kept elsewhere
  };
  struct Scratch {
    std::string text;  // the entries once one came out of order
    std::string keys;
    std::vector<Entry> entries;
  };

  // Archives are written for every log a channel takes: reusing each
  // thread's buffers spares the allocator, which dominated their cost.
  static std::vector<Scratch>& pool() {
    // A stack of buffers, not a single one: a parent object still holds its own while the objects
    // nested in it are written. Being per thread, it needs no lock.
    thread_local std::vector<Scratch> scratches;
    return scratches;
  }
  static Scratch takeScratch() {
    std::vector<Scratch>& scratches = pool();
    if (scratches.empty()) return Scratch{};
    Scratch scratch = std::move(scratches.back());
    scratches.pop_back();
    return scratch;
  }
  // A buffer grown by a large archive is let go rather than kept for good.
  static void giveBack(Scratch scratch) {
    constexpr std::size_t kLargestKept = 64 * 1024;
    if (scratch.text.capacity() > kLargestKept || scratch.keys.capacity() > kLargestKept) return;
    // clear() empties the strings but leaves their capacity in practice, which is the point of
    // reusing them; takeScratch() relies on getting them empty.
    scratch.text.clear();
    scratch.keys.clear();
    scratch.entries.clear();
    pool().push_back(std::move(scratch));
  }

  // Key order: bytes compared as unsigned, shorter first on a common prefix.
  static bool precedes(std::string_view a, std::string_view b) { return a < b; }

  std::string_view key(const Entry& entry) const {
    return std::string_view(scratch_.keys).substr(entry.keyBegin, entry.keyLength);
  }

  // Where entries currently go. The answer changes for good when keepApart() runs.
  std::string& text() { return inOrder_ ? out_ : scratch_.text; }

  // Keeps out_ in key order after an entry was appended to it.
  void placeLastEntry() {
    // The entries before the last are in strict key order, with their bytes in the same order;
    // this restores both for the last one or gives up through keepApart().
    std::vector<Entry>& entries = scratch_.entries;
    Entry& last = entries.back();
    const std::string_view lastKey = key(last);
    // The usual case: the new key comes after the previous one and nothing has to move.
    if (entries.size() < 2 || precedes(key(entries[entries.size() - 2]), lastKey)) return;
    // The previous key is not below lastKey at this point, so the search finds an entry before the
    // last one and `place` can be dereferenced.
    const auto place =
        std::lower_bound(entries.begin(), entries.end() - 1, lastKey,
                         [this](const Entry& entry, std::string_view k) { return precedes(key(entry), k); });
    constexpr std::size_t kLargestMove = 4096;
    // A repeated key has no place in a strict order, and finish() is what drops the earlier one.
    // The second test measures the bytes that would have to shift.
    if (key(*place) == lastKey || last.begin - place->begin > kLargestMove) {
      keepApart();
      return;
    }
    // Say a lies at 100 to 130, c at 130 to 160 and the new b at 160 to 180. b's 20 bytes are
    // saved, c moves up to 150 to 180, and b is copied in at 130.
    const std::size_t length = last.end - last.begin;
    const std::size_t at = place->begin;
    // Through the object's own text: rotating in place went byte by byte.
    std::string& moved = scratch_.text;
    moved.assign(out_, last.begin, length);
    char* const bytes = out_.data();
    // Source and destination overlap, so this must be memmove; the saved copy is a separate buffer
    // and memcpy will do.
    std::memmove(bytes + at + length, bytes + at, last.begin - at);
    std::memcpy(bytes + at, moved.data(), length);
    moved.clear();
    for (auto entry = place; entry != entries.end() - 1; ++entry) {
      entry->begin += length;
      entry->end += length;
    }
    // Set before the rotate: `last` refers to the final slot of the vector, which holds another
    // entry afterwards.
    last.begin = at;
    last.end = at + length;
    std::rotate(place, entries.end() - 1, entries.end());
  }

  // The entries written so far move to the object's own text, to be laid
  // out by finish().
  void keepApart() {
    scratch_.text.assign(out_, bodyStart_);
    // The ranges counted from the start of the output; in the new text the first entry begins at
    // 0.
    for (Entry& entry : scratch_.entries) {
      entry.begin -= bodyStart_;
      entry.end -= bodyStart_;
    }
    out_.resize(bodyStart_);
    inOrder_ = false;
  }

  std::string& out_;
  int level_;
  std::size_t bodyStart_ = 0;  // in out_, after the opening line
  Scratch scratch_;
  // Goes from true to false at most once, in keepApart().
  bool inOrder_ = true;  // the entries are in out_, in key order
  // Cleared by the first key or value that cannot be written, and not set again.
  bool isWritable_ = true;
};

}  // namespace detail

namespace {

constexpr const char* kArchiverKey = "$archiver";
constexpr const char* kVersionKey = "$version";
constexpr const char* kTopKey = "$top";
constexpr const char* kClassKey = "$class";

// Puts the key path both in the message, for people, and in the user info, for code.
Error archiveError(KeyedArchiveErrorCode code, std::string_view what, const std::string& path) {
  return Error(kKeyedArchiveErrorDomain, code, std::string(what) + " (at " + path + ")",
               Dictionary{{kKeyedArchiveKeyPathKey, Value(path)}});
}

// joinPath("$top", "name") gives "$top.name".
std::string joinPath(const std::string& path, std::string_view key) {
  std::string joined = path;
  joined.push_back('.');
  joined.append(key);
  return joined;
}

}  // namespace

// ---------------------------------------------------------------------------
// Kept fragments

KeyedArchiveFragment& KeyedArchiveFragment::operator=(const KeyedArchiveFragment&) {
  // Copies nothing and drops what the target kept, because that text was written from the contents
  // the target had before the assignment.
  forget();
  return *this;
}

KeyedArchiveFragment::~KeyedArchiveFragment() { forget(); }

void KeyedArchiveFragment::forget() {
  // The exchange detaches the whole list in one step, so two threads calling this cannot delete
  // the same node. Pointers handed out by at() end here, so no thread may still be using one.
  for (Xml* xml = xml_.exchange(nullptr, std::memory_order_acq_rel); xml;) delete std::exchange(xml, xml->next);
}

// Text is kept per level because the indentation is part of it. The result points into a list node
// and lasts until forget().
const std::string* KeyedArchiveFragment::at(int level) const {
  for (const Xml* xml = xml_.load(std::memory_order_acquire); xml; xml = xml->next) {
    if (xml->level == level) return &xml->text;
  }
  return nullptr;
}

void KeyedArchiveFragment::keep(int level, std::string_view text) {
  // The node is complete before the exchange below publishes it, and readers see it whole through
  // their acquire load. When the exchange fails it stores the current head in xml->next, so the
  // loop needs no body. Duplicates stay in the list until forget().
  auto* xml = new Xml{level, std::string(text), xml_.load(std::memory_order_acquire)};
  // Another thread may be keeping the same level: the one found first wins.
  while (!xml_.compare_exchange_weak(xml->next, xml, std::memory_order_acq_rel)) {
  }
}

// ---------------------------------------------------------------------------
// Encoder

void KeyedArchiveEncoder::fail(const std::string& path, std::string_view what) {
  // Only the first error is kept: it is nearest the cause, and error_ is shared by the whole chain
  // of nested encoders.
  if (!error_->has_value()) *error_ = archiveError(KeyedArchiveErrorCode::UnsupportedValue, what, path);
}

// Every encode call passes through here before it writes, so after an error the rest of an
// object's encode() runs without effect and need not check anything.
bool KeyedArchiveEncoder::acceptKey(std::string_view key) {
  if (error_->has_value()) return false;
  if (key.empty()) {
    fail(path_, "an empty key cannot be encoded");
    return false;
  }
  if (key.front() == '$') {
    fail(joinPath(path_, key), "keys starting with \"$\" belong to the archive format");
    return false;
  }
  return true;
}

const Archivable* KeyedArchiveEncoder::acceptElement(const std::vector<const Archivable*>& objects, std::size_t index,
                                                     const std::string& path) {
  if (!objects[index]) fail(path, "an array of objects holds a null object");
  return objects[index];
}

// The outermost encoder starts at depth -1, so the root object gets depth 0 and the deepest one
// allowed is kKeyedArchiveMaxDepth - 1. decodeArchivedObject() applies the same limit.
bool KeyedArchiveEncoder::acceptNesting(const std::string& path) {
  if (depth_ + 1 < kKeyedArchiveMaxDepth) return true;
  fail(path, "objects are nested too deeply (a cycle?)");
  return false;
}

void KeyedArchiveEncoder::encodeValue(std::string_view key, Value value) {
  // A none value leaves no entry at all; when read back, value() gives none for the absent key.
  if (!acceptKey(key) || value.isNone()) return;
  if (xml_) {
    xml_->addValue(key, value);
  } else {
    // Replacing an earlier entry matches the XML route, where finish() keeps the last of repeated
    // keys.
    fields_.insert_or_assign(std::string(key), std::move(value));
  }
}

void KeyedArchiveEncoder::encodeString(std::string_view key, std::string_view text) {
  if (!acceptKey(key)) return;
  if (xml_) {
    xml_->addString(key, text);
  } else {
    fields_.insert_or_assign(std::string(key), Value(std::string(text)));
  }
}

void KeyedArchiveEncoder::encodeReal(std::string_view key, double real) {
  if (!acceptKey(key)) return;
  if (xml_) {
    xml_->addReal(key, real);
  } else {
    fields_.insert_or_assign(std::string(key), Value(real));
  }
}

void KeyedArchiveEncoder::encodeStrings(std::string_view key, const std::map<std::string, std::string>& strings) {
  if (!acceptKey(key)) return;
  if (!xml_) {
    Dictionary dictionary;
    for (const auto& [name, text] : strings) dictionary.emplace(name, Value(text));
    fields_.insert_or_assign(std::string(key), Value(std::move(dictionary)));
    return;
  }
  std::string& out = xml_->beginEntry(key);
  xml_->endEntry(detail::appendXmlStringDictionary(out, strings, xml_->valueLevel()));
}

// The tree counterpart of writeNested(). An empty result means that error_ has been set.
std::optional<Value> KeyedArchiveEncoder::encodeNested(const Archivable& object, const std::string& path) {
  if (!acceptNesting(path)) return std::nullopt;
  KeyedArchiveEncoder nested(path, depth_ + 1);
  nested.error_ = error_;
  // Stored directly, since acceptKey() refuses keys starting with "$". For the same reason the
  // object's encode() cannot replace it.
  nested.fields_.emplace(kClassKey, Value(object.className()));
  object.encode(nested);
  if (error_->has_value()) return std::nullopt;
  return Value(std::move(nested.fields_));
}

// Repeats the depth test of acceptNesting() without recording an error, so an object nested too
// deeply is refused even when it has kept text.
const std::string* KeyedArchiveEncoder::keptXml(const Archivable& object, int level) const {
  const KeyedArchiveFragment* fragment = object.archivedFragment();
  return fragment && depth_ + 1 < kKeyedArchiveMaxDepth ? fragment->at(level) : nullptr;
}

// Appends one object at the end of `out`. On failure a partial dictionary remains there, and the
// caller has to discard the whole text.
bool KeyedArchiveEncoder::writeNested(const Archivable& object, const std::string& path, int level, std::string& out) {
  if (const std::string* kept = keptXml(object, level)) {
    out.append(*kept);
    return true;
  }
  if (!acceptNesting(path)) return false;
  KeyedArchiveFragment* fragment = object.archivedFragment();
  // Taken before the constructor below appends the opening line, so that the kept fragment
  // includes it.
  const std::size_t start = out.size();
  detail::KeyedArchiveXmlObject fields(out, level);
  // Written first because "$" sorts before letters and digits, so keys that begin with those can
  // follow without being moved.
  fields.addString(kClassKey, object.className());
  KeyedArchiveEncoder nested(path, depth_ + 1);
  nested.error_ = error_;
  nested.xml_ = &fields;
  object.encode(nested);
  // finish() may still rearrange the text, so the fragment can be cut out only after it. After an
  // error it is not called, and nothing is kept.
  if (error_->has_value() || !fields.finish()) return false;
  if (fragment) fragment->keep(level, std::string_view(out).substr(start));
  return true;
}

void KeyedArchiveEncoder::encodeObject(std::string_view key, const Archivable& object) {
  if (!acceptKey(key)) return;
  if (xml_) {
    // Asked here as well as in writeNested() so that addKept() can put off the copy when entries
    // are kept apart, and no key path has to be built.
    if (const std::string* kept = keptXml(object, xml_->valueLevel())) {
      xml_->addKept(key, *kept);
      return;
    }
    std::string& text = xml_->beginEntry(key);
    // The nested object is written completely, as an argument, before endEntry() runs; only then
    // may the entry be moved within the text.
    xml_->endEntry(writeNested(object, joinPath(path_, key), xml_->valueLevel(), text));
    return;
  }
  std::optional<Value> encoded = encodeNested(object, joinPath(path_, key));
  if (encoded) fields_.insert_or_assign(std::string(key), std::move(*encoded));
}

void KeyedArchiveEncoder::encodeObject(std::string_view key, const Archivable* object) {
  // A null object is simply left out, unlike a null element of an array, which is an error because
  // leaving it out would shift the later indexes.
  if (object) encodeObject(key, *object);
}

void KeyedArchiveEncoder::encodeObjects(std::string_view key, const std::vector<const Archivable*>& objects) {
  if (!acceptKey(key)) return;
  const std::string base = joinPath(path_, key);
  // Gives paths such as "$top.items[2]".
  auto elementPath = [&base](std::size_t i) { return base + "[" + std::to_string(i) + "]"; };
  if (xml_) {
    std::string& text = xml_->beginArray(key, objects.empty());
    bool written = true;
    for (std::size_t i = 0; i < objects.size() && written; ++i) {
      const std::string path = elementPath(i);
      const Archivable* object = acceptElement(objects, i, path);
      written = object && writeNested(*object, path, xml_->elementLevel(), text);
    }
    // Runs after a failure too, so that the entry is closed and the false result marks the
    // dictionary as unwritable.
    xml_->endArray(written, objects.empty());
    return;
  }
  Array array;
  array.reserve(objects.size());
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const std::string path = elementPath(i);
    const Archivable* object = acceptElement(objects, i, path);
    if (!object) return;
    std::optional<Value> encoded = encodeNested(*object, path);
    if (!encoded) return;
    array.push_back(std::move(*encoded));
  }
  fields_.insert_or_assign(std::string(key), Value(std::move(array)));
}

// Object dictionaries and their arrays stay far below the writer's depth
// limit, so only values inside them can reach it.
static_assert(1 + 2 * kKeyedArchiveMaxDepth < kPropertyListMaxDepth);

// Returns only whether it worked: the error is local and lost, and on false `out` holds text that
// must not be used.
bool KeyedArchiveEncoder::writeXml(const Archivable& root, std::string& out) {
  std::optional<Error> error;
  // Stands outside the archive: its depth of -1 makes the root object depth 0.
  KeyedArchiveEncoder encoder("$archive", -1);
  encoder.error_ = &error;
  // The archive's own three keys are fixed and already in key order, so the
  // top object is written straight into `out` between text written once.
  // Never destroyed: threads may still archive while the process exits.
  static const std::string& head = *new std::string([] {
    std::string text(detail::kXmlPrologue);
    text.append("<dict>\n");
    detail::appendXmlKey(text, kArchiverKey, 1);
    detail::appendXmlValue(text, Value(kKeyedArchiverName), 1);
    detail::appendXmlKey(text, kTopKey, 1);
    return text;
  }());
  static const std::string& tail = *new std::string([] {
    std::string text;
    detail::appendXmlKey(text, kVersionKey, 1);
    detail::appendXmlValue(text, Value(kKeyedArchiveVersion), 1);
    text.append("</dict>\n");
    text.append(detail::kXmlEpilogue);
    return text;
  }());
  // The caller's string is reused, so a caller that writes many archives into one string can avoid
  // repeated allocation.
  out.assign(head);
  const bool written = encoder.writeNested(root, kTopKey, 1, out);
  out.append(tail);
  return written;
}

// Builds the same archive as a tree of values, slower than writeXml() but with the error that
// stopped it.
Result<Value> archive(const Archivable& root) {
  std::optional<Error> error;
  KeyedArchiveEncoder encoder("$archive", -1);
  encoder.error_ = &error;
  std::optional<Value> top = encoder.encodeNested(root, kTopKey);
  // encodeNested() comes back empty only after error_ was set, so the dereference is valid.
  if (!top) return *error;
  // Emplaced rather than listed in braces: an initializer list would copy
  // the whole encoded tree.
  Dictionary fields;
  fields.emplace(kArchiverKey, Value(kKeyedArchiverName));
  fields.emplace(kVersionKey, Value(kKeyedArchiveVersion));
  fields.emplace(kTopKey, std::move(*top));
  return Value(std::move(fields));
}

Status archivedDataInto(const Archivable& root, std::string& bytes) {
  // Archives are written on hot paths (each log a channel takes); the tree
  // is built only to say what could not be written.
  if (KeyedArchiveEncoder::writeXml(root, bytes)) return Status::success();
  // Removes the partial XML, so that a failure returned below leaves the caller with an empty
  // string.
  bytes.clear();
  // Runs the root's encode() a second time, so encode() must be repeatable and free of lasting
  // side effects.
  Result<Value> archived = archive(root);
  if (!archived.ok()) return archived.error();
  // Reached when the tree could be built but the XML route failed, for instance on a value the XML
  // writer refuses.
  Result<std::string> written = writePropertyList(*archived);
  if (!written.ok()) {
    // The property-list error names the key path inside the archive.
    return Error(kKeyedArchiveErrorDomain, KeyedArchiveErrorCode::UnsupportedValue,
                 "Archive cannot be written: " + written.error().localizedDescription, written.error().userInfo);
  }
  bytes = std::move(*written);
  return Status::success();
}

Result<std::string> archivedData(const Archivable& root) {
  std::string bytes;
  if (Status status = archivedDataInto(root, bytes); !status.ok()) return status.error();
  return bytes;
}

// ---------------------------------------------------------------------------
// Decoder

std::string KeyedArchiveDecoder::childPath(std::string_view key) const { return joinPath(path_, key); }

bool KeyedArchiveDecoder::contains(std::string_view key) const { return fields_.find(key) != fields_.end(); }

// Returns a reference, either into fields_ or to one shared none value, so an absent key needs no
// special case in the callers.
const Value& KeyedArchiveDecoder::value(std::string_view key) const {
  // Never destroyed: workers reach it during exit.
  static auto& none = *new const Value();
  auto it = fields_.find(key);
  return it == fields_.end() ? none : it->second;
}

// Tells an absent entry from one of the wrong type, so that the message says which it was.
Result<Value> KeyedArchiveDecoder::requireValue(std::string_view key, Value::Type type) const {
  const Value& found = value(key);
  if (found.isNone()) return error(key, "missing " + std::string(typeName(type)));
  if (found.type() != type) {
    return error(key, "expected " + std::string(typeName(type)) + ", found " + typeName(found.type()));
  }
  return found;
}

Error KeyedArchiveDecoder::error(std::string_view key, std::string_view what, KeyedArchiveErrorCode code) const {
  // An empty key stands for the object itself; decodeArchivedObject() uses this when a decoder
  // yields nothing.
  return archiveError(code, what, key.empty() ? path_ : childPath(key));
}

Error KeyedArchiveDecoder::wrongClass(const std::string& path, const Archivable* object) {
  return archiveError(KeyedArchiveErrorCode::WrongClass,
                      "archived object of class \"" + (object ? object->className() : std::string("?")) +
                          "\" is not of the requested type",
                      path);
}

Result<std::shared_ptr<Archivable>> KeyedArchiveDecoder::decodeObject(std::string_view key) const {
  const Value& entry = value(key);
  if (entry.isNone()) return error(key, "no object stored");
  // The extra level of depth is what lets decodeArchivedObject() end the recursion.
  return decodeArchivedObject(entry, registry_, childPath(key), depth_ + 1);
}

Result<std::vector<std::shared_ptr<Archivable>>> KeyedArchiveDecoder::decodeObjects(std::string_view key) const {
  const Value& entry = value(key);
  if (entry.isNone()) return error(key, "no array of objects stored");
  const Array* array = entry.array();
  if (!array) return error(key, std::string("expected an array of objects, found ") + typeName(entry.type()));
  std::vector<std::shared_ptr<Archivable>> objects;
  objects.reserve(array->size());
  const std::string base = childPath(key);
  for (std::size_t i = 0; i < array->size(); ++i) {
    Result<std::shared_ptr<Archivable>> object =
        decodeArchivedObject((*array)[i], registry_, base + "[" + std::to_string(i) + "]", depth_ + 1);
    // The first bad element fails the whole array; no partial list is returned.
    if (!object.ok()) return object.error();
    objects.push_back(std::move(*object));
  }
  return objects;
}

// Checks depth, shape and class name in turn, then hands the fields to the registered decoder.
// That decoder may come back here through decodeObject() for the objects nested inside.
Result<std::shared_ptr<Archivable>> decodeArchivedObject(const Value& object, const KeyedArchiveRegistry& registry,
                                                         std::string path, int depth) {
  if (depth >= kKeyedArchiveMaxDepth) {
    return archiveError(KeyedArchiveErrorCode::Malformed, "objects are nested too deeply", path);
  }
  const Dictionary* fields = object.dictionary();
  if (!fields) {
    return archiveError(KeyedArchiveErrorCode::Malformed,
                        std::string("expected an object dictionary, found ") + typeName(object.type()), path);
  }
  const Value& classValue = object[kClassKey];
  const std::string* className = classValue.string();
  if (!className) {
    return archiveError(KeyedArchiveErrorCode::Malformed,
                        classValue.isNone() ? "object has no \"$class\"" : "\"$class\" is not a string", path);
  }
  // The registry returns a copy and has released its lock by now, so the decoder can look up
  // further classes without a deadlock.
  KeyedArchiveRegistry::Decoder decoder = registry.decoderFor(*className);
  if (!decoder) {
    return archiveError(KeyedArchiveErrorCode::UnknownClass, "no decoder registered for class \"" + *className + "\"",
                        path);
  }
  // `path` is moved away here, so the error below has to get it back from the context.
  KeyedArchiveDecoder decoderContext(*fields, *className, registry, std::move(path), depth);
  Result<std::shared_ptr<Archivable>> decoded = decoder(decoderContext);
  // A null object reported as success becomes an error, so callers can dereference a successful
  // result.
  if (decoded.ok() && !*decoded) {
    return decoderContext.error({}, "the decoder for class \"" + *className + "\" returned no object");
  }
  return decoded;
}

// Checks the archiver name, then the version, then the presence of the top object, so the error
// names the first part that does not fit.
Result<std::shared_ptr<Archivable>> unarchive(const Value& archive, const KeyedArchiveRegistry& registry) {
  const std::string rootPath = "the archive";
  if (!archive.isDictionary()) {
    return archiveError(KeyedArchiveErrorCode::Malformed,
                        std::string("expected an archive dictionary, found ") + typeName(archive.type()), rootPath);
  }
  const Value& archiver = archive[kArchiverKey];
  if (archiver.stringOr("") != kKeyedArchiverName) {
    return archiveError(KeyedArchiveErrorCode::Malformed,
                        "\"$archiver\" is " + (archiver.isNone() ? std::string("missing") : archiver.describe()) +
                            ", expected \"" + kKeyedArchiverName + "\"",
                        kArchiverKey);
  }
  const Value& version = archive[kVersionKey];
  // The type is tested first because integer() is dereferenced right after it.
  if (!version.isInteger() || *version.integer() != kKeyedArchiveVersion) {
    return archiveError(KeyedArchiveErrorCode::Malformed,
                        "unsupported \"$version\" " + (version.isNone() ? std::string("(missing)") : version.describe()) +
                            ", expected " + std::to_string(kKeyedArchiveVersion),
                        kVersionKey);
  }
  if (!archive.contains(kTopKey)) {
    return archiveError(KeyedArchiveErrorCode::Malformed, "archive has no top object", kTopKey);
  }
  // The root is at depth 0, as it was in the encoder.
  return decodeArchivedObject(archive[kTopKey], registry, kTopKey, 0);
}

Result<std::shared_ptr<Archivable>> unarchive(std::string_view bytes, const KeyedArchiveRegistry& registry) {
  Result<Value> value = readPropertyList(bytes);
  if (!value.ok()) {
    // The property-list error's user info is passed on, so its details are not lost under the
    // archive's own error domain.
    return Error(kKeyedArchiveErrorDomain, KeyedArchiveErrorCode::Malformed,
                 "Archive is not a property list: " + value.error().localizedDescription, value.error().userInfo);
  }
  return unarchive(*value, registry);
}

// ---------------------------------------------------------------------------
// Registry

KeyedArchiveRegistry& KeyedArchiveRegistry::shared() {
  static KeyedArchiveRegistry& registry = *new KeyedArchiveRegistry;  // never destroyed: used by any thread
  return registry;
}

void KeyedArchiveRegistry::registerClass(std::string className, Decoder decoder) {
  std::lock_guard lock(mutex_);
  // Registering a name again replaces its decoder; a decode already running keeps the copy it
  // took.
  decoders_.insert_or_assign(std::move(className), std::move(decoder));
}

void KeyedArchiveRegistry::unregisterClass(std::string_view className) {
  std::lock_guard lock(mutex_);
  if (auto it = decoders_.find(className); it != decoders_.end()) decoders_.erase(it);
}

bool KeyedArchiveRegistry::isRegistered(std::string_view className) const {
  std::lock_guard lock(mutex_);
  return decoders_.find(className) != decoders_.end();
}

// Returns an empty Decoder for an unknown name, which the caller tests for. The copy is made under
// the lock, so a concurrent unregisterClass() cannot pull it away while it is in use.
KeyedArchiveRegistry::Decoder KeyedArchiveRegistry::decoderFor(std::string_view className) const {
  std::lock_guard lock(mutex_);
  auto it = decoders_.find(className);
  return it == decoders_.end() ? Decoder() : it->second;
}

}  // namespace platform
