#pragma once
// The GLSL 330 sources of the library's functions. Each function is one
// shader stage whose body follows the stage's prelude (vertex layout,
// parameter blocks, textures and colour helpers).

#include <string_view>
#include <vector>

namespace platform::gpu::shaders {

enum class Stage { Vertex, Fragment };

struct ShaderFunction {
  std::string_view name;
  Stage stage;
  std::string_view body;
};

std::string_view vertexPrelude();
std::string_view fragmentPrelude();

// Pass-through, colour fill, field and conversion functions.
const std::vector<ShaderFunction>& drawingFunctions();
// The two-picture transitions and the preview's animation vertex function.
const std::vector<ShaderFunction>& transitionFunctions();

}  // namespace platform::gpu::shaders
