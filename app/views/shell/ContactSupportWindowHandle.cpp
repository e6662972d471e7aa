/*
 * Gathers what the Contact Support window needs from the settings and the machine, then builds the
 * controller from it and the Qt window over the controller. The help desk and the upload are
 * passed as factories, which the controller can call with itself as the delegate.
 */
#include "app/views/shell/ContactSupportWindowHandle.h"

#include <unistd.h>

#include <QMenuBar>
#include <QStandardPaths>

#include "app/views/shell/ApplicationMenus.h"

#include "app/views/common/ScreenFit.h"
#include "platform/application/Keychain.h"
#include "platform/application/UserDefaults.h"
#include "support/ProcessCommandRunner.h"
#include "support/SupportConfiguration.h"
#include "support/window/SupportCollaboratorAdapters.h"

namespace app::views {
namespace {

// Gives an empty string on failure. One byte less than the zeroed buffer is offered, so even a
// name cut at 255 characters stays terminated.
std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// Reads the settings once, when the handle is built; a later change does not reach the
// configurations copied here.
support::window::ContactSupportServices makeServices() {
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  const support::EnvironmentLookup environment = support::processEnvironment();
  const support::ZendeskConfiguration desk =
      support::ZendeskConfiguration::fromSettings(defaults, platform::Keychain::standard(), environment);
  const support::CloudStorageConfiguration storage =
      support::CloudStorageConfiguration::fromSettings(defaults, platform::Keychain::standard(), environment);
  support::window::ContactSupportServices services;
  services.pages = support::window::SupportDeskPages::fromSettings(defaults, desk);
  // The configuration and address are captured by value, since the factory outlives this function.
  // The pages must be filled in before this line, as the address is copied from them.
  services.makeHelpDesk = [desk, home = services.pages.webAddress](support::ZendeskControllerDelegate_Protocol& window) {
    return std::make_unique<support::window::ZendeskHelpDesk>(window, desk, home);
  };
  services.makeCloudUpload = [storage](support::AmazonUploaderControllerDelegateProtocol& window) {
    return std::make_unique<support::window::AmazonCloudUpload>(window, storage);
  };
  services.commandRunner = std::make_shared<support::ProcessCommandRunner>();
  services.sources = support::SupportSources::fromEnvironment();
  services.computerName = hostName();
  services.desktopFolder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
  return services;
}

}  // namespace

ContactSupportWindowHandle::ContactSupportWindowHandle(platform::Dictionary applicationInfo,
                                                       support::window::ContactSupportWindowController_Delegate& delegate,
                                                       ApplicationDelegate* menus)
    : controller_(std::make_unique<support::window::ContactSupportWindowController>(std::move(applicationInfo),
                                                                                    &delegate, makeServices())),
      window_(std::make_unique<support::views::ContactSupportWindow>(*controller_)) {
  keepOnScreen(*window_);
  if (!menus) return;
  auto* bar = new QMenuBar(window_.get());
  // With a window but no document, Close works while Save, Save As and Revert are disabled.
  ApplicationMenus::populate(*bar, *menus, MenuOwner{window_.get(), nullptr, {}, {}});
  window_->placeMenuBar(*bar);
}

// The window goes first: it clears itself from the controller.
ContactSupportWindowHandle::~ContactSupportWindowHandle() { window_.reset(); }

}  // namespace app::views
