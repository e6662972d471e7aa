/*
 * Splits a command line at its first space into a verb and an argument and produces the answer
 * text. "list" is handled directly, while the other verbs are looked up in a table and passed to
 * the target, whose result selects the answer. Input is checked to be UTF-8 before anything else
 * looks at it.
 */
#include "graphics/projects/scripting/GraphicsScriptingCommands.h"

#include <array>

#include "platform/text/Utf8.h"

namespace graphics::projects {
namespace {

struct Verb {
  std::string_view name;
  ProjectScriptCommand command;
};

constexpr std::array<Verb, 7> kVerbs{{{"play", ProjectScriptCommand::Play},
                                      {"pause", ProjectScriptCommand::Pause},
                                      {"stop", ProjectScriptCommand::Stop},
                                      {"close", ProjectScriptCommand::Close},
                                      {"cc-on", ProjectScriptCommand::ClosedCaptionsOn},
                                      {"cc-off", ProjectScriptCommand::ClosedCaptionsOff},
                                      {"new-item", ProjectScriptCommand::NewItem}}};

bool isValidUtf8(std::string_view text) {
  for (std::size_t index = 0; index < text.size();) {
    const platform::Utf8Character character = platform::decodeUtf8(text, index);
    if (!character.wellFormed) return false;
    index += character.length;
  }
  return true;
}

// A display name on one line of the answer: control characters become spaces.
std::string oneLine(std::string text) {
  for (char& c : text) {
    // The cast matters where char is signed: the bytes of "é" (C3 A9) would be negative, count as
    // below 0x20 and turn into spaces.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

std::string projectList(const GraphicsScriptingTarget& target) {
  std::string answer;
  // Each project ends its own line, so the line end sent after the whole answer forms the closing
  // empty line.
  for (const auto& [uniqueID, name] : target.scriptableProjects()) answer += oneLine(uniqueID) + " " + oneLine(name) + "\n";
  return answer;
}

}  // namespace

std::string answerScriptingLine(std::string_view line, GraphicsScriptingTarget& target) {
  // Accepts clients that end lines with CR LF; a single CR is dropped.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!isValidUtf8(line)) return "ERROR the command is not UTF-8 text";
  const std::size_t space = line.find(' ');
  const std::string_view verb = line.substr(0, space);
  // Without a space, space + 1 would wrap to 0 and make the verb its own argument. "play abc"
  // gives "play" and "abc"; "play" gives an empty argument.
  const std::string_view argument = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  if (verb == "list") {
    if (!argument.empty()) return "ERROR list takes no argument";
    return projectList(target);
  }
  for (const Verb& known : kVerbs) {
    if (known.name != verb) continue;
    if (argument.empty()) return "ERROR " + std::string(verb) + " needs a project ID";
    // Two spaces after the verb also end here, because the argument then starts with a space.
    if (argument.find(' ') != std::string_view::npos) return "ERROR " + std::string(verb) + " takes one project ID";
    switch (target.runProjectScriptCommand(known.command, std::string(argument))) {
      case ProjectScriptResult::Done:
        return "OK";
      case ProjectScriptResult::Disabled:
        return "DISABLED";
      case ProjectScriptResult::UnknownProject:
        return "ERROR no open project has the ID " + oneLine(std::string(argument));
    }
  }
  // An empty line and a verb in capitals arrive here too, as names must match exactly.
  return "ERROR unknown command";
}

}  // namespace graphics::projects
