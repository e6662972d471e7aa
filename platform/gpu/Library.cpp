#include "platform/gpu/Library.h"

#include "platform/gpu/shaders/ShaderSources.h"

namespace platform::gpu {

std::shared_ptr<const Library> Library::builtIn() {
  static const std::shared_ptr<const Library> library = [] {
    auto made = std::make_shared<Library>();
    std::vector<shaders::ShaderFunction> all = shaders::drawingFunctions();
    all.insert(all.end(), shaders::transitionFunctions().begin(), shaders::transitionFunctions().end());
    for (const auto& function : all) {
      const bool vertex = function.stage == shaders::Stage::Vertex;
      std::string source(vertex ? shaders::vertexPrelude() : shaders::fragmentPrelude());
      source += function.body;
      made->functions_[std::string(function.name)] = std::make_shared<Function>(
          std::string(function.name), vertex ? Function::Stage::Vertex : Function::Stage::Fragment, std::move(source));
    }
    return made;
  }();
  return library;
}

std::shared_ptr<const Function> Library::functionWithName(const std::string& name) const {
  const auto found = functions_.find(name);
  return found == functions_.end() ? nullptr : found->second;
}

}  // namespace platform::gpu
