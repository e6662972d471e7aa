/*
 * Turns plain values into the strings and positions the window shows, and into the bundle folder's
 * name. The functions keep no state and share a few helpers: split cuts addresses and versions,
 * format renders numbers and dateText the folder's dates. Units are those in the parameter names;
 * nothing is converted on the way in.
 */
#include "support/window/SupportWindowTexts.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/text/DateFormatter.h"

namespace support::window {
namespace {

// Yields at least one part: an empty text gives one empty part, and "a..b" cut at '.' gives "a",
// "" and "b".
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts{""};
  for (char c : text) {
    if (c == separator) parts.emplace_back();
    else parts.back() += c;
  }
  return parts;
}

std::string format(const char* pattern, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

std::string dateText(const char* pattern, std::chrono::system_clock::time_point date) {
  // The fixed locale keeps the digits the same whatever the user's region; without a formatter the
  // text is empty.
  auto formatter = platform::DateFormatter::create(pattern, "en_US_POSIX");
  return formatter ? formatter->stringFromDate(date) : std::string();
}

}  // namespace

EmailCheck checkEmailAddress(const std::string& field) {
  EmailCheck check;
  for (char c : field)
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ') check.address += c;
  const std::vector<std::string> parts = split(check.address, '@');
  if (parts.size() == 2) {
    const std::vector<std::string> domain = split(parts[1], '.');
    check.invalid = !(domain.size() >= 2 && !domain[0].empty() && !domain[1].empty());
    check.labelRed = check.invalid;
  } else {
    check.invalid = !check.address.empty();
  }
  return check;
}

ContinueButtonRole continueButtonRole(ContinueRole role) {
  switch (role) {
    case ContinueRole::Next: return {"Continue", 97};
    case ContinueRole::SubmitNewTicket: return {"Submit New Ticket", 158};
    case ContinueRole::UpdateTicket: return {"Update Ticket", 127};
    case ContinueRole::CollectLogs: return {"Collect Logs\u2026", 125};
    case ContinueRole::Done: return {"Done", 97};
  }
  return {"Continue", 97};
}

// For UpdateTicket in a content 600 wide, 600 - 13 - 127 puts the continue button at 460 and the
// back button at 363.
ButtonPlaces buttonPlaces(int contentWidth, ContinueRole role) {
  const int continueX = contentWidth - 13 - continueButtonRole(role).width;
  return {continueX, continueX - 97};
}

std::string bundleFolderName(const std::optional<std::string>& userID,
                             std::chrono::system_clock::time_point occurred, const std::string& computerName,
                             const std::string& fourChar, std::chrono::system_clock::time_point now) {
  std::string computer;
  // unsigned char, because isalnum is undefined for negative values. "Lab-Mac 2" becomes
  // "LabMac2".
  for (unsigned char c : computerName)
    if (std::isalnum(c)) computer += static_cast<char>(c);
  std::string name = (userID ? *userID + "_" : std::string()) + dateText("yyMMdd-HHmm", occurred) + "_" + computer +
                     "_" + fourChar + "_" + dateText("yyMMdd-HHmmss", now);
  std::string result;
  // By now only the user id and the four-character code can still bring in these characters.
  for (char c : name)
    if (c != ' ' && c != '\'' && c != '|') result += c;
  return result;
}

// "10.15.7" gives 10 * 100 + 15 = 1015; parts after the second are ignored.
int osVersion(const std::string& versionString) {
  const std::vector<std::string> parts = split(versionString, '.');
  if (parts.size() < 2) return 0;
  return std::atoi(parts[0].c_str()) * 100 + std::atoi(parts[1].c_str());
}

// The total picks the precision for both numbers of progressText, so 0.25 of 0.5 reads "0.250 MB
// of 0.500 MB".
std::string megabytesText(double megabytes, double total) {
  return format(total < 1 ? "%.3f" : "%.0f", megabytes);
}

std::string progressText(double writtenMegabytes, double totalMegabytes) {
  return megabytesText(writtenMegabytes, totalMegabytes) + " MB of " + megabytesText(totalMegabytes, totalMegabytes) +
         " MB";
}

// Exactly 1000 still reads "(1000 KB/s)"; 1500 reads "(1.50 MB/s)".
std::string speedText(double kilobytesPerSecond) {
  if (kilobytesPerSecond > 1000) return "(" + format("%.2f", kilobytesPerSecond / 1000) + " MB/s)";
  return "(" + format("%.0f", kilobytesPerSecond) + " KB/s)";
}

// Fractions are cut, not rounded: 7199 seconds still reads "About 1 h".
std::string remainingText(double seconds) {
  const auto whole = [](double value) { return std::to_string(static_cast<long long>(value)); };
  if (seconds >= 86400) return "-  About " + whole(seconds / 86400) + " day(s) remaining";
  if (seconds >= 3600) return "-  About " + whole(seconds / 3600) + " h remaining";
  if (seconds >= 60) return "-  " + whole(seconds / 60) + " min remaining";
  return "-  " + whole(seconds) + " s remaining";
}

std::string durationText(double seconds) {
  // Zero, negative and NaN seconds give 00:00:00. Hours do not wrap at a day, so 90000 gives
  // 25:00:00.
  const long long total = seconds > 0 ? static_cast<long long>(seconds) : 0;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", static_cast<int>(total / 3600),
                static_cast<int>(total / 60 % 60), static_cast<int>(total % 60));
  return buffer;
}

TicketDescription ticketDescription(const std::string& description, const std::optional<std::string>& downloadLink,
                                    const std::optional<std::string>& errorText) {
  // The link wins when both a link and an error text are given.
  if (downloadLink) {
    // Without a slash find_last_of gives npos, and npos + 1 is 0, so the whole link becomes the
    // name.
    const std::string name = downloadLink->substr(downloadLink->find_last_of('/') + 1);
    return {description + "<br><br>---------<br>Attachments:<br> <a href='" + *downloadLink + "'>" + name + "</a>",
            false};
  }
  if (errorText)
    return {description + "<br><br>---------<br>Attachments:<br>The upload of the file(s) threw an error : " +
                *errorText,
            true};
  return {description, false};
}

std::string withoutZipExtension(const std::string& path) {
  constexpr std::string_view kZip = ".zip";
  // The size test comes first because the subtraction is unsigned and would wrap for a shorter
  // path. One lower-case ".zip" goes: "a.zip.zip" becomes "a.zip".
  if (path.size() >= kZip.size() && path.compare(path.size() - kZip.size(), kZip.size(), kZip) == 0)
    return path.substr(0, path.size() - kZip.size());
  return path;
}

}  // namespace support::window
