// What scripts may ask of an open project: play, pause, stop and close it,
// switch its closed captions, and add an item. The "AppleScriptControlEnabled"
// default gates every command.

#include <string>
#include <string_view>

#include "foundation/log/CVNLogController.h"
#include "graphics/items/shapes/CVNShapeItem.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "platform/application/UserDefaults.h"

namespace graphics::projects {

namespace {

constexpr const char* kScriptControlEnabledKey = "AppleScriptControlEnabled";

void logScriptRequest(std::string_view request, const std::string& displayName) {
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(
      2, false, "AppleScript REQUEST: " + std::string(request) + " '" + displayName + "'");
}

// The gate, the request line, then the controller's part.
template <typename Action>
bool runScriptCommand(CVNCGProjectDocument& document, std::string_view request, Action action) {
  if (!CVNCGProjectDocument::acceptsAppleScriptEvents()) return false;
  logScriptRequest(request, document.displayName());
  if (CVNDocumentRemoteControlDelegate* controller = document.remoteControlDelegate()) action(*controller);
  return true;
}

}  // namespace

bool CVNCGProjectDocument::acceptsAppleScriptEvents() {
  return platform::UserDefaults::standard().boolForKey(kScriptControlEnabledKey);
}

bool CVNCGProjectDocument::handlePlayScriptCommand() {
  return runScriptCommand(*this, "PLAY PROJECT", [this](auto& controller) { controller.startProject(*this); });
}

bool CVNCGProjectDocument::handlePauseScriptCommand() {
  return runScriptCommand(*this, "PAUSE PROJECT", [this](auto& controller) { controller.pauseProject(*this); });
}

bool CVNCGProjectDocument::handleStopScriptCommand() {
  return runScriptCommand(*this, "STOP PROJECT", [this](auto& controller) { controller.manualStopProject(*this); });
}

bool CVNCGProjectDocument::handleCloseScriptCommand() {
  return runScriptCommand(*this, "CLOSE PROJECT", [this](auto& controller) { controller.closeProject(*this); });
}

bool CVNCGProjectDocument::handleEnableClosedCaptionProjectCommand() {
  return runScriptCommand(*this, "SET CC PROJECT",
                          [this](auto& controller) { controller.setClosedCaptionProject(this); });
}

bool CVNCGProjectDocument::handleDisableClosedCaptionProjectCommand() {
  if (!isClosedCaptionEnabled()) return runScriptCommand(*this, "CC already disabled for PROJECT", [](auto&) {});
  return runScriptCommand(*this, "DISABLING CC for PROJECT",
                          [](auto& controller) { controller.setClosedCaptionProject(nullptr); });
}

bool CVNCGProjectDocument::handleNewItemScriptCommand() {
  if (!acceptsAppleScriptEvents()) return false;
  // Scripts ask for the abstract item class, which draws nothing: a shape stands in for it.
  addItem(items::CVNCGItem::create<items::CVNShapeItem>());
  return true;
}

}  // namespace graphics::projects
