/*
 * Looks a shader function up by its exact name, sharing ownership of the result.
 */
#include "platform/gpu/Library.h"

namespace platform::gpu {

std::shared_ptr<const Function> Library::functionWithName(const std::string& name) const {
  const auto found = functions_.find(name);
  return found == functions_.end() ? nullptr : found->second;
}

}  // namespace platform::gpu
