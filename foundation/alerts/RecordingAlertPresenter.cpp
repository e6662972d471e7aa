/*
 * Stands in for a real presenter by storing what it is asked to show; one mutex covers the
 * recorded lists and the scripted answers.
 */
#include "foundation/alerts/RecordingAlertPresenter.h"

namespace foundation {

ModalResponse RecordingAlertPresenter::runAlert(const AlertRequest& request) {
  std::lock_guard guard(mutex_);
  // Recorded before an answer is chosen, so alerts that find the queue empty are listed too.
  alerts_.push_back(request);
  if (responses_.empty()) return kAlertFirstButtonReturn;
  const ModalResponse response = responses_.front();
  responses_.pop_front();
  return response;
}

void RecordingAlertPresenter::presentError(const platform::Error& error) {
  std::lock_guard guard(mutex_);
  errors_.push_back(error);
}

void RecordingAlertPresenter::queueResponse(ModalResponse response) {
  std::lock_guard guard(mutex_);
  responses_.push_back(response);
}

// Returns a copy made under the lock, which later alerts do not change.
std::vector<AlertRequest> RecordingAlertPresenter::alerts() const {
  std::lock_guard guard(mutex_);
  return alerts_;
}

std::vector<platform::Error> RecordingAlertPresenter::errors() const {
  std::lock_guard guard(mutex_);
  return errors_;
}

}  // namespace foundation
