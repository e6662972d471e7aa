#pragma once
// The engine's shader library: the GLSL 330 functions the engine and the
// graphics items draw with, found by the names the engine's shader choices
// give them. Each function is one stage whose body follows the stage's prelude
// (vertex layout, parameter blocks, textures and colour helpers, in Y'CbCr by
// the matrix and range the parameter block names); the GLSL lives in this
// folder's .glsl files.
// Immutable once made; any thread.

#include <memory>
#include <string_view>

#include "platform/gpu/Library.h"

namespace engine::render {

std::shared_ptr<const platform::gpu::Library> shaderLibrary();

// What every fragment function starts with, for functions made at run time.
std::string_view fragmentPrelude();

}  // namespace engine::render
