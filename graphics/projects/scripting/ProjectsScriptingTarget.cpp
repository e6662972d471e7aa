/*
 * Maps scripting commands to member functions of the open project documents. Every request fetches
 * the project list afresh, so no document is kept between commands, and the bool a handler returns
 * becomes Done or Disabled.
 */
#include "graphics/projects/scripting/ProjectsScriptingTarget.h"

#include <array>

namespace graphics::projects {

namespace {

using Handler = bool (CVNCGProjectDocument::*)();

// By ProjectScriptCommand.
constexpr std::array<Handler, 7> kHandlers{
    &CVNCGProjectDocument::handlePlayScriptCommand,
    &CVNCGProjectDocument::handlePauseScriptCommand,
    &CVNCGProjectDocument::handleStopScriptCommand,
    &CVNCGProjectDocument::handleCloseScriptCommand,
    &CVNCGProjectDocument::handleEnableClosedCaptionProjectCommand,
    &CVNCGProjectDocument::handleDisableClosedCaptionProjectCommand,
    &CVNCGProjectDocument::handleNewItemScriptCommand,
};

}  // namespace

std::vector<std::pair<std::string, std::string>> ProjectsScriptingTarget::scriptableProjects() const {
  std::vector<std::pair<std::string, std::string>> list;
  for (const auto& project : projects_()) list.emplace_back(project->uniqueID(), project->displayName());
  return list;
}

ProjectScriptResult ProjectsScriptingTarget::runProjectScriptCommand(ProjectScriptCommand command,
                                                                     const std::string& uniqueID) {
  // Held through the call: closing the project takes it out of the list.
  std::shared_ptr<CVNCGProjectDocument> project;
  for (const auto& candidate : projects_()) {
    // The search runs to the end, so of several equal IDs the last one wins.
    if (candidate->uniqueID() == uniqueID) project = candidate;
  }
  if (!project) return ProjectScriptResult::UnknownProject;
  // The enum value is the table index: Pause is 1 and picks handlePauseScriptCommand. Reordering
  // the enum means reordering kHandlers; a value past the table makes at() throw.
  const bool accepted = ((*project).*kHandlers.at(static_cast<std::size_t>(command)))();
  return accepted ? ProjectScriptResult::Done : ProjectScriptResult::Disabled;
}

}  // namespace graphics::projects
