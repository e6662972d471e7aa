/*
 * Fills in the system-wide and per-user locations from which support data is collected on Linux.
 * Nothing here checks that a location exists, so code that reads one must cope with its absence.
 */
#include "support/SupportSources.h"

#include "platform/files/Files.h"
#include "platform/application/UserDefaults.h"

namespace support {

SupportSources SupportSources::fromEnvironment() {
  SupportSources sources;
  sources.applicationSupportFolder = "/usr/local/share/Corvane";
  sources.userPreferencesFolder = platform::userConfigurationFolder();
  sources.localPreferencesFolder = "/etc/xdg";
  sources.crashReportFolders = {platform::userApplicationSupportFolder() / "Corvane" / "CrashReporter",
                                "/var/crash"};
  sources.systemLogFolder = "/var/log";
  sources.systemJournalFolder = "/var/log/journal";
  sources.dmiFolder = "/sys/class/dmi/id";
  sources.osReleaseFile = "/etc/os-release";
  sources.cpuInfoFile = "/proc/cpuinfo";
  sources.memInfoFile = "/proc/meminfo";
  // Read once, so a later change of the preference shows only in a newly built SupportSources.
  sources.technicalLogFolder = platform::UserDefaults::standard().stringForKey("technicalLogFolderPath").value_or("");
  return sources;
}

}  // namespace support
