#pragma once
// The command lines of the graphics scripting channel and their answers.
// One UTF-8 line per command: "play", "pause", "stop", "close", "cc-on",
// "cc-off" or "new-item" with a project's unique ID, or "list". Answers end
// with a newline: "OK", "DISABLED" (scripting is switched off), "ERROR
// <text>", or for "list" one "<ID> <display name>" line per project and an
// empty line. Only the target's handlers are called: nothing is evaluated.
// Runs wherever the target's handlers may run (the main queue).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace graphics::projects {

enum class ProjectScriptCommand { Play, Pause, Stop, Close, ClosedCaptionsOn, ClosedCaptionsOff, NewItem };

enum class ProjectScriptResult { Done, Disabled, UnknownProject };

// What the channel drives: the open projects and their handlers.
class GraphicsScriptingTarget {
 public:
  // Unique ID and display name of each open project.
  virtual std::vector<std::pair<std::string, std::string>> scriptableProjects() const = 0;
  virtual ProjectScriptResult runProjectScriptCommand(ProjectScriptCommand command, const std::string& uniqueID) = 0;

 protected:
  ~GraphicsScriptingTarget() = default;
};

// The answer to one line, without its line end.
std::string answerScriptingLine(std::string_view line, GraphicsScriptingTarget& target);

}  // namespace graphics::projects
