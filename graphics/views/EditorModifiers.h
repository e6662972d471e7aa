#pragma once
// The keys held with an editor action, as the project document reads them:
// Ctrl for Command, Alt for Option, Shift for Shift.

#include <Qt>

#include "graphics/projects/document/EditorModifierFlags.h"

namespace graphics::views {

projects::EditorModifierFlags editorModifierFlags(Qt::KeyboardModifiers modifiers);

}  // namespace graphics::views
