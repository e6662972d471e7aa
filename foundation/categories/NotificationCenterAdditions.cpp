/*
 * Brings a notification to the main thread by one of three routes: directly when already there,
 * queued without waiting, or queued with a bounded wait. The enqueue function adds a second stage,
 * since the main thread then puts the notification on a NotificationQueue.
 */
#include "foundation/categories/NotificationCenterAdditions.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"

namespace foundation {

bool postNotificationOnMainThread(platform::NotificationCenter& center, platform::Notification notification,
                                  PostWait wait) {
  // Must come before the waiting branch: a main thread that waited on its own queue would block
  // the very task it waits for.
  if (platform::isMainThread()) {
    center.post(notification);
    return true;
  }
  if (wait == PostWait::DontWait) return center.postOnMainThread(std::move(notification));
  // The caller blocks until the task has finished, so the centre and the
  // notification stay alive for it.
  return platform::DispatchQueue::main().sync([&center, &notification] { center.post(notification); },
                                              kMainThreadPostWaitLimit);
}

bool postNotificationOnMainThreadWithName(platform::NotificationCenter& center, std::string name,
                                          const void* sender, platform::Dictionary userInfo, PostWait wait) {
  platform::Notification notification;
  notification.name = std::move(name);
  // The pointer is stored as it is and not dereferenced here.
  notification.sender = sender;
  notification.userInfo = std::move(userInfo);
  return postNotificationOnMainThread(center, std::move(notification), wait);
}

bool enqueueNotificationOnMainThread(platform::NotificationQueue& queue, platform::Notification notification,
                                     platform::NotificationQueue::PostingStyle style, unsigned coalesceMask) {
  if (platform::isMainThread()) {
    queue.enqueue(std::move(notification), style, coalesceMask);
    return true;
  }
  // The task owns its notification because the caller does not wait for it. It does not capture
  // `queue`, so that object need not outlive the call.
  return platform::DispatchQueue::main().async([notification = std::move(notification), style, coalesceMask] {
    platform::NotificationQueue::defaultQueue().enqueue(notification, style, coalesceMask);
  });
}

}  // namespace foundation
