/*
 * Keeps one process-wide pointer behind a mutex; callers get their own reference, so a source
 * replaced by a later install lives until its last user lets go.
 */
#include "graphics/items/render/ItemShaderSource.h"

#include <mutex>

namespace graphics::items {

namespace {

std::mutex sourceMutex;
std::shared_ptr<const ItemShaderSource> installedSource;  // guarded by sourceMutex

}  // namespace

std::shared_ptr<const ItemShaderSource> itemShaderSource() {
  std::lock_guard guard(sourceMutex);
  return installedSource;
}

void installItemShaderSource(std::shared_ptr<const ItemShaderSource> source) {
  std::lock_guard guard(sourceMutex);
  installedSource = std::move(source);
}

}  // namespace graphics::items
