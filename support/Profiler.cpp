/*
 * Keeps the customer's answers about a problem and collects machine data by running lsblk,
 * journalctl and zip through the CommandRunner. Each collecting method builds a Command,
 * runCommand() logs and starts it, and the completion tells the delegate how it went. occuredDate
 * steers both the journal export and the window of log files, so it has to be set before either is
 * used. A completion may arrive after the Profiler is gone, so it tests lifetime_ before touching
 * a member.
 */
#include "support/Profiler.h"

#include <unistd.h>

#include <ctime>

#include "platform/files/Files.h"
#include "support/SupportLog.h"
#include "support/SystemProfile.h"

namespace support {

namespace {
constexpr std::chrono::seconds kOneDay{86400};

std::string formatLocal(Profiler::Date date, const char* pattern) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm local{};
  localtime_r(&seconds, &local);
  // strftime leaves the buffer unspecified when the text does not fit; the longest pattern used
  // here gives 19 characters.
  char text[64];
  std::strftime(text, sizeof text, pattern, &local);
  return text;
}
}  // namespace

Profiler::Profiler(ProfilerDelegate_Protocol* delegate, std::shared_ptr<CommandRunner> runner, SupportSources sources)
    : delegate_(delegate), runner_(std::move(runner)), sources_(std::move(sources)) {
  // The delegate is called during construction, so it must already be able to answer. A missing
  // key leaves its member empty.
  platform::Dictionary info = delegate_->applicationInfo();
  if (auto it = info.find("bundleName"); it != info.end()) applicationName_ = it->second.stringOr("");
  if (auto it = info.find("bundleVersion"); it != info.end()) version_ = it->second.stringOr("");
}

std::string Profiler::makeStringComplientForJsonFormat(std::string text) {
  std::string result;
  result.reserve(text.size());
  // Replaces or drops characters instead of escaping them, so the text gets no longer: C:\logs "a"
  // becomes C:logs 'a'.
  for (char c : text) {
    if (c == '"') result += '\'';
    else if (c == '\\') continue;
    else if (c == '\t' || c == '\n') result += ' ';
    else result += c;
  }
  return result;
}

bool Profiler::dateIsBetween(Date date, Date start, Date end) { return start <= date && date <= end; }

std::optional<std::string> Profiler::stringBetween(std::string_view start, std::string_view text, char endChar) {
  std::size_t found = text.find(start);
  if (found == std::string_view::npos) return std::nullopt;
  std::string result;
  // Without endChar the rest of the text is returned: "id=" and ';' give "42" for both "id=42;x"
  // and "id=42". The bound of 100000 is an index into text, not a length of the result.
  for (std::size_t i = found + start.size(); i < text.size() && i <= 100000 && text[i] != endChar; ++i)
    result += text[i];
  return result;
}

void Profiler::setEmail(std::string v) {
  std::erase(v, ' ');
  email_ = std::move(v);
}

std::pair<Profiler::Date, Profiler::Date> Profiler::systemLogWindow() const {
  std::time_t dayBefore = std::chrono::system_clock::to_time_t(occuredDate - kOneDay);
  std::tm local{};
  localtime_r(&dayBefore, &local);
  // Going back a day and then clearing the time gives local midnight: a problem on Wednesday at
  // 15:00 yields Tuesday 00:00 to Thursday 15:00. With tm_isdst at -1, mktime works out daylight
  // saving for that midnight itself.
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return {std::chrono::system_clock::from_time_t(std::mktime(&local)), occuredDate + kOneDay};
}

void Profiler::showErrorRetrievingFilesAlert() {
  if (showAlert_) showAlert_();
  // The warning becomes part of the customer's own description, and a further call appends it
  // again.
  problemDescription_ = problemDescription() +
                        "\n\n* WARNING * Logs submitted without admin privileges, some logs may be missing.";
}

void Profiler::getDeviceModelName() {
  deviceModelName = SystemProfile::modelName(sources_);
  if (delegate_->respondsTo("deviceModelNameRetrieved")) delegate_->deviceModelNameRetrieved();
}

void Profiler::runCommand(Command command, CommandRunner::Completion completion) {
  std::string line;
  for (const std::string& argument : command.argv) line += (line.empty() ? "" : " ") + argument;
  logInfo("Contact Corvane Support: Profiler: run command: " + line);
  runner_->run(std::move(command), std::move(completion));
}

void Profiler::gatherXmlSystemProfileThread() {
  Command lsblk;
  lsblk.argv = {"lsblk", "--json"};
  lsblk.timeLimit = std::chrono::seconds(30);
  runCommand(std::move(lsblk), [this, alive = std::weak_ptr<int>(lifetime_)](CommandResult result) {
    if (alive.expired()) return;
    // A failed or timed-out lsblk still produces a profile, gathered with empty text in its place,
    // and the delegate is told either way.
    xmlSystemProfile_ = SystemProfile::gather(sources_, result.succeeded() ? result.output : std::string());
    if (delegate_->respondsTo("systemProfileRetrieved")) delegate_->systemProfileRetrieved();
  });
}

void Profiler::collectLogsToPath(const std::filesystem::path& folder) {
  logInfo("Contact Corvane Support: Profiler: collectLogsToPath");
  Date start = occuredDate - kOneDay;
  Command command;
  // pkexec is put in front only when this user cannot list and enter the journal folder, so others
  // see no password prompt.
  bool readable = ::access(sources_.systemJournalFolder.c_str(), R_OK | X_OK) == 0;
  if (!readable) command.argv.push_back("pkexec");
  command.argv.insert(command.argv.end(), {"journalctl", "--no-pager", "--since",
                                           formatLocal(start, "%Y-%m-%d %H:%M:%S"), "--output=short-iso-precise"});
  // The runner creates this file in our own process, so it belongs to the user even when
  // journalctl runs under pkexec. The runner refuses an existing file, so a second export of the
  // same day into the same folder ends in retrieveLogsFailed.
  command.outputFile = folder / ("SystemLogs_" + formatLocal(start, "%Y-%m-%d") + ".log");
  runCommand(std::move(command), [this, readable, alive = std::weak_ptr<int>(lifetime_)](CommandResult result) {
    if (alive.expired()) return;
    if (result.succeeded()) {
      logInfo("Contact Corvane Support: Profiler: logsCollected");
      delegate_->logsCollected();
      return;
    }
    std::string description = result.launchError;
    // pkexec exits with 126 when the user dismisses the password dialog. Without pkexec the number
    // has no such meaning, hence the test of readable.
    if (!readable && result.exitStatus == 126) description = "The administrator password is required to do this.";
    else if (result.timedOut) description = "The log collection took too long.";
    if (!description.empty()) logInfo("Contact Corvane Support: Log Collect: Error: " + description);
    delegate_->retrieveLogsFailed();
  });
}

void Profiler::zipFolder(const std::filesystem::path& folder, bool large) {
  std::string name = folder.filename().string();
  Command command;
  // Running in the parent with a relative path makes the archive's entries start at the folder's
  // name. The folder must not end in a slash, or its filename would be empty.
  command.argv = {"zip", "-r", "-X", name + ".zip", "./" + name};
  command.workingFolder = folder.parent_path();
  // The result is ignored: the delegate hears that zipping ended, not that it worked.
  runCommand(std::move(command), [this, large, alive = std::weak_ptr<int>(lifetime_)](CommandResult) {
    if (alive.expired()) return;
    const char* operation = large ? "largeFolderZipped" : "supportFolderZipped";
    if (!delegate_->respondsTo(operation)) return;
    if (large) delegate_->largeFolderZipped();
    else delegate_->supportFolderZipped();
  });
}

}  // namespace support
