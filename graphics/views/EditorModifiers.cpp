/*
 * Translates the keys Qt reports into the document's mask bits, testing each separately so they
 * combine; keys other than these three are dropped.
 */
#include "graphics/views/EditorModifiers.h"

namespace graphics::views {

projects::EditorModifierFlags editorModifierFlags(Qt::KeyboardModifiers modifiers) {
  projects::EditorModifierFlags flags = 0;
  if (modifiers.testFlag(Qt::ControlModifier)) flags |= projects::kCommandKeyMask;
  if (modifiers.testFlag(Qt::AltModifier)) flags |= projects::kOptionKeyMask;
  if (modifiers.testFlag(Qt::ShiftModifier)) flags |= projects::kShiftKeyMask;
  return flags;
}

}  // namespace graphics::views
