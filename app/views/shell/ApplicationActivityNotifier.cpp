/*
 * Keeps the last application state Qt reported and serves it in two ways: a change into or out of
 * the active state is posted as a notification, and a registered provider reads the state whenever
 * it is asked.
 */
#include "app/views/shell/ApplicationActivityNotifier.h"

#include <QGuiApplication>

#include "platform/application/ApplicationActivity.h"
#include "platform/notifications/NotificationCenter.h"
#include "telemetry/core/Utility/DRTLUtility.h"

namespace app::views {

ApplicationActivityNotifier::ApplicationActivityNotifier(QObject* parent)
    : QObject(parent), state_(QGuiApplication::applicationState()) {
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          &ApplicationActivityNotifier::applicationStateChanged);
  // The provider captures this, so the destructor has to take it back.
  telemetry::core::DRTLUtility::setApplicationHiddenProvider(
      [this] { return state_ == Qt::ApplicationHidden || state_ == Qt::ApplicationSuspended; });
}

ApplicationActivityNotifier::~ApplicationActivityNotifier() {
  telemetry::core::DRTLUtility::setApplicationHiddenProvider(nullptr);
}

void ApplicationActivityNotifier::applicationStateChanged(Qt::ApplicationState state) {
  const bool wasActive = state_ == Qt::ApplicationActive;
  state_ = state;
  const bool isActive = state == Qt::ApplicationActive;
  // Inactive to hidden posts nothing, but state_ is already updated, so the provider answers for
  // the new state.
  if (wasActive == isActive) return;
  platform::NotificationCenter::defaultCenter().post(
      isActive ? platform::kApplicationWillBecomeActiveNotification : platform::kApplicationDidResignActiveNotification);
}

}  // namespace app::views
