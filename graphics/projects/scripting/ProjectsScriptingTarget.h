#pragma once
// ProjectsScriptingTarget: the open projects as the scripting channel drives
// them. A command finds its project by unique ID and runs that project's
// own script handler; a handler that finds scripting switched off answers
// Disabled. Runs on the main queue, where the handlers run.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "graphics/projects/scripting/GraphicsScriptingCommands.h"

namespace graphics::projects {

class ProjectsScriptingTarget final : public GraphicsScriptingTarget {
 public:
  using ProjectList = std::vector<std::shared_ptr<CVNCGProjectDocument>>;
  // `projects` lists the open projects each time a command arrives.
  explicit ProjectsScriptingTarget(std::function<ProjectList()> projects) : projects_(std::move(projects)) {}

  std::vector<std::pair<std::string, std::string>> scriptableProjects() const override;
  ProjectScriptResult runProjectScriptCommand(ProjectScriptCommand command, const std::string& uniqueID) override;

 private:
  std::function<ProjectList()> projects_;
};

}  // namespace graphics::projects
