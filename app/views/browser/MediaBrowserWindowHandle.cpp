/*
 * Builds the browser's controller and window as a pair and ties their lifetimes together. The
 * window takes a reference to the controller, so the controller is made first and given its view
 * afterwards. The factory postpones all this until it is called, when it looks up the collection
 * controller.
 */
#include "app/views/browser/MediaBrowserWindowHandle.h"

#include "app/views/browser/MediaBrowserWindow.h"

namespace app::views {

MediaBrowserWindowHandle::MediaBrowserWindowHandle(browser::MediaCollectionNodeController& collection,
                                                   platform::UserDefaults& defaults,
                                                   platform::NotificationCenter& center)
    : controller_(std::make_unique<browser::MediaBrowserWindowController>(collection, defaults, center)),
      window_(std::make_unique<MediaBrowserWindow>(*controller_, defaults)) {
  controller_->setView(window_.get(), &revealer_);
}

MediaBrowserWindowHandle::~MediaBrowserWindowHandle() {
  // The controller lets go of both pointers while their targets still exist. The window is then
  // destroyed before the controller it refers to.
  controller_->setView(nullptr, nullptr);
  window_.reset();
}

void MediaBrowserWindowHandle::showWindow() { controller_->showWindow(); }

std::function<std::shared_ptr<MediaBrowserWindowController>()> makeMediaBrowserFactory(
    std::function<browser::MediaCollectionNodeController*()> collection,
    std::function<void(MediaBrowserWindow& window)> decorate) {
  return [collection = std::move(collection),
          decorate = std::move(decorate)]() -> std::shared_ptr<MediaBrowserWindowController> {
    browser::MediaCollectionNodeController* trees = collection();
    // With no collection there is nothing to browse, and the caller gets a null pointer to test
    // for.
    if (!trees) return nullptr;
    auto handle = std::make_shared<MediaBrowserWindowHandle>(*trees, platform::UserDefaults::standard(),
                                                             platform::NotificationCenter::defaultCenter());
    // `decorate` defaults to an empty function, and calling that would throw.
    if (decorate) decorate(handle->window());
    return handle;
  };
}

}  // namespace app::views
