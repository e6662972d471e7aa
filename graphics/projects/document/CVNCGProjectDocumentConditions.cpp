// The project's start and stop conditions. Until items offer conditions
// the project has only the none condition: it never waits and never
// restarts by itself, and writes no condition element.
#include "graphics/projects/document/CVNCGProjectDocument.h"

namespace graphics::projects {

bool CVNCGProjectDocument::selectedStartConditionIsNone() const { return true; }

bool CVNCGProjectDocument::startConditionIsMetForRestart() const { return false; }

void CVNCGProjectDocument::writeConditionElements(pugi::xml_node) const {}

std::optional<platform::Error> CVNCGProjectDocument::readConditionElements(const pugi::xml_node&) {
  return std::nullopt;
}

}  // namespace graphics::projects
