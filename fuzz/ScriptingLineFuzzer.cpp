// Lines of the graphics scripting channel: every line gets one answer of the
// documented forms, and a handler is called only for a project the target has.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "graphics/projects/scripting/GraphicsScriptingCommands.h"

namespace {

using namespace graphics::projects;

class Target : public GraphicsScriptingTarget {
 public:
  std::vector<std::pair<std::string, std::string>> scriptableProjects() const override {
    return {{"A1", "Lower third"}, {"B2", "Two\nlines"}};
  }
  ProjectScriptResult runProjectScriptCommand(ProjectScriptCommand, const std::string& uniqueID) override {
    if (uniqueID != "A1" && uniqueID != "B2") return ProjectScriptResult::UnknownProject;
    return off ? ProjectScriptResult::Disabled : ProjectScriptResult::Done;
  }
  bool off = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Target target;
  target.off = data[0] & 1;
  const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string answer = answerScriptingLine(line, target);
  const bool known = answer == "OK" || answer == "DISABLED" || answer.starts_with("ERROR ") || answer.ends_with("\n");
  if (!known) __builtin_trap();
  return 0;
}
