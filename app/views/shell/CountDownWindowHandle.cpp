/*
 * Ties a countdown controller to its Qt window and offers a factory that makes such pairs for the
 * application. The window is built on the controller, which then gets it back as its view;
 * teardown undoes this in reverse.
 */
#include "app/views/shell/CountDownWindowHandle.h"

#include <QMenuBar>

#include "app/views/shell/ApplicationMenus.h"

namespace app::views {

CountDownWindowHandle::CountDownWindowHandle(countdown::CountDownWindowController::Services services,
                                             const std::optional<platform::Dictionary>& record)
    : controller_(std::move(services), record), window_(std::make_unique<CountDownWindow>(controller_)) {
  // The view is attached before awakeFromNib, so the controller already has it during that call.
  controller_.setView(window_.get());
  controller_.awakeFromNib();
}

CountDownWindowHandle::~CountDownWindowHandle() {
  // Detached first, so the controller does not hold a pointer to a destroyed window.
  controller_.setView(nullptr);
  window_.reset();
}

std::function<std::shared_ptr<CountDownWindowController>(const std::optional<platform::Dictionary>&)>
makeCountDownFactory(std::function<ApplicationDelegate*()> delegate) {
  return [delegate = std::move(delegate)](
             const std::optional<platform::Dictionary>& record) -> std::shared_ptr<CountDownWindowController> {
    // Asked on each call rather than once, so the factory can be made before the delegate exists;
    // without one it returns null.
    ApplicationDelegate* current = delegate();
    if (!current) return nullptr;
    countdown::CountDownWindowController::Services services{
        current->defaults(), platform::NotificationCenter::defaultCenter(),
        [current] { return current->dataSource(); }, [current] { return current->applicationWillTerminate(); }};
    auto handle = std::make_shared<CountDownWindowHandle>(std::move(services), record);
    // The window carries the application's menus, so their shortcuts work while it has the focus.
    ApplicationMenus::populate(*handle->window().menuBar(), *current, MenuOwner{&handle->window(), nullptr, {}, {}});
    return handle;
  };
}

}  // namespace app::views
