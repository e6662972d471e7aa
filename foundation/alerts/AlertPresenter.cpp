/*
 * Holds one process-wide presenter behind a mutex. Installing swaps the pointer, reading copies
 * it, and the scoped form saves the current one and puts it back.
 */
#include "foundation/alerts/AlertPresenter.h"

#include <mutex>
#include <utility>

namespace foundation {
namespace {

std::mutex presenterMutex;
std::shared_ptr<AlertPresenter>& installedPresenter() {
  // Never destroyed: workers reach it during exit. Guarded by presenterMutex.
  static auto& slot = *new std::shared_ptr<AlertPresenter>;
  return slot;
}

}  // namespace

void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
  std::shared_ptr<AlertPresenter> replaced;  // released outside the lock
  std::lock_guard guard(presenterMutex);
  // Locals die in reverse order, so the guard unlocks before `replaced` runs a destructor that
  // might call back in here.
  replaced = std::exchange(installedPresenter(), std::move(presenter));
}

std::shared_ptr<AlertPresenter> currentAlertPresenter() {
  std::lock_guard guard(presenterMutex);
  // The copy keeps the presenter alive for the caller even if another thread replaces it.
  return installedPresenter();
}

ScopedAlertPresenter::ScopedAlertPresenter(std::shared_ptr<AlertPresenter> presenter)
    : previous_(currentAlertPresenter()) {
  setAlertPresenter(std::move(presenter));
}

// Nested scopes must end in reverse order, or an older presenter comes back.
ScopedAlertPresenter::~ScopedAlertPresenter() { setAlertPresenter(std::move(previous_)); }

}  // namespace foundation
