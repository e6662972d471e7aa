/*
 * Builds the preferences window together with the node source and controller it works on, and the
 * factory through which the delegate obtains it. The factory collects the delegate's services,
 * hands them to the handle and then fills the window's menu bar. The Triggers pane is made later,
 * when the window first asks for its view, and is kept for later requests.
 */
#include "app/views/shell/PreferencesWindowHandle.h"

#include <QMenuBar>

#include "app/views/common/ScreenFit.h"
#include "app/views/shell/ApplicationMenus.h"
#include "control/gpi/CVNTrelvaneController.h"

namespace app::views {

PreferencesWindowHandle::PreferencesWindowHandle(preferences::PreferencesWindowController::Services services,
                                                 std::unique_ptr<preferences::PreferencesNodeSource> nodeSource,
                                                 TriggersPaneFactory makeTriggersPane)
    : nodeSource_(std::move(nodeSource)), makeTriggersPane_(std::move(makeTriggersPane)) {
  controller_ = std::make_unique<preferences::PreferencesWindowController>(services);
  // The window calls this whenever it needs the pane's view. The first call makes the controller
  // and later calls reuse it; with no factory, or one that returns null, the answer is nullptr.
  // The callback captures this, so the handle must stay at its address while the window lives.
  window_ = std::make_unique<PreferencesWindow>(*controller_, [this]() -> QWidget* {
    if (!triggersPane_ && makeTriggersPane_) triggersPane_ = makeTriggersPane_();
    return triggersPane_ ? triggersPane_->view() : nullptr;
  });
  window_->windowDidLoad();
  keepOnScreen(*window_);
}

// The window holds the Triggers pane's view as a child: it goes before the
// pane's controller.
PreferencesWindowHandle::~PreferencesWindowHandle() { window_.reset(); }

void PreferencesWindowHandle::showWindow() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}

std::function<std::shared_ptr<WindowController>()> makePreferencesFactory(
    std::function<ApplicationDelegate*()> delegate) {
  // The delegate is looked up when the factory runs, not when it is made, so the factory can be
  // set up before a delegate exists.
  return [delegate = std::move(delegate)]() -> std::shared_ptr<WindowController> {
    ApplicationDelegate* current = delegate();
    if (!current) return nullptr;
    auto nodeSource = std::make_unique<preferences::DataSourcePreferencesNodeSource>(current->dataSource());
    // The services are given *nodeSource before its unique_ptr moves into the handle. The move
    // passes on ownership only; the object keeps its address.
    preferences::PreferencesWindowController::Services services{
        current->defaults(), platform::NotificationCenter::defaultCenter(), *nodeSource,
        [] {
          std::vector<std::string> serials;
          for (const auto& box : control::CVNTrelvaneController::sharedController().devices()) {
            serials.push_back(box->serialNumber());
          }
          return serials;
        },
        preferences::MetadataTables::fromMainBundle()};
    auto handle = std::make_shared<PreferencesWindowHandle>(
        std::move(services), std::move(nodeSource), [current] {
          return std::make_unique<control::ExternalMixerPreferencesViewController>(
              current->defaults(), control::ExternalMixerSwitchers::of(current->atemDeviceController(),
                                                                       current->triCasterController()));
        });
    // The window carries the application's menus, so their shortcuts work while it has the focus.
    ApplicationMenus::populate(*handle->window().menuBar(), *current, MenuOwner{&handle->window(), nullptr, {}, {}});
    return handle;
  };
}

}  // namespace app::views
