/*
 * Keeps settings in three layered dictionaries and saves the middle one to a property list file. A
 * read takes the first hit among the argument, persistent and registered domains, and the typed
 * getters convert it on the way out. Setting, removing or modifying a key changes the domains
 * under mutex_, then writes the file with that lock released, then tells the observers if the
 * effective value differs. changeCount_ and savedChangeCount_ decide whether a write is due.
 * configureStandard has to run before the standard instance is built for its suite name and
 * arguments to count.
 */
#include "platform/application/UserDefaults.h"

#include <errno.h>  // program_invocation_short_name

#include <algorithm>
#include <atomic>
#include <charconv>
#include <system_error>
#include <utility>

#include "platform/Diagnostics.h"
#include "platform/files/Files.h"
#include "platform/plist/PropertyList.h"
#include "platform/text/AsciiCase.h"

namespace platform {
namespace {

// ---- Argument domain ----------------------------------------------------

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// Text starting with an angle bracket is read as a property list, and text in double quotes as a
// quoted string. Other text stays a string exactly as given, outer blanks included; whether it
// holds a number is decided on each read.
Value parseArgumentValue(std::string_view key, const std::string& text) {
  std::string_view literal = trimmed(text);
  if (literal.starts_with('<')) {
    bool isDocument = literal.starts_with("<?xml") || literal.starts_with("<!DOCTYPE") || literal.starts_with("<plist");
    // A fragment without a plist root is given one, so an argument may hold just an array or
    // dictionary element.
    std::string document = isDocument ? std::string(literal)
                                      : "<plist version=\"1.0\">" + std::string(literal) + "</plist>";
    Result<Value> parsed = readPropertyList(document);
    if (parsed.ok() && !parsed->isNone()) return std::move(parsed).value();
    reportDiagnostic(DiagnosticLevel::Warning,
                     "UserDefaults: the command-line value of '" + std::string(key) +
                         "' looks like XML but is not a property list (" +
                         (parsed.ok() ? std::string("empty") : parsed.error().localizedDescription) +
                         "); using it as a plain string");
    return Value(text);
  }
  // The size check keeps a lone quote from counting as both the opening and the closing one.
  if (literal.size() >= 2 && literal.front() == '"' && literal.back() == '"') {
    std::string unquoted;
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
      // The backslash is dropped and the character after it kept, whatever it is. The bound leaves
      // the closing quote out of this: in the four characters "a\" the backslash sits at i = 2, 4
      // < 4 fails, and the backslash itself is kept.
      if (literal[i] == '\\' && i + 2 < literal.size()) ++i;
      unquoted += literal[i];
    }
    return Value(std::move(unquoted));
  }
  return Value(text);
}

// Pairs each -key with the argument after it, whatever that looks like: "-a -b" gives a the value
// "-b". Words without a dash, a lone dash and options with two dashes are passed over one at a
// time, and a bare "--" in key position ends the scan. A repeated key keeps its last value.
Dictionary parseArgumentDomain(const std::vector<std::string>& arguments) {
  Dictionary domain;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") break;
    if (argument.size() < 2 || argument[0] != '-' || argument[1] == '-') continue;
    if (i + 1 >= arguments.size()) break;  // a key without a value
    std::string key = argument.substr(1);
    domain[key] = parseArgumentValue(key, arguments[i + 1]);
    ++i;
  }
  return domain;
}

// ---- Conversions on read ------------------------------------------------

std::optional<std::int64_t> integerFromText(std::string_view text) {
  // std::from_chars takes a minus sign but no plus, so a leading plus is removed first: "+5" reads
  // as 5.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t integer = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), integer);
  // The whole text must be used up, so "12px" and "3.5" are no integers. A number too large for 64
  // bits fails here as well, and numericView then tries it as a real.
  if (error == std::errc() && end == text.data() + text.size() && !text.empty()) return integer;
  return std::nullopt;
}

std::optional<double> realFromText(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double real = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), real);
  if (error == std::errc() && end == text.data() + text.size() && !text.empty()) return real;
  return std::nullopt;
}

// Strings read as numbers when they hold one; everything else keeps Value's rules.
Value numericView(const Value& value) {
  const std::string* text = value.string();
  if (!text) return value;
  std::string_view number = trimmed(*text);
  // Integers are tried first, so a large whole number keeps every digit instead of being rounded
  // to a double.
  if (auto integer = integerFromText(number)) return Value(*integer);
  if (auto real = realFromText(number)) return Value(*real);
  return Value();
}

// The keys whose values the writer refuses, taken out of `domain` so one bad
// value never keeps the others from being saved.
std::vector<std::string> removeUnwritableValues(Dictionary& domain) {
  std::vector<std::string> removed;
  for (auto it = domain.begin(); it != domain.end();) {
    // Each entry is checked in a dictionary of its own, which tells exactly which keys have to go.
    if (!checkPropertyListWritable(Value(Dictionary{{it->first, it->second}})).ok()) {
      removed.push_back(it->first);
      it = domain.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

// ---- Changes of keys the arguments set ------------------------------------

bool contains(const Array& list, const Value& element) {
  return std::find(list.begin(), list.end(), element) != list.end();
}

// The persistent value once the run's value of a key changes from `run` to
// `wanted`: the change is saved, what only the run had is not, and what the
// run's value hid is kept. Containers are compared one level deep.
Value persistentValueAfterRunChange(const Value& persistent, const Value& run, const Value& wanted) {
  // Saved [a, b], run [a, x] and wanted [a, x, c] give [a, c, b]: x came from the run alone and is
  // left out, c is new and kept, and b, which the run's value hid, is added at the end.
  if (run.array() && wanted.array()) {
    const Array none;
    const Array& saved = persistent.array() ? *persistent.array() : none;
    Array kept;
    for (const Value& element : *wanted.array()) {
      if (!contains(*run.array(), element) || contains(saved, element)) kept.push_back(element);
    }
    for (const Value& element : saved) {
      if (!contains(*run.array(), element) && !contains(*wanted.array(), element)) kept.push_back(element);
    }
    // With nothing saved before and nothing to save now, None keeps the key out of the file
    // instead of storing an empty list.
    return kept.empty() && persistent.isNone() ? Value() : Value(std::move(kept));
  }
  if (run.dictionary() && wanted.dictionary()) {
    // Starts from the saved entries and applies only what differs between run and wanted. Saved
    // {a:1, b:2}, run {a:5, x:7} and wanted {a:5, c:3} give {a:1, b:2, c:3}: a did not change
    // during the run, so its saved 1 stays.
    Dictionary kept = persistent.dictionary() ? *persistent.dictionary() : Dictionary{};
    for (const auto& [key, value] : *run.dictionary()) {
      if (!wanted.dictionary()->contains(key)) kept.erase(key);
    }
    for (const auto& [key, value] : *wanted.dictionary()) {
      const auto before = run.dictionary()->find(key);
      if (before == run.dictionary()->end() || before->second != value) kept.insert_or_assign(key, value);
    }
    return kept.empty() && persistent.isNone() ? Value() : Value(std::move(kept));
  }
  // Values that are not two arrays or two dictionaries have no parts to compare, so the new one
  // replaces the saved one whole.
  return wanted;
}

// ---- The standard instance ----------------------------------------------

struct StandardConfiguration {
  std::mutex mutex;
  std::optional<std::string> suiteName;  // guarded by mutex
  std::vector<std::string> arguments;    // guarded by mutex
  bool created = false;                  // guarded by mutex
};

// Never destroyed: other threads may still use the standard defaults while
// static destructors run at exit.
StandardConfiguration& standardConfiguration() {
  static auto* configuration = new StandardConfiguration;
  return *configuration;
}

// While not null, standard() returns this object instead of the instance it builds itself.
std::atomic<UserDefaults*> standardOverride{nullptr};
std::atomic<std::uint64_t> standardGenerationCount{0};  // bumped after standardOverride changes

UserDefaults* makeStandard() {
  StandardConfiguration& configuration = standardConfiguration();
  std::string suiteName;
  std::vector<std::string> arguments;
  bool configured = false;
  {
    std::lock_guard guard(configuration.mutex);
    // Set under the same lock that reads the configuration, so a configureStandard call on another
    // thread is either seen whole or refused.
    configuration.created = true;
    configured = configuration.suiteName.has_value();
    suiteName = configuration.suiteName.value_or(program_invocation_short_name);
    arguments = configuration.arguments;
  }
  if (!configured) {
    reportDiagnostic(DiagnosticLevel::Warning, "UserDefaults: the standard defaults were used before "
                                               "configureStandard; using the suite name '" + suiteName + "'");
  }
  return new UserDefaults(userConfigurationFolder() / (suiteName + ".plist"), arguments);
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  if (UserDefaults* replacement = standardOverride.load(std::memory_order_acquire)) return *replacement;
  // Built once, by the first call that finds no override, even when threads race for it. It is
  // never deleted, so references to it hold until the process ends.
  static UserDefaults* instance = makeStandard();
  return *instance;
}

// The first valid call wins. A later one, or one made after the instance was created, changes
// nothing and is reported as an error.
void UserDefaults::configureStandard(std::string suiteName, std::vector<std::string> arguments) {
  std::string problem;
  // The name becomes one file name inside the configuration folder, so a name that would lead to
  // another folder is refused.
  if (suiteName.empty() || suiteName == "." || suiteName == ".." || suiteName.find('/') != std::string::npos) {
    problem = "the suite name '" + suiteName + "' cannot name a file";
  } else {
    StandardConfiguration& configuration = standardConfiguration();
    std::lock_guard guard(configuration.mutex);
    if (configuration.created) {
      problem = "the standard defaults already exist";
    } else if (configuration.suiteName) {
      problem = "it was configured already as '" + *configuration.suiteName + "'";
    } else {
      configuration.suiteName = std::move(suiteName);
      configuration.arguments = std::move(arguments);
      return;
    }
  }
  reportDiagnostic(DiagnosticLevel::Error, "UserDefaults: configureStandard ignored: " + problem);
}

void UserDefaults::configureStandard(std::string suiteName, int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv[i]; ++i) arguments.emplace_back(argv[i]);
  configureStandard(std::move(suiteName), std::move(arguments));
}

UserDefaults::UserDefaults(std::filesystem::path persistentDomainFile, const std::vector<std::string>& arguments)
    : path_(std::move(persistentDomainFile)), argumentDomain_(parseArgumentDomain(arguments)) {
  // An empty path means settings in memory only: nothing is loaded here, and
  // writePersistentDomain() succeeds without writing.
  if (!path_.empty()) loadPersistentDomain();
}

void UserDefaults::loadPersistentDomain() {
  Result<std::string> bytes = readFile(path_, kMaxPersistentFileBytes);
  std::string problem;
  if (!bytes.ok()) {
    // A missing file is the normal first start: the domain stays empty and nothing is reported.
    if (bytes.error().is(kFileErrorDomain, FileErrorCode::NotFound)) return;
    problem = bytes.error().localizedDescription;
  } else {
    Result<Value> parsed = readPropertyList(*bytes);
    if (!parsed.ok()) {
      problem = parsed.error().localizedDescription;
    } else if (Dictionary* dictionary = parsed->dictionary()) {
      // Runs during construction, before another thread can use the object, so mutex_ is not
      // taken. changeCount_ is left alone because memory and file agree.
      persistentDomain_ = std::move(*dictionary);
      return;
    } else {
      problem = std::string("the property list holds ") + typeName(parsed->type()) + ", not a dictionary";
    }
  }
  keepUnreadableFileAside(problem);
}

void UserDefaults::keepUnreadableFileAside(const std::string& problem) {
  Result<std::filesystem::path> aside = keepDamagedFileAside(path_);
  if (aside.ok()) {
    reportDiagnostic(DiagnosticLevel::Error, "UserDefaults '" + path_.string() + "': cannot read it (" + problem +
                                                 "); kept it as " + aside->string() +
                                                 " and started with no saved settings");
    return;
  }
  const std::string reason = aside.error().localizedDescription;
  // From here on writePersistentDomain() returns this error before it touches the disk, so the
  // unreadable file is not overwritten. Changes still take effect in memory.
  writeRefusal_ = Error(kFileErrorDomain, FileErrorCode::WriteFailed,
                        "Not saving settings over the unreadable " + path_.string() + ": it could not be kept aside (" +
                            reason + ")");
  reportDiagnostic(DiagnosticLevel::Error, "UserDefaults '" + path_.string() + "': cannot read it (" + problem +
                                               ") nor move it aside (" + reason +
                                               "); started with no saved settings and will not save any to it");
}

// The caller must hold mutex_ and copy the value before releasing it, since the pointer leads into
// one of the domains.
const Value* UserDefaults::effectiveValue(std::string_view key) const {
  for (const Dictionary* domain : {&argumentDomain_, &persistentDomain_, &registeredDomain_}) {
    auto it = domain->find(key);
    if (it != domain->end()) return &it->second;
  }
  return nullptr;
}

Value UserDefaults::objectForKey(std::string_view key) const {
  std::lock_guard guard(mutex_);
  const Value* value = effectiveValue(key);
  return value ? *value : Value();
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  Value value = objectForKey(key);
  switch (value.type()) {
    case Value::Type::String:
      return *value.string();
    case Value::Type::Integer:
      return std::to_string(*value.integer());
    case Value::Type::Real: {
      char buffer[32];
      // Gives the shortest text that reads back as the same double, whatever the locale: 0.1
      // becomes "0.1". Such a text takes at most 24 characters, so the buffer cannot run out.
      auto result = std::to_chars(buffer, buffer + sizeof buffer, *value.real());
      return std::string(buffer, result.ptr);
    }
    case Value::Type::Boolean:
      return *value.boolean() ? "1" : "0";
    default:
      return std::nullopt;
  }
}

bool UserDefaults::boolForKey(std::string_view key) const {
  Value value = objectForKey(key);
  if (const std::string* text = value.string()) {
    std::string_view word = trimmed(*text);
    // The words are matched before numericView, which would turn them into an empty Value because
    // they hold no number.
    if (asciiEqualsIgnoringCase(word, "yes") || asciiEqualsIgnoringCase(word, "true")) return true;
  }
  return numericView(value).booleanOr(false);
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  return numericView(objectForKey(key)).integerOr(0);
}

double UserDefaults::doubleForKey(std::string_view key) const { return numericView(objectForKey(key)).realOr(0.0); }

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) const {
  Value value = objectForKey(key);
  // The Value belongs to this call, so its array can be moved out rather than copied once more.
  if (Array* array = value.array()) return std::move(*array);
  return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
  Value value = objectForKey(key);
  if (Dictionary* dictionary = value.dictionary()) return std::move(*dictionary);
  return std::nullopt;
}

void UserDefaults::setObject(Value value, std::string_view key) {
  if (value.isNone()) {
    removeObjectForKey(key);
    return;
  }
  // Refused here, not at the next save: a value the file cannot hold would
  // otherwise keep every later change of every key from being saved.
  if (!isWritable(value, key)) return;
  Value old;
  Value now;
  {
    std::lock_guard guard(mutex_);
    if (const Value* effective = effectiveValue(key)) old = *effective;
    // A key set on the command line has two values to update. The argument entry takes the wanted
    // value for the rest of the run, while the persistent domain gets only what the change adds to
    // or takes from it.
    if (auto argument = argumentDomain_.find(key); argument != argumentDomain_.end()) {
      // Setting what the run already shows is no change; going on could write a command-line value
      // into the file.
      if (argument->second == value) return;
      const Value run = std::exchange(argument->second, value);
      const auto persistent = persistentDomain_.find(key);
      value = persistentValueAfterRunChange(persistent == persistentDomain_.end() ? Value() : persistent->second, run,
                                            value);
    }
    storePersistentValue(key, std::move(value));
    // Not null here: either the argument entry holds the key, or the persistent domain does, since
    // a None value was turned away at the top.
    now = *effectiveValue(key);
  }
  (void)writePersistentDomain();
  // Called with neither lock held, so a callback may read or change these defaults. It is called
  // even when the save failed, because the value in memory has changed all the same.
  if (old != now) observers_.didChangeValueForKey(key, old, now);
}

void UserDefaults::removeObjectForKey(std::string_view key) {
  Value old;
  Value now;
  {
    std::lock_guard guard(mutex_);
    if (const Value* effective = effectiveValue(key)) old = *effective;
    // Left in place, the argument would go on hiding the removal. A registered default may show
    // through afterwards, in which case observers get that as the new value.
    if (auto argument = argumentDomain_.find(key); argument != argumentDomain_.end()) argumentDomain_.erase(argument);
    storePersistentValue(key, Value());
    if (const Value* effective = effectiveValue(key)) now = *effective;
  }
  (void)writePersistentDomain();
  if (old != now) observers_.didChangeValueForKey(key, old, now);
}

// Edits a value in one locked step, so no other change can come between reading and storing it.
// The callback runs with mutex_ held and may run twice, so it must not change these defaults
// itself, and its result should depend on its parameters alone.
void UserDefaults::modifyObject(std::string_view key,
                                const std::function<Value(Value value, const Value& arguments)>& change) {
  Value old;
  Value now;
  {
    std::lock_guard guard(mutex_);
    const auto persistent = persistentDomain_.find(key);
    const auto argument = argumentDomain_.find(key);
    const Value none;
    const Value& run = argument == argumentDomain_.end() ? none : argument->second;
    // The first call works on the saved value, with the run's value beside it, or None when the
    // command line did not set the key. A None result removes the key from the persistent domain.
    Value changed = change(persistent == persistentDomain_.end() ? Value() : persistent->second, run);
    if (!changed.isNone() && !isWritable(changed, key)) return;
    if (const Value* effective = effectiveValue(key)) old = *effective;
    if (argument != argumentDomain_.end()) {
      // The second call applies the same edit to the run's value, so that the process sees the
      // change too. This result goes into the argument domain, not into the file.
      Value runChanged = change(argument->second, argument->second);
      if (runChanged.isNone()) {
        argumentDomain_.erase(argument);
      } else {
        argument->second = std::move(runChanged);
      }
    }
    storePersistentValue(key, std::move(changed));
    if (const Value* effective = effectiveValue(key)) now = *effective;
  }
  (void)writePersistentDomain();
  if (old != now) observers_.didChangeValueForKey(key, old, now);
}

bool UserDefaults::isWritable(const Value& value, std::string_view key) const {
  // Checked under its key in a dictionary, the form in which it will stand in the file.
  const Status writable = checkPropertyListWritable(Value(Dictionary{{std::string(key), value}}));
  if (writable.ok()) return true;
  reportDiagnostic(DiagnosticLevel::Error, "UserDefaults '" + path_.string() + "': refused a value for '" +
                                               std::string(key) + "' that cannot be saved: " +
                                               writable.error().localizedDescription);
  return false;
}

void UserDefaults::storePersistentValue(std::string_view key, Value value) {
  // The caller holds mutex_. Only real changes are counted: storing an equal value or removing an
  // absent key leaves changeCount_ as it was, so no write follows from it.
  const auto stored = persistentDomain_.find(key);
  if (value.isNone()) {
    if (stored == persistentDomain_.end()) return;
    persistentDomain_.erase(stored);
  } else if (stored == persistentDomain_.end() || stored->second != value) {
    persistentDomain_.insert_or_assign(std::string(key), std::move(value));
  } else {
    return;
  }
  ++changeCount_;
}

// Registered values are not part of the file, so changeCount_ stays and nothing is written. A None
// value withdraws a default. Observers hear only of keys whose effective value changed: a new
// default hidden by a saved value is not announced.
void UserDefaults::registerDefaults(const Dictionary& defaults) {
  struct Change {
    std::string key;
    Value old;
    Value now;
  };
  std::vector<Change> changes;
  {
    std::lock_guard guard(mutex_);
    for (const auto& [key, value] : defaults) {
      Change change{key, {}, {}};
      if (const Value* effective = effectiveValue(key)) change.old = *effective;
      if (value.isNone()) {
        registeredDomain_.erase(key);
      } else {
        registeredDomain_.insert_or_assign(key, value);
      }
      if (const Value* effective = effectiveValue(key)) change.now = *effective;
      if (change.old != change.now) changes.push_back(std::move(change));
    }
  }
  for (const Change& change : changes) observers_.didChangeValueForKey(change.key, change.old, change.now);
}

Status UserDefaults::synchronize() { return writePersistentDomain(); }

Status UserDefaults::writePersistentDomain() {
  if (path_.empty()) return Status::success();
  Status status;
  std::optional<std::pair<DiagnosticLevel, std::string>> report;
  {
    // Held for the whole save, so two saves cannot overlap, and taken before mutex_. That one is
    // held only for short steps, so reads go on while the disk is busy.
    std::lock_guard writing(writeMutex_);
    Dictionary snapshot;
    std::uint64_t changeCount = 0;
    {
      std::lock_guard guard(mutex_);
      if (writeRefusal_) return *writeRefusal_;
      // A thread that waited for writeMutex_ may find its change already saved with the snapshot
      // of the thread before it.
      if (changeCount_ == savedChangeCount_) return Status::success();
      snapshot = persistentDomain_;
      changeCount = changeCount_;
    }

    std::error_code folderError;
    std::filesystem::create_directories(path_.parent_path(), folderError);
    if (folderError) {
      status = Error(kFileErrorDomain, FileErrorCode::CreateFolderFailed,
                     "Could not create the folder " + path_.parent_path().string() + ": " + folderError.message());
    } else {
      // Values read from an older file may be ones the writer refuses: they
      // are left out of the file, the other keys are saved.
      std::string leftOut;
      if (!checkPropertyListWritable(Value(snapshot)).ok()) {
        const std::vector<std::string> removed = removeUnwritableValues(snapshot);
        std::lock_guard guard(mutex_);
        for (const std::string& key : removed) {
          persistentDomain_.erase(key);
          leftOut += (leftOut.empty() ? "'" : ", '") + key + "'";
        }
      }
      status = writePropertyListFile(path_, Value(std::move(snapshot)));
      if (status.ok() && !leftOut.empty()) {
        report.emplace(DiagnosticLevel::Error, "UserDefaults '" + path_.string() + "': saved without " + leftOut +
                                                   ", whose values cannot be saved");
      }
    }

    if (status.ok()) {
      std::lock_guard guard(mutex_);
      // Records the count that belongs to the snapshot, not the current one. If the snapshot was
      // taken at 7 and a change during the write made it 8, the next save still sees a difference
      // and writes. After a failure the old count stays, so the next save tries again.
      savedChangeCount_ = changeCount;
    }
    if (!status.ok()) {
      report.emplace(DiagnosticLevel::Error,
                     "UserDefaults '" + path_.string() + "': could not save settings: " + status.error().describe());
    } else if (lastWriteFailed_) {
      report.emplace(DiagnosticLevel::Info, "UserDefaults '" + path_.string() + "': saving works again");
    }
    // Remembered so that the first success after a failure is reported once, and later ones not at
    // all.
    lastWriteFailed_ = !status.ok();
  }
  // Outside the lock: the diagnostic handler may itself use these defaults.
  if (report) reportDiagnostic(report->first, report->second);
  return status;
}

Dictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard guard(mutex_);
  // Laid down from the lowest precedence to the highest, each overwriting the one before, so every
  // key agrees with effectiveValue().
  Dictionary merged = registeredDomain_;
  for (const auto& [key, value] : persistentDomain_) merged.insert_or_assign(key, value);
  for (const auto& [key, value] : argumentDomain_) merged.insert_or_assign(key, value);
  return merged;
}

ObservationToken UserDefaults::observeKey(std::string key, KeyCallback callback) {
  return observers_.observeKey(std::move(key), std::move(callback));
}

// Code that keeps something taken from standard() can compare this count to notice that an
// override began or ended.
std::uint64_t UserDefaults::standardGeneration() { return standardGenerationCount.load(std::memory_order_acquire); }

// The defaults passed in must outlive this object, because only their address is stored.
ScopedStandardUserDefaultsOverride::ScopedStandardUserDefaultsOverride(UserDefaults& defaults)
    : previous_(standardOverride.exchange(&defaults, std::memory_order_acq_rel)) {
  standardGenerationCount.fetch_add(1, std::memory_order_acq_rel);
}

ScopedStandardUserDefaultsOverride::~ScopedStandardUserDefaultsOverride() {
  // Puts back what was in force at construction, so nested overrides must end in the reverse order
  // of their start. The pointer is stored before the count goes up: a thread that sees the new
  // count also sees this change of pointer.
  standardOverride.store(previous_, std::memory_order_release);
  standardGenerationCount.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace platform
