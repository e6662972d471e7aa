#pragma once
// A shader library: GLSL 330 functions found by name. A function is one
// stage; a pipeline links a vertex and a fragment function. What the functions
// are is their owner's (the engine's render folder has its own). Immutable
// once made; any thread.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform::gpu {

class Function {
 public:
  enum class Stage { Vertex, Fragment };
  Function(std::string name, Stage stage, std::string source)
      : name_(std::move(name)), stage_(stage), source_(std::move(source)),
        sourceHash_(std::hash<std::string>{}(source_)) {}
  const std::string& name() const { return name_; }
  Stage stage() const { return stage_; }
  // The whole stage: prelude and body.
  const std::string& source() const { return source_; }
  std::size_t sourceHash() const { return sourceHash_; }

 private:
  std::string name_;
  Stage stage_;
  std::string source_;
  std::size_t sourceHash_;
};

class Library {
 public:
  explicit Library(std::map<std::string, std::shared_ptr<const Function>> functions)
      : functions_(std::move(functions)) {}

  // nullptr when the library has no function of that name.
  std::shared_ptr<const Function> functionWithName(const std::string& name) const;
  const std::map<std::string, std::shared_ptr<const Function>>& functions() const { return functions_; }

 private:
  std::map<std::string, std::shared_ptr<const Function>> functions_;
};

}  // namespace platform::gpu
