#pragma once
// What an application delegate needs around it in a headless test: an
// application object that never quits nor shows a modal window, a GPI box
// watcher that finds no boxes, and the delegate's environment.

#include <filesystem>

#include "app/shell/ApplicationDelegate.h"
#include "app/shell/CorvaneApplication.h"
#include "control/gpi/CVNTrelvaneController.h"
#include "nodes/link/DataSource.h"

namespace app_testing {

class HeadlessApplication : public app::CorvaneApplication {
 public:
  void terminate() override {}
  bool hasModalWindow() const override { return false; }
};

class NoBoxes : public control::GPIBoxWatcher {
 public:
  void start(Events) override {}
};

// `defaults`, the default notification centre, documents under `folder`,
// `trelvane`, and a plain data source (no catalogue, no browsing).
inline app::ApplicationDelegate::Environment headlessEnvironment(platform::UserDefaults& defaults,
                                                                 const std::filesystem::path& folder,
                                                                 control::CVNTrelvaneController& trelvane) {
  app::ApplicationDelegate::Environment environment;
  environment.defaults = &defaults;
  environment.notificationCenter = &platform::NotificationCenter::defaultCenter();
  environment.documentsFolder = folder / "Documents";
  environment.dataSourceFactory = [](const std::filesystem::path&, app::ApplicationDelegate&) {
    return nodes::DataSource::create();
  };
  environment.trelvaneController = &trelvane;
  return environment;
}

}  // namespace app_testing
