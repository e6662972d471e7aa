#pragma once
// The shader library: GLSL 330 functions found by name, as the engine's shader
// choices name them. A function is one stage; a pipeline links a vertex and
// a fragment function. Immutable once made; any thread.

#include <map>
#include <memory>
#include <string>

namespace platform::gpu {

class Function {
 public:
  enum class Stage { Vertex, Fragment };
  Function(std::string name, Stage stage, std::string source)
      : name_(std::move(name)), stage_(stage), source_(std::move(source)) {}
  const std::string& name() const { return name_; }
  Stage stage() const { return stage_; }
  // The whole stage: prelude and body.
  const std::string& source() const { return source_; }

 private:
  std::string name_;
  Stage stage_;
  std::string source_;
};

class Library {
 public:
  // Every function the engine and the graphics items draw with.
  static std::shared_ptr<const Library> builtIn();

  // nullptr when the library has no function of that name.
  std::shared_ptr<const Function> functionWithName(const std::string& name) const;
  const std::map<std::string, std::shared_ptr<const Function>>& functions() const { return functions_; }

 private:
  std::map<std::string, std::shared_ptr<const Function>> functions_;
};

}  // namespace platform::gpu
