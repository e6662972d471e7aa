// The clip catalogue's SQLite file. Identifiers in the SQL text come only from
// the fixed schema table; every value is a bound parameter. Key lists are
// bound as one JSON array and read with json_each, so a list of any length is
// one statement and one indexed lookup per key.

#include "nodes/catalogue/ClipCatalogueStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>
#include <numeric>
#include <unordered_map>
#include <utility>
#include <variant>

#include "platform/Diagnostics.h"

namespace nodes {
namespace {

using catalogue::AttributeKind;
using catalogue::ClipAttribute;
using platform::Error;
using platform::Result;
using platform::Status;
using platform::Value;

// The schema this code writes (PRAGMA user_version).
constexpr int kSchemaVersion = 1;

// Upper bound of the strings that begin with a prefix: valid UTF-8 never
// holds the byte 0xFF, so "prefix" <= s < "prefix\xFF" selects exactly them.
std::string prefixUpperBound(std::string_view prefix) { return std::string(prefix) + '\xFF'; }

// Adds the quotes but does not double a quote inside the name, so it must only get names from the
// schema table or constants. attributesOf() and insertClip() refuse a row key the table lacks,
// which keeps a caller's text out of the SQL.
std::string quoted(std::string_view identifier) { return "\"" + std::string(identifier) + "\""; }

Error storeError(ClipCatalogueErrorCode code, std::string description) {
  return Error(kClipCatalogueErrorDomain, code, "Clip catalogue: " + std::move(description));
}

// Extended result codes are on, so rc can carry detail above its low byte; masking leaves the
// primary code. A unique violation arrives as 2067 = 19 + 8 * 256, and 2067 & 0xff = 19 is
// SQLITE_CONSTRAINT. Without the mask it would end as StorageFailed.
ClipCatalogueErrorCode codeForResult(int rc) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ClipCatalogueErrorCode::Busy;
    case SQLITE_CONSTRAINT:
      return ClipCatalogueErrorCode::ConstraintViolated;
    case SQLITE_CORRUPT:
      return ClipCatalogueErrorCode::Damaged;
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
      return ClipCatalogueErrorCode::CannotOpen;
    default:
      return ClipCatalogueErrorCode::StorageFailed;
  }
}

// The table is STRICT, so SQLite itself refuses a value of the wrong storage class. NOT NULL on
// all kinds but Date and Any upholds the rule that those attributes always have a value in a
// stored row.
std::string columnDefinition(const ClipAttribute& attribute) {
  const std::string name = quoted(attribute.name);
  std::string definition = name;
  switch (attribute.kind) {
    case AttributeKind::Text:
      definition += " TEXT NOT NULL DEFAULT ''";
      break;
    case AttributeKind::Integer:
      definition += " INTEGER NOT NULL DEFAULT 0";
      break;
    case AttributeKind::Int32:
      // SQLite integers have 64 bits, so the narrower range needs a check of its own. Writing
      // 2147483648 fails the statement with ConstraintViolated; nothing is cut down to fit.
      definition += " INTEGER NOT NULL DEFAULT 0 CHECK (" + name + " BETWEEN -2147483648 AND 2147483647)";
      break;
    case AttributeKind::Real:
      definition += " REAL NOT NULL DEFAULT 0";
      break;
    case AttributeKind::Boolean:
      definition += " INTEGER NOT NULL DEFAULT 0 CHECK (" + name + " IN (0, 1))";
      break;
    case AttributeKind::Date:
      definition += " INTEGER";  // microseconds since 1970, UTC
      break;
    case AttributeKind::Any:
      // In a STRICT table ANY keeps the storage class as bound: the text "42" stays text and does
      // not turn into the integer 42.
      definition += " ANY";
      break;
  }
  // UNIQUE provides the index for lookups by ID and makes the column a legal target for the side
  // tables' foreign keys. The check refuses the empty string, which is what bindAttribute() binds
  // for a missing text, so a clip without an ID cannot be stored.
  if (attribute.name == clipinfo::kUniqueID) definition += " UNIQUE CHECK (" + name + " <> '')";
  return definition;
}

// The whole schema as one script for exec(). open() runs it inside a transaction, and the version
// number is set by the last statement, so a file interrupted halfway still reads as version 0 with
// no tables.
std::string schemaScript() {
  std::string clip = "CREATE TABLE \"Clip\" (";
  bool first = true;
  for (const ClipAttribute& attribute : catalogue::clipAttributes()) {
    if (!first) clip += ", ";
    first = false;
    clip += columnDefinition(attribute);
  }
  clip += ") STRICT;\n";
  // Deleting a clip takes its side rows along, and changing its ID rewrites theirs. This works
  // only while foreign_keys is on, a setting SQLite keeps per connection and open() makes.
  const std::string parent = " REFERENCES \"Clip\"(\"clipInfoUniqueID\") ON DELETE CASCADE ON UPDATE CASCADE";
  // A two-column index also serves lookups on its first column alone. For the same reason the
  // UNIQUE pair of ClipAttributes starts with the clip's ID: it forbids two values under one name
  // for a clip and doubles as the index by clip.
  return clip +
         "CREATE INDEX \"ClipByPath\" ON \"Clip\"(\"clipInfoAbsolutePathToMediaItem\", \"clipInfoNodeUniqueID\");\n"
         "CREATE INDEX \"ClipByNode\" ON \"Clip\"(\"clipInfoNodeUniqueID\", \"clipInfoMediaItemUniqueID\");\n"
         "CREATE INDEX \"ClipByMediaItem\" ON \"Clip\"(\"clipInfoMediaItemUniqueID\", "
         "\"clipInfoMediaFolderUniqueID\");\n"
         "CREATE INDEX \"ClipByMediaFolder\" ON \"Clip\"(\"clipInfoMediaFolderUniqueID\");\n"
         "CREATE TABLE \"ClipAttributes\" (\"attributeName\" TEXT NOT NULL, \"attributeValue\" ANY, "
         "\"toClipInfoUniqueID\" TEXT NOT NULL" +
         parent +
         ", UNIQUE (\"toClipInfoUniqueID\", \"attributeName\")) STRICT;\n"
         "CREATE TABLE \"ClipLanguages\" (\"languageCode\" TEXT NOT NULL, \"toClipInfoUniqueID\" TEXT NOT NULL" +
         parent +
         ") STRICT;\n"
         "CREATE INDEX \"ClipLanguagesByClip\" ON \"ClipLanguages\"(\"toClipInfoUniqueID\");\n"
         "CREATE TABLE \"Metadata\" (\"ClipInfoUniqueID\" TEXT NOT NULL" +
         parent +
         ", \"Key\" TEXT NOT NULL DEFAULT '', \"Type\" TEXT NOT NULL DEFAULT '', "
         "\"Value\" TEXT NOT NULL DEFAULT '') STRICT;\n"
         "CREATE INDEX \"MetadataByClip\" ON \"Metadata\"(\"ClipInfoUniqueID\");\n"
         "PRAGMA user_version = " +
         std::to_string(kSchemaVersion) + ";\n";
}

// The names stand in the order of clipAttributes(), so result column i and INSERT parameter i + 1
// both belong to attribute i. clipRow() and insertClip() depend on that.
const std::string& clipColumnList() {
  static const std::string list = [] {
    std::string columns;
    for (const ClipAttribute& attribute : catalogue::clipAttributes()) {
      if (!columns.empty()) columns += ", ";
      columns += quoted(attribute.name);
    }
    return columns;
  }();
  return list;
}

// Positions of the Clip attributes in key order, so a row is built with
// appends at the end of its map.
const std::vector<std::size_t>& attributePositionsByName() {
  // Sorts indices and leaves the table as it is. For names c, a, b at positions 0, 1, 2 the result
  // is {1, 2, 0}.
  static const std::vector<std::size_t> positions = [] {
    const auto attributes = catalogue::clipAttributes();
    std::vector<std::size_t> order(attributes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return attributes[a].name < attributes[b].name; });
    return order;
  }();
  return positions;
}

// The keys a and b become ["a","b"]; an empty list becomes [], for which json_each gives no rows
// and the IN condition matches nothing. Malformed UTF-8 would make the default dump throw; here
// the bad bytes are replaced with U+FFFD.
std::string jsonArray(const std::vector<std::string>& keys) {
  try {
    return nlohmann::json(keys).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "[]";  // unreachable with the replacing handler; matches nothing
  }
}

// The null pointer for None tells whereClause() to add no condition on `keys` at all, which
// differs from a chosen column with an empty list: that one matches no clip.
const char* keyColumn(ClipPredicate::KeyAttribute key) {
  switch (key) {
    case ClipPredicate::KeyAttribute::UniqueID:
      return "\"clipInfoUniqueID\"";
    case ClipPredicate::KeyAttribute::AbsolutePath:
      return "\"clipInfoAbsolutePathToMediaItem\"";
    case ClipPredicate::KeyAttribute::MediaItemUniqueID:
      return "\"clipInfoMediaItemUniqueID\"";
    case ClipPredicate::KeyAttribute::None:
      break;
  }
  return nullptr;
}

// A null pointer means no ORDER BY, and then SQLite promises no particular order of rows.
const char* orderColumn(ClipPredicate::Order order) {
  switch (order) {
    case ClipPredicate::Order::UniqueID:
      return "\"clipInfoUniqueID\"";
    case ClipPredicate::Order::AbsolutePath:
      return "\"clipInfoAbsolutePathToMediaItem\"";
    case ClipPredicate::Order::MediaItemUniqueID:
      return "\"clipInfoMediaItemUniqueID\"";
    case ClipPredicate::Order::None:
      break;
  }
  return nullptr;
}

using Parameter = std::variant<std::string, std::int64_t>;

// " WHERE ..." for the predicate, with its parameters in order.
std::string whereClause(const ClipPredicate& p, std::vector<Parameter>& parameters) {
  // Each condition is added together with its parameters, so the nth "?" of the clause belongs to
  // the nth parameter. With nodeUniqueID "n1" and online true the clause is WHERE
  // "clipInfoNodeUniqueID" = ? AND "clipInfoOnline" = ?, with parameters "n1" and 1. With nothing
  // set the clause is empty and the statement covers every clip, for deleteClips() and
  // updateClips() too.
  std::vector<std::string> conditions;
  // An absent value adds no condition, while an empty string is a value like others and selects
  // the clips whose column is empty.
  auto equal = [&](const char* column, const std::optional<std::string>& value) {
    if (!value) return;
    conditions.push_back(std::string(column) + " = ?");
    parameters.emplace_back(*value);
  };
  // Text columns compare byte by byte, so the prefix "ab" gives >= "ab" AND < "ab\xFF": "ab" and
  // "abc" lie inside, "ac" outside. An empty prefix selects all valid text. Unlike LIKE, this
  // needs no escaping of % or _ and can use an index.
  auto beginsWith = [&](const char* column, const std::optional<std::string>& prefix) {
    if (!prefix) return;
    conditions.push_back(std::string(column) + " >= ? AND " + column + " < ?");
    parameters.emplace_back(*prefix);
    parameters.emplace_back(prefixUpperBound(*prefix));
  };
  equal("\"clipInfoUniqueID\"", p.uniqueID);
  equal("\"clipInfoNodeUniqueID\"", p.nodeUniqueID);
  equal("\"clipInfoAbsolutePathToMediaItem\"", p.absolutePath);
  equal("\"clipInfoMediaItemUniqueID\"", p.mediaItemUniqueID);
  beginsWith("\"clipInfoMediaItemUniqueID\"", p.mediaItemUniqueIDPrefix);
  equal("\"clipInfoMediaFolderUniqueID\"", p.mediaFolderUniqueID);
  beginsWith("\"clipInfoDisplayName\"", p.displayNamePrefix);
  for (const auto& [column, flag] :
       {std::pair{"\"clipInfoZira\"", p.zira}, std::pair{"\"clipInfoOnline\"", p.online}}) {
    // Three states: absent leaves the column out, true asks for 1 and false asks for 0.
    if (!flag) continue;
    conditions.push_back(std::string(column) + " = ?");
    parameters.emplace_back(std::int64_t{*flag ? 1 : 0});
  }
  // However many keys there are, they take one parameter, so the SQL text stays the same and
  // prepare() finds the statement in its cache.
  if (const char* column = keyColumn(p.keyAttribute)) {
    conditions.push_back(std::string(column) + " IN (SELECT value FROM json_each(?))");
    parameters.emplace_back(jsonArray(p.keys));
  }
  std::string clause;
  for (const std::string& condition : conditions) {
    clause += clause.empty() ? " WHERE " : " AND ";
    clause += condition;
  }
  return clause;
}

}  // namespace

// The connection and all that lives with it. The store and the helpers below work through a
// reference to one Impl, which owns the handle and every cached statement.
struct ClipCatalogueStore::Impl {
  sqlite3* db = nullptr;
  std::filesystem::path path;
  // Set and cleared only by performTransaction(); the methods that write consult it through
  // requireTransaction().
  bool inTransaction = false;
  std::unordered_map<std::string, sqlite3_stmt*> statements;  // prepared once, reused

  // Statements go first, because sqlite3_close_v2() keeps a connection alive behind the scenes
  // until its last statement is finalized. The handle may also come from a failed open, which
  // SQLite still wants closed.
  ~Impl() {
    for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
    if (db) sqlite3_close_v2(db);
  }

  // sqlite3_errmsg() describes the connection's most recent call, so this must run straight after
  // the failing one, before a reset or another statement replaces the message.
  Error error(int rc, std::string_view context) const {
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return storeError(codeForResult(rc), std::string(context) + ": " + message + " (" + path.string() + ")");
  }

  // The cache is keyed by the full SQL text and owns the statements: callers must not finalize
  // what they get. Equal SQL yields the same statement, so two Use objects for it must not be
  // alive at once. A failed prepare is not cached.
  Result<sqlite3_stmt*> prepare(const std::string& sql) {
    auto found = statements.find(sql);
    if (found != statements.end()) return found->second;
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &statement, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(statement);
      return error(rc, "cannot prepare a statement");
    }
    statements.emplace(sql, statement);
    return statement;
  }

  Status exec(const std::string& sql, std::string_view context) {
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return error(rc, context);
    return {};
  }

  // SQLite's quick check: success when the file is sound, Damaged with the
  // first problem it names otherwise.
  Status quickCheck() {
    // Prepared outside the cache and finalized here, since it runs only on opening and after a
    // failed write. The argument 1 ends the check at the first problem; a sound file yields a
    // single row with the text "ok".
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement, nullptr);
    std::string verdict;
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(statement);
      if (rc == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        verdict = text ? text : "";
      }
    }
    // When no row came, SQLite's own message becomes the verdict. It is read before the finalize
    // and leads to the Damaged error below.
    if (rc != SQLITE_ROW) verdict = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    if (verdict == "ok") return {};
    return storeError(ClipCatalogueErrorCode::Damaged,
                      "the store at " + path.string() + " is damaged: " + verdict);
  }

  // The guard of every method that writes. Each calls it before touching a table, directly or
  // through deleteSideRows(), so no write is committed on its own and performTransaction() can
  // undo a group as a whole.
  Status requireTransaction(std::string_view what) const {
    if (inTransaction) return {};
    return storeError(ClipCatalogueErrorCode::NotInTransaction, std::string(what) + " outside a transaction refused");
  }
};

namespace {

// One use of a prepared statement: binds in order, and resets the statement
// (ending its read) when it goes away.
class Use {
 public:
  // Does not reset the statement itself: it counts on the previous Use having left it reset and
  // with no bindings.
  Use(ClipCatalogueStore::Impl& impl, sqlite3_stmt* statement) : impl_(impl), statement_(statement) {}
  // Until it is reset, a statement keeps its read open and refuses new bindings. Clearing the
  // bindings also drops the pointers given by borrowedText(), which would otherwise stay in the
  // cached statement after their strings are gone.
  ~Use() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;

  // SQLITE_TRANSIENT makes SQLite take its own copy, so the argument may be a temporary such as
  // the result of jsonArray().
  void text(std::string_view value) {
    sqlite3_bind_text64(statement_, ++index_, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  // Text that outlives this use (bindings are cleared before it ends).
  void borrowedText(std::string_view value) {
    sqlite3_bind_text64(statement_, ++index_, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8);
  }
  // The next value binds to parameter `position` + 1.
  void seek(int position) { index_ = position; }
  void integer(std::int64_t value) { sqlite3_bind_int64(statement_, ++index_, value); }
  void real(double value) { sqlite3_bind_double(statement_, ++index_, value); }
  void null() { sqlite3_bind_null(statement_, ++index_); }
  void blob(const platform::Data& data) {
    sqlite3_bind_blob64(statement_, ++index_, data.data(), data.size(), SQLITE_TRANSIENT);
  }
  // Continues after whatever is bound already. updateClips() relies on this: its SET values come
  // first, the WHERE parameters follow.
  void parameters(const std::vector<Parameter>& values) {
    for (const Parameter& value : values) {
      if (const auto* s = std::get_if<std::string>(&value)) {
        text(*s);
      } else {
        integer(std::get<std::int64_t>(value));
      }
    }
  }

  // SQLITE_ROW or SQLITE_DONE; anything else becomes an error.
  Result<bool> step(std::string_view context) {
    // True means a row is ready to be read, false that the statement has finished. The error is
    // built here, while the connection's message still belongs to this step.
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return impl_.error(rc, context);
  }
  // For statements that return no rows: a single step carries an INSERT, UPDATE or DELETE through
  // to its end.
  Status run(std::string_view context) {
    Result<bool> row = step(context);
    if (!row.ok()) return row.error();
    return {};
  }

  sqlite3_stmt* statement() const { return statement_; }

 private:
  ClipCatalogueStore::Impl& impl_;
  sqlite3_stmt* statement_;
  // Number of the last bound parameter. SQLite counts parameters from 1, so incrementing before
  // each bind makes the first value go to parameter 1.
  int index_ = 0;
};

// The text is fetched before its length, because fetching may convert the value and the length
// must be that of the converted form. Copying by length keeps any zero bytes inside the text. NULL
// gives an empty string.
std::string columnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

// A column of any storage class as the value it was stored from.
Value anyColumn(sqlite3_stmt* statement, int column) {
  // The storage class decides the type. SQLite has no boolean class, so a boolean written by
  // bindAny() reads back as the integer 0 or 1. NULL becomes a none value.
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(statement, column));
    case SQLITE_TEXT:
      return Value(columnText(statement, column));
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      // For a blob of length zero SQLite returns a null pointer; that is still data, only empty,
      // and must not turn into none.
      return Value(bytes ? platform::Data(bytes, bytes + size) : platform::Data());
    }
    default:
      return Value();
  }
}

// The inverse of bindAttribute(). The attribute's kind sets the type, not the storage class: a
// Boolean column holding 1 comes back as true, not as the integer 1.
Value attributeColumn(sqlite3_stmt* statement, int column, AttributeKind kind) {
  switch (kind) {
    case AttributeKind::Text:
      return Value(columnText(statement, column));
    case AttributeKind::Integer:
    case AttributeKind::Int32:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
    case AttributeKind::Real:
      return Value(sqlite3_column_double(statement, column));
    case AttributeKind::Boolean:
      return Value(sqlite3_column_int64(statement, column) != 0);
    case AttributeKind::Date:
      // Without this test a NULL would read as 0 and an absent date would turn into the first
      // moment of 1970.
      if (sqlite3_column_type(statement, column) == SQLITE_NULL) return Value();
      return Value(platform::Date(std::chrono::microseconds(sqlite3_column_int64(statement, column))));
    case AttributeKind::Any:
      return anyColumn(statement, column);
  }
  return Value();
}

// The columns of clipColumnList(), starting at column 0.
CatalogueRow clipRow(sqlite3_stmt* statement) {
  const auto attributes = catalogue::clipAttributes();
  CatalogueRow row;
  for (std::size_t position : attributePositionsByName()) {
    // The position serves both as index into the attribute table and as result column, since the
    // query lists the columns in table order.
    Value value = attributeColumn(statement, static_cast<int>(position), attributes[position].kind);
    // Positions come in name order, so each key belongs at the end of the map and the hint spares
    // a search. A none value is left out: in a row, a missing key is what stands for no value.
    if (!value.isNone()) row.emplace_hint(row.end(), std::string(attributes[position].name), std::move(value));
  }
  return row;
}

Error wrongType(std::string_view name, const Value& value, std::string_view expected) {
  return storeError(ClipCatalogueErrorCode::WrongType, "\"" + std::string(name) + "\": expected " +
                                                           std::string(expected) + ", found " +
                                                           platform::typeName(value.type()));
}

// Binds a value of no fixed type (codes, attribute values).
Status bindAny(Use& use, std::string_view name, const Value* value) {
  // The tests run from the exact types to the refusal at the end. Booleans share the integer
  // branch, and a missing value becomes NULL, which an ANY column accepts.
  if (!value || value->isNone()) {
    use.null();
  } else if (const std::string* s = value->string()) {
    // Bound without a copy, so the value's string must stay alive and unchanged until the Use
    // ends. The callers pass values from a row that their own caller holds throughout.
    use.borrowedText(*s);
  } else if (value->isInteger() || value->isBoolean()) {
    use.integer(*value->integer());
  } else if (value->isReal()) {
    use.real(*value->real());
  } else if (const platform::Data* data = value->data()) {
    use.blob(*data);
  } else {
    return wrongType(name, *value, "a string, number, boolean or data");
  }
  return {};
}

// Binds one Clip attribute; a missing or none value binds its empty value.
Status bindAttribute(Use& use, const ClipAttribute& attribute, const Value* value) {
  // insertClip() names every column, so the DEFAULTs of the schema never step in; the empty values
  // have to be bound here, or a missing key would break NOT NULL.
  const bool none = !value || value->isNone();
  switch (attribute.kind) {
    case AttributeKind::Text:
      if (none) {
        use.text("");
      } else if (const std::string* s = value->string()) {
        use.borrowedText(*s);
      } else {
        return wrongType(attribute.name, *value, "a string");
      }
      return {};
    case AttributeKind::Integer:
    case AttributeKind::Int32:
    case AttributeKind::Boolean:
      if (none) {
        use.integer(0);
      } else if (value->isInteger() || value->isBoolean() || value->isReal()) {
        // Booleans are reduced to exactly 0 or 1, as the column's check demands. For Int32 the
        // range is not tested here: a value too large is refused by its column's check when the
        // statement runs.
        if (attribute.kind == AttributeKind::Boolean) {
          use.integer(*value->boolean() ? 1 : 0);
        } else {
          use.integer(*value->integer());
        }
      } else {
        return wrongType(attribute.name, *value, "a number");
      }
      return {};
    case AttributeKind::Real:
      if (none) {
        use.real(0.0);
      } else if (value->isNumber() || value->isBoolean()) {
        use.real(*value->real());
      } else {
        return wrongType(attribute.name, *value, "a number");
      }
      return {};
    case AttributeKind::Date:
      if (none) {
        use.null();
      } else if (std::optional<platform::Date> date = value->date()) {
        // Stored as the plain count of the date's ticks, which attributeColumn() turns back as
        // microseconds: 1500000 is one and a half seconds into 1970.
        use.integer(date->time_since_epoch().count());
      } else {
        return wrongType(attribute.name, *value, "a date");
      }
      return {};
    case AttributeKind::Any:
      return bindAny(use, attribute.name, value);
  }
  return {};
}

// The attributes named by the keys of `changes`, or UnknownAttribute.
Result<std::vector<const ClipAttribute*>> attributesOf(const CatalogueRow& changes) {
  // The result follows the order of the map's keys, the same order in which bindChanges() walks
  // them later. One unknown key refuses the whole change before any SQL is built.
  std::vector<const ClipAttribute*> attributes;
  attributes.reserve(changes.size());
  for (const auto& [key, value] : changes) {
    const ClipAttribute* attribute = catalogue::clipAttributeNamed(key);
    if (!attribute) {
      return storeError(ClipCatalogueErrorCode::UnknownAttribute, "a Clip has no attribute \"" + key + "\"");
    }
    attributes.push_back(attribute);
  }
  return attributes;
}

// Two attributes a and b give SET "a" = ?, "b" = ?. An empty list gives an empty string, which
// would not make a valid UPDATE, so both callers deal with empty changes beforehand.
std::string setClause(const std::vector<const ClipAttribute*>& attributes) {
  std::string clause;
  for (const ClipAttribute* attribute : attributes) {
    clause += clause.empty() ? " SET " : ", ";
    clause += quoted(attribute->name) + " = ?";
  }
  return clause;
}

Status bindChanges(Use& use, const std::vector<const ClipAttribute*>& attributes, const CatalogueRow& changes) {
  // Pairs the two sequences by position alone, so `attributes` must be what attributesOf()
  // returned for this same `changes`.
  std::size_t i = 0;
  for (const auto& [key, value] : changes) {
    Status bound = bindAttribute(use, *attributes[i++], &value);
    if (!bound.ok()) return bound;
  }
  return {};
}

// Reads column 0 to the end of the statement. With UPDATE or DELETE ... RETURNING, the first step
// makes all the changes and the rows only report them. An error along the way discards the texts
// gathered so far.
Result<std::vector<std::string>> collectTexts(Use& use, std::string_view context) {
  std::vector<std::string> texts;
  for (;;) {
    Result<bool> row = use.step(context);
    if (!row.ok()) return row.error();
    if (!*row) return texts;
    texts.push_back(columnText(use.statement(), 0));
  }
}

}  // namespace

ClipCatalogueStore::ClipCatalogueStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which only this source
// file has.
ClipCatalogueStore::~ClipCatalogueStore() = default;

// The order matters: the version is read before any setting could change the file, the settings
// come before the first transaction, and the page check comes before the schema is created. Each
// early return destroys the Impl and so closes the connection.
Result<std::unique_ptr<ClipCatalogueStore>> ClipCatalogueStore::open(const std::filesystem::path& file,
                                                                     const Options& options) {
  auto impl = std::make_unique<Impl>();
  impl->path = file;
  // Creates a missing file but not a missing folder. SQLite usually hands out a handle even when
  // it fails, and storing it in the Impl right away ensures it gets closed.
  const int rc = sqlite3_open_v2(file.c_str(), &impl->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    return storeError(ClipCatalogueErrorCode::CannotOpen,
                      "cannot open the store at " + file.string() + ": " + sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(impl->db, 1);
  // How long SQLite waits for another connection's lock before a call fails as Busy.
  sqlite3_busy_timeout(impl->db, static_cast<int>(options.busyTimeout.count()));

  // Whatever stops the opening is reported as CannotOpen, a busy file included, while the message
  // stays as it was. Damaged alone keeps its code, so a caller can tell a broken file from one it
  // cannot open.
  auto cannotOpen = [](Error error) {
    if (!error.is(kClipCatalogueErrorDomain, ClipCatalogueErrorCode::Damaged))
      error.code = static_cast<std::int64_t>(ClipCatalogueErrorCode::CannotOpen);
    return error;
  };
  // The first read of the file: one that is not a database fails here,
  // before anything is written to it.
  Result<sqlite3_stmt*> userVersion = impl->prepare("PRAGMA user_version");
  if (!userVersion.ok()) userVersion = impl->error(sqlite3_errcode(impl->db), "cannot open the store");
  if (!userVersion.ok()) return cannotOpen(userVersion.error());
  int version = 0;
  {
    // The block ends the read before the journal mode is changed below; SQLite cannot switch modes
    // while a statement is still reading.
    Use use(*impl, *userVersion);
    Result<bool> row = use.step("cannot open the store");
    if (!row.ok()) return cannotOpen(row.error());
    // A file just created reads as version 0, and so does a database that never set the number;
    // the schema count below separates the two.
    version = *row ? sqlite3_column_int(*userVersion, 0) : 0;
  }
  // Only a higher number is refused: with kSchemaVersion at 1, a file marked 2 stops here, before
  // its journal mode or tables are touched.
  if (version > kSchemaVersion) {
    return storeError(ClipCatalogueErrorCode::NewerFormat, "the store at " + file.string() + " has format " +
                                                               std::to_string(version) + ", newer than " +
                                                               std::to_string(kSchemaVersion));
  }
  // These settings belong to the connection, not the file, so each opening makes them again.
  // SQLite ignores a change of foreign_keys inside a transaction, and without it the cascades and
  // the side tables' references would have no effect.
  for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA synchronous = FULL", "PRAGMA temp_store = MEMORY"}) {
    Status set = impl->exec(pragma, "cannot configure the store");
    if (!set.ok()) return cannotOpen(set.error());
  }
  {
    Result<sqlite3_stmt*> journal = impl->prepare("PRAGMA journal_mode = WAL");
    if (!journal.ok()) return cannotOpen(journal.error());
    Use use(*impl, *journal);
    Result<bool> row = use.step("cannot set the journal mode");
    if (!row.ok()) return cannotOpen(row.error());
    if (!*row || columnText(*journal, 0) != "wal") {
      platform::reportDiagnostic(platform::DiagnosticLevel::Warning,
                                 "Clip catalogue: the store at " + file.string() + " runs without write-ahead log");
    }
  }

  // Garbage inside a database file shows only when the damaged pages are
  // read, typically by a write: look at every page now.
  if (Status sound = impl->quickCheck(); !sound.ok()) return sound.error();

  auto store = std::unique_ptr<ClipCatalogueStore>(new ClipCatalogueStore(std::move(impl)));
  // Ownership has moved into the store, but the Impl stays at the same address, so this reference
  // and the statements already cached remain valid.
  Impl& opened = *store->impl_;
  if (version == 0) {
    Result<sqlite3_stmt*> tables = opened.prepare("SELECT count(*) FROM sqlite_schema");
    if (!tables.ok()) return cannotOpen(tables.error());
    std::int64_t count = 0;
    {
      Use use(opened, *tables);
      Result<bool> row = use.step("cannot read the schema");
      if (!row.ok()) return cannotOpen(row.error());
      count = sqlite3_column_int64(*tables, 0);
    }
    // Version 0 with something in the schema is a database of another kind, and it is refused
    // before any table is added to it.
    if (count != 0) {
      return storeError(ClipCatalogueErrorCode::CannotOpen,
                        "the database at " + file.string() + " is not a clip catalogue");
    }
    // Tables and version number are committed together or not at all, so a failed creation can
    // simply be tried again on the next opening.
    Status created = store->performTransaction([&] { return opened.exec(schemaScript(), "cannot create the schema"); });
    if (!created.ok()) return created.error();
  }
  // A store whose Clip table lacks an attribute cannot serve the catalogue.
  Result<sqlite3_stmt*> select = opened.prepare("SELECT " + clipColumnList() + " FROM \"Clip\" LIMIT 0");
  if (!select.ok()) {
    return storeError(
        ClipCatalogueErrorCode::CannotOpen,
        "the database at " + file.string() + " is not a clip catalogue: " + select.error().localizedDescription);
  }
  return store;
}

const std::filesystem::path& ClipCatalogueStore::path() const { return impl_->path; }

bool ClipCatalogueStore::isInTransaction() const { return impl_->inTransaction; }

// Runs `body` between BEGIN and COMMIT and rolls back if it fails. The body reports failure only
// through its returned Status or an exception: a store call that failed inside it is still
// committed if the body goes on to return success.
Status ClipCatalogueStore::performTransaction(const std::function<Status()>& body) {
  Impl& impl = *impl_;
  if (impl.inTransaction) {
    return storeError(ClipCatalogueErrorCode::StorageFailed, "a transaction inside a transaction refused");
  }
  // IMMEDIATE takes the write lock at once, so a conflict with another writer shows here, before
  // any work, and not at the body's first write.
  Status begun = impl.exec("BEGIN IMMEDIATE", "cannot begin a transaction");
  if (!begun.ok()) return begun;
  impl.inTransaction = true;
  Status status;
  // An exception derived from std::exception is turned into a failed Status, so it takes the same
  // way through the rollback as an ordinary error.
  try {
    status = body();
  } catch (const std::exception& exception) {
    status = storeError(ClipCatalogueErrorCode::StorageFailed, std::string("transaction failed: ") + exception.what());
  }
  // A COMMIT can fail too, for instance as Busy, and leaves the transaction open. Its error then
  // becomes the status, and the rollback below ends the transaction.
  if (status.ok()) status = impl.exec("COMMIT", "cannot commit");
  // After some errors, such as a full disk, SQLite may already have rolled back by itself.
  // Autocommit is then on again, and another ROLLBACK would only fail for lack of a transaction.
  if (!status.ok() && !sqlite3_get_autocommit(impl.db)) {
    Status rolledBack = impl.exec("ROLLBACK", "cannot roll back");
    // Only reported, so the caller still receives the error that caused the rollback.
    if (!rolledBack.ok()) platform::reportDiagnostic(platform::DiagnosticLevel::Error, rolledBack.error().describe());
  }
  impl.inTransaction = false;
  // A write that failed for a reason of the file (not of the data): tell
  // damage apart from a passing problem.
  const bool fileFailure = !status.ok() && (status.error().is(kClipCatalogueErrorDomain, ClipCatalogueErrorCode::StorageFailed) ||
                                            status.error().is(kClipCatalogueErrorDomain, ClipCatalogueErrorCode::Damaged));
  // The check reads the whole file, so it is kept for these two codes; a constraint, a wrong type
  // or a busy file does not start it. If it finds damage, that verdict replaces the first error,
  // otherwise the first error is returned.
  if (fileFailure) {
    if (Status sound = impl.quickCheck(); !sound.ok()) return sound;
  }
  return status;
}

// ---- Clip ----

Result<std::vector<CatalogueRow>> ClipCatalogueStore::fetchClips(const ClipPredicate& predicate) const {
  // Filled by whereClause() while the SQL is put together and bound once the statement is ready.
  // The values never enter the text, so equally shaped predicates share one cached statement.
  std::vector<Parameter> parameters;
  std::string sql = "SELECT " + clipColumnList() + " FROM \"Clip\"" + whereClause(predicate, parameters);
  if (const char* order = orderColumn(predicate.orderBy)) sql += std::string(" ORDER BY ") + order;
  Result<sqlite3_stmt*> statement = impl_->prepare(sql);
  if (!statement.ok()) return statement.error();
  Use use(*impl_, *statement);
  use.parameters(parameters);
  std::vector<CatalogueRow> rows;
  for (;;) {
    Result<bool> row = use.step("cannot fetch clips");
    if (!row.ok()) return row.error();
    if (!*row) return rows;
    rows.push_back(clipRow(*statement));
  }
}

Result<std::vector<std::string>> ClipCatalogueStore::fetchClipUniqueIDs(const ClipPredicate& predicate) const {
  std::vector<Parameter> parameters;
  std::string sql = "SELECT \"clipInfoUniqueID\" FROM \"Clip\"" + whereClause(predicate, parameters);
  if (const char* order = orderColumn(predicate.orderBy)) sql += std::string(" ORDER BY ") + order;
  Result<sqlite3_stmt*> statement = impl_->prepare(sql);
  if (!statement.ok()) return statement.error();
  Use use(*impl_, *statement);
  use.parameters(parameters);
  return collectTexts(use, "cannot fetch clip unique IDs");
}

Result<std::int64_t> ClipCatalogueStore::countClips(const ClipPredicate& predicate) const {
  std::vector<Parameter> parameters;
  // The parameters are filled while prepare()'s argument is evaluated, so they are complete before
  // the binding below. An aggregate without GROUP BY always returns one row, 0 when nothing
  // matches.
  Result<sqlite3_stmt*> statement =
      impl_->prepare("SELECT count(*) FROM \"Clip\"" + whereClause(predicate, parameters));
  if (!statement.ok()) return statement.error();
  Use use(*impl_, *statement);
  use.parameters(parameters);
  Result<bool> row = use.step("cannot count clips");
  if (!row.ok()) return row.error();
  return static_cast<std::int64_t>(sqlite3_column_int64(*statement, 0));
}

Status ClipCatalogueStore::insertClip(const CatalogueRow& row) {
  if (Status inside = impl_->requireTransaction("inserting a clip"); !inside.ok()) return inside;
  // One "?" per attribute, in the order of clipColumnList(). The text never changes, so it is
  // built once.
  static const std::string sql = [] {
    std::string placeholders;
    for (std::size_t i = 0; i < catalogue::clipAttributes().size(); ++i) placeholders += i == 0 ? "?" : ", ?";
    return "INSERT INTO \"Clip\" (" + clipColumnList() + ") VALUES (" + placeholders + ")";
  }();
  Result<sqlite3_stmt*> statement = impl_->prepare(sql);
  if (!statement.ok()) return statement.error();
  Use use(*impl_, *statement);
  // The row's keys and the attributes, both in name order, walked together.
  const auto attributes = catalogue::clipAttributes();
  // This walk needs the map and attributePositionsByName() to sort names alike. It finds each
  // attribute's value and each unknown key in a single pass, without lookups.
  auto entry = row.begin();
  auto unknown = [](const std::string& key) {
    return storeError(ClipCatalogueErrorCode::UnknownAttribute, "a Clip has no attribute \"" + key + "\"");
  };
  for (std::size_t position : attributePositionsByName()) {
    const ClipAttribute& attribute = attributes[position];
    // A key that sorts before the current attribute was passed without a match, so the entity
    // lacks it. With attributes a and c and keys a and b, b is found out when the walk reaches c.
    if (entry != row.end() && entry->first < attribute.name) return unknown(entry->first);
    const Value* value = nullptr;
    if (entry != row.end() && entry->first == attribute.name) value = &(entry++)->second;
    // Attributes are visited by name, but the placeholders stand in table order. For position 4
    // the seek makes the next bind go to parameter 5.
    use.seek(static_cast<int>(position));
    if (Status bound = bindAttribute(use, attribute, value); !bound.ok()) return bound;
  }
  // Keys that sort after the last attribute name never meet the comparison in the loop, so they
  // are caught here.
  if (entry != row.end()) return unknown(entry->first);
  return use.run("cannot insert a clip");
}

Result<bool> ClipCatalogueStore::updateClip(std::string_view uniqueID, const CatalogueRow& changes) {
  if (Status inside = impl_->requireTransaction("updating a clip"); !inside.ok()) return inside.error();
  Result<std::vector<const ClipAttribute*>> attributes = attributesOf(changes);
  if (!attributes.ok()) return attributes.error();
  // There is nothing to set, but the result keeps its meaning: whether a clip with this ID exists.
  if (changes.empty()) {
    Result<std::int64_t> count = countClips({.uniqueID = std::string(uniqueID)});
    if (!count.ok()) return count.error();
    return *count > 0;
  }
  Result<sqlite3_stmt*> statement =
      impl_->prepare("UPDATE \"Clip\"" + setClause(*attributes) + " WHERE \"clipInfoUniqueID\" = ?");
  if (!statement.ok()) return statement.error();
  Use use(*impl_, *statement);
  if (Status bound = bindChanges(use, *attributes, changes); !bound.ok()) return bound.error();
  use.text(uniqueID);
  if (Status ran = use.run("cannot update a clip"); !ran.ok()) return ran.error();
  // Counts the rows the UPDATE matched, even if their values stayed the same, and leaves out side
  // rows changed by the cascade. The ID is unique, so the count is 0 or 1. It must be read before
  // another write runs on the connection.
  return sqlite3_changes64(impl_->db) > 0;
}

// RETURNING reports the row after the change: if `changes` holds a new unique ID, the new one is
// returned. The predicate's orderBy has no influence on an UPDATE, so the IDs come in no promised
// order.
Result<std::vector<std::string>> ClipCatalogueStore::updateClips(const ClipPredicate& predicate,
                                                                 const CatalogueRow& changes) {
  if (Status inside = impl_->requireTransaction("updating clips"); !inside.ok()) return inside.error();
  Result<std::vector<const ClipAttribute*>> attributes = attributesOf(changes);
  if (!attributes.ok()) return attributes.error();
  // Without changes the matching IDs are still returned, as if each clip had been updated with
  // nothing.
  if (changes.empty()) return fetchClipUniqueIDs(predicate);
  std::vector<Parameter> parameters;
  const std::string where = whereClause(predicate, parameters);
  Result<sqlite3_stmt*> statement =
      impl_->prepare("UPDATE \"Clip\"" + setClause(*attributes) + where + " RETURNING \"clipInfoUniqueID\"");
  if (!statement.ok()) return statement.error();
  Use use(*impl_, *statement);
  if (Status bound = bindChanges(use, *attributes, changes); !bound.ok()) return bound.error();
  use.parameters(parameters);
  return collectTexts(use, "cannot update clips");
}

// Rows of the three side tables go with their clips through the cascade and are not part of the
// result. A predicate with nothing set deletes the whole catalogue.
Result<std::vector<std::string>> ClipCatalogueStore::deleteClips(const ClipPredicate& predicate) {
  if (Status inside = impl_->requireTransaction("deleting clips"); !inside.ok()) return inside.error();
  std::vector<Parameter> parameters;
  const std::string where = whereClause(predicate, parameters);
  Result<sqlite3_stmt*> statement = impl_->prepare("DELETE FROM \"Clip\"" + where + " RETURNING \"clipInfoUniqueID\"");
  if (!statement.ok()) return statement.error();
  Use use(*impl_, *statement);
  use.parameters(parameters);
  return collectTexts(use, "cannot delete clips");
}

// ---- Side tables ----

namespace {

// "SELECT <columns> FROM <table> [WHERE <clip column> IN (...)] ORDER BY
// <clip column>, rowid" and the rows it reads, each column by `kinds`.
Result<std::vector<CatalogueRow>> fetchSideRows(ClipCatalogueStore::Impl& impl, const char* table,
                                                const std::vector<std::pair<const char*, bool>>& columns,
                                                const char* clipColumn,
                                                const std::optional<std::vector<std::string>>& clipUniqueIDs) {
  // In `columns` the flag is true for a column of any type and false for text. An absent ID list
  // reads the whole table, while an empty one matches no rows.
  std::string list;
  for (const auto& [name, any] : columns) list += (list.empty() ? "" : ", ") + quoted(name);
  std::string sql = "SELECT " + list + " FROM " + quoted(table);
  if (clipUniqueIDs) sql += " WHERE " + quoted(clipColumn) + " IN (SELECT value FROM json_each(?))";
  // Within a clip, rowid follows the order of insertion, so languages come back in the order
  // setLanguages() was given.
  sql += " ORDER BY " + quoted(clipColumn) + ", rowid";
  Result<sqlite3_stmt*> statement = impl.prepare(sql);
  if (!statement.ok()) return statement.error();
  Use use(impl, *statement);
  if (clipUniqueIDs) use.text(jsonArray(*clipUniqueIDs));
  std::vector<CatalogueRow> rows;
  for (;;) {
    Result<bool> row = use.step(std::string("cannot fetch ") + table);
    if (!row.ok()) return row.error();
    if (!*row) return rows;
    CatalogueRow values;
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
      Value value = columns[i].second ? anyColumn(*statement, i) : Value(columnText(*statement, i));
      // A NULL in a column of any type leaves its key out of the row; text columns always give a
      // string.
      if (!value.isNone()) values.insert_or_assign(columns[i].first, std::move(value));
    }
    rows.push_back(std::move(values));
  }
}

Status deleteSideRows(ClipCatalogueStore::Impl& impl, const char* table, const char* clipColumn,
                      const std::vector<std::string>& clipUniqueIDs) {
  // Tested before the empty list, so a call outside a transaction is refused even when there would
  // be nothing to delete.
  if (Status inside = impl.requireTransaction(std::string("deleting ") + table); !inside.ok()) return inside;
  if (clipUniqueIDs.empty()) return {};
  Result<sqlite3_stmt*> statement = impl.prepare("DELETE FROM " + quoted(table) + " WHERE " + quoted(clipColumn) +
                                                 " IN (SELECT value FROM json_each(?))");
  if (!statement.ok()) return statement.error();
  Use use(impl, *statement);
  use.text(jsonArray(clipUniqueIDs));
  return use.run(std::string("cannot delete ") + table);
}

}  // namespace

Result<std::vector<CatalogueRow>> ClipCatalogueStore::fetchAttributes(
    const std::optional<std::vector<std::string>>& clipUniqueIDs) const {
  return fetchSideRows(*impl_, catalogue::kClipAttributesEntity,
                       {{clipinfo::kAttributeNameKey, false},
                        {clipinfo::kAttributeValueKey, true},
                        {catalogue::kToClipInfoUniqueID, false}},
                       catalogue::kToClipInfoUniqueID, clipUniqueIDs);
}

Status ClipCatalogueStore::setAttributes(std::string_view clipUniqueID, const platform::Dictionary& attributes) {
  // Replaces the clip's whole set: names missing from `attributes` are gone afterwards. The
  // deletion also checks for the transaction, so no second check is needed. After a failure
  // further down, the old rows are already deleted and only the rollback brings them back.
  if (Status removed = deleteAttributes({std::string(clipUniqueID)}); !removed.ok()) return removed;
  Result<sqlite3_stmt*> statement = impl_->prepare(
      "INSERT INTO \"ClipAttributes\" (\"attributeName\", \"attributeValue\", \"toClipInfoUniqueID\") VALUES (?, ?, "
      "?)");
  if (!statement.ok()) return statement.error();
  for (const auto& [name, value] : attributes) {
    // A none value gets no row, so on reading, the name is simply absent.
    if (value.isNone()) continue;
    // A fresh Use per row: its destructor resets the shared statement, which must happen before
    // the next values can be bound.
    Use use(*impl_, *statement);
    use.text(name);
    if (Status bound = bindAny(use, name, &value); !bound.ok()) return bound;
    use.text(clipUniqueID);
    // The foreign key is tested as the row is inserted, so attributes for an ID without a clip
    // fail as ConstraintViolated. The clip has to be inserted first.
    if (Status ran = use.run("cannot store an attribute"); !ran.ok()) return ran;
  }
  return {};
}

Status ClipCatalogueStore::deleteAttributes(const std::vector<std::string>& clipUniqueIDs) {
  return deleteSideRows(*impl_, catalogue::kClipAttributesEntity, catalogue::kToClipInfoUniqueID, clipUniqueIDs);
}

Result<std::vector<CatalogueRow>> ClipCatalogueStore::fetchLanguages(
    const std::optional<std::vector<std::string>>& clipUniqueIDs) const {
  return fetchSideRows(*impl_, catalogue::kClipLanguagesEntity,
                       {{catalogue::kLanguageCode, false}, {catalogue::kToClipInfoUniqueID, false}},
                       catalogue::kToClipInfoUniqueID, clipUniqueIDs);
}

Status ClipCatalogueStore::setLanguages(std::string_view clipUniqueID, const std::vector<std::string>& languageCodes) {
  // Replaces the whole list, and an empty one just clears it. The table has no uniqueness rule, so
  // a code given twice is stored twice.
  if (Status removed = deleteLanguages({std::string(clipUniqueID)}); !removed.ok()) return removed;
  Result<sqlite3_stmt*> statement =
      impl_->prepare("INSERT INTO \"ClipLanguages\" (\"languageCode\", \"toClipInfoUniqueID\") VALUES (?, ?)");
  if (!statement.ok()) return statement.error();
  for (const std::string& code : languageCodes) {
    Use use(*impl_, *statement);
    use.text(code);
    use.text(clipUniqueID);
    if (Status ran = use.run("cannot store a language"); !ran.ok()) return ran;
  }
  return {};
}

Status ClipCatalogueStore::deleteLanguages(const std::vector<std::string>& clipUniqueIDs) {
  return deleteSideRows(*impl_, catalogue::kClipLanguagesEntity, catalogue::kToClipInfoUniqueID, clipUniqueIDs);
}

Result<std::vector<CatalogueRow>> ClipCatalogueStore::fetchMetadata(
    const std::vector<std::string>& clipUniqueIDs) const {
  // The list is mandatory here, unlike for attributes and languages, so this never reads the whole
  // table: an empty list gives no rows.
  return fetchSideRows(*impl_, catalogue::kMetadataEntity,
                       {{kMetadataClipUniqueIDKey, false},
                        {kMetadataKeyKey, false},
                        {kMetadataTypeKey, false},
                        {kMetadataValueKey, false}},
                       kMetadataClipUniqueIDKey, clipUniqueIDs);
}

// Adds a row and replaces nothing; repeated entries for one clip and key are kept side by side.
// Keys of `row` other than the four are ignored.
Status ClipCatalogueStore::insertMetadata(const CatalogueRow& row) {
  if (Status inside = impl_->requireTransaction("inserting metadata"); !inside.ok()) return inside;
  Result<sqlite3_stmt*> statement = impl_->prepare(
      "INSERT INTO \"Metadata\" (\"ClipInfoUniqueID\", \"Key\", \"Type\", \"Value\") VALUES (?, ?, ?, ?)");
  if (!statement.ok()) return statement.error();
  Use use(*impl_, *statement);
  // The order of the keys must match the column list of the INSERT, as the values are bound one
  // after another.
  for (const char* key : {kMetadataClipUniqueIDKey, kMetadataKeyKey, kMetadataTypeKey, kMetadataValueKey}) {
    auto found = row.find(key);
    if (found == row.end() || found->second.isNone()) {
      // For the clip's ID the empty string cannot succeed: no clip has an empty ID, so the foreign
      // key refuses the row.
      use.text("");
    } else if (const std::string* text = found->second.string()) {
      use.text(*text);
    } else {
      return wrongType(key, found->second, "a string");
    }
  }
  return use.run("cannot insert metadata");
}

Status ClipCatalogueStore::deleteMetadata(const std::vector<std::string>& clipUniqueIDs) {
  return deleteSideRows(*impl_, catalogue::kMetadataEntity, kMetadataClipUniqueIDKey, clipUniqueIDs);
}

}  // namespace nodes
