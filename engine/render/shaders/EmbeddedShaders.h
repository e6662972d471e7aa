#pragma once
// The GLSL files of this folder, as the build embedded them (by file stem).
// Internal to the shader library.

#include <string_view>
#include <vector>

namespace engine::render::detail {

struct EmbeddedShaderFile {
  std::string_view name;
  std::string_view text;
};

const std::vector<EmbeddedShaderFile>& embeddedShaderFiles();

}  // namespace engine::render::detail
