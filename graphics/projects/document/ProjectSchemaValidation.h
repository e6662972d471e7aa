#pragma once
// Checks a project file against one of our project-file schemas with
// libxml2. Reading a project never stops on the answer: an older program
// may meet elements a newer one wrote, and the project is still shown.
//
// Parsed schemas are kept per path for the life of the process. The
// document's text is parsed without network access, without entity
// substitution and without external DTDs. Any thread.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace graphics::projects {

// The schema resource for a file's xsdVersion attribute: "CGProject_2_5" for
// "2.5", "CGProject_1_5" when the attribute is missing.
std::string projectSchemaResourceName(std::string_view xsdVersion);

// None when the text is valid; else the validator's description (the first
// errors, one per line).
std::optional<std::string> validateProjectXML(std::string_view xml, const std::filesystem::path& schemaPath);

// The same check run on a global queue while the caller goes on reading the
// project; answer() waits for it, at most kSchemaCheckWaitLimit on
// platform::Clock (past that the check is reported as unfinished and its
// answer dropped). The check shares the text rather than copying it.
inline constexpr std::chrono::seconds kSchemaCheckWaitLimit{30};

class ProjectSchemaCheck {
 public:
  static std::shared_ptr<ProjectSchemaCheck> start(std::shared_ptr<const std::string> xml,
                                                   std::filesystem::path schemaPath);
  // As validateProjectXML answers.
  std::optional<std::string> answer();

 private:
  void finish(std::optional<std::string> failure);

  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;                     // guarded by mutex_
  std::optional<std::string> failure_;    // guarded by mutex_
};

}  // namespace graphics::projects
