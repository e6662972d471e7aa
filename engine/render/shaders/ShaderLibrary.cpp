/*
 * Builds complete GLSL sources out of embedded text pieces and wraps each one as a named function.
 * A file whose stem ends in "Shader" becomes a function, while other stems are text that can be
 * put in front of a body. The joining happens on the first call to shaderLibrary(), and later
 * calls return the same library.
 */
#include "engine/render/shaders/ShaderLibrary.h"

#include <map>
#include <string>
#include <vector>

#include "engine/render/shaders/EmbeddedShaders.h"

namespace engine::render {
namespace {

using platform::gpu::Function;

// An unknown name gives an empty view rather than an error, so a misspelt part name just adds no
// text.
std::string_view fileText(std::string_view name) {
  for (const auto& file : detail::embeddedShaderFiles()) {
    if (file.name == name) return file.text;
  }
  return {};
}

// The functions whose body follows parts of their own after the prelude.
const std::map<std::string_view, std::vector<std::string_view>>& sharedParts() {
  // Parts are joined in the order listed, and GLSL wants a function declared before it is called,
  // so a part must follow whatever it uses.
  static const std::map<std::string_view, std::vector<std::string_view>> parts = {
      {"rgba2yuv8bits2DTextureFragmentShader", {"packedPair"}},
      {"rgba2yuv8bitsInterlace2DTextureFragmentShader", {"packedPair", "fieldRows"}},
      {"rgbaToV2102DTextureFragmentShader", {"v210Word"}},
      {"rgbaToV210Interlace2DTextureFragmentShader", {"v210Word", "fieldRows"}},
      {"interlace2DTextureFragmentShader", {"fieldRows"}},
  };
  return parts;
}

bool isFunctionFile(std::string_view name) { return name.ends_with("Shader"); }

}  // namespace

std::string_view fragmentPrelude() { return fileText("fragmentPrelude"); }

std::shared_ptr<const platform::gpu::Library> shaderLibrary() {
  static const std::shared_ptr<const platform::gpu::Library> library = [] {
    std::map<std::string, std::shared_ptr<const Function>> functions;
    for (const auto& file : detail::embeddedShaderFiles()) {
      if (!isFunctionFile(file.name)) continue;
      // The name alone decides the stage: "interlace2DTextureFragmentShader" lacks this ending, so
      // it gets the fragment prelude and stage.
      const bool vertex = file.name.ends_with("VertexShader");
      std::string source(fileText(vertex ? "vertexPrelude" : "fragmentPrelude"));
      if (const auto parts = sharedParts().find(file.name); parts != sharedParts().end()) {
        for (const std::string_view part : parts->second) source += fileText(part);
      }
      source += file.text;
      std::string name(file.name);
      functions[name] = std::make_shared<Function>(name, vertex ? Function::Stage::Vertex : Function::Stage::Fragment,
                                                   std::move(source));
    }
    return std::make_shared<const platform::gpu::Library>(std::move(functions));
  }();
  return library;
}

}  // namespace engine::render
