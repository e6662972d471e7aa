/*
 * Passes what the application asks of a document window on to a real PlaylistWindowController, so
 * the playlist logic runs in full and only the drawing is replaced. The controller writes to the
 * recording view, where a test reads the outcome through view(), while controller() lets it act as
 * the operator would. The order of the members matters, because the controller and the observers
 * refer to what is declared before them.
 */
#pragma once
// A playlist window as the application makes it for each document, with a
// recording view in place of the Qt one, for loopback tests that run the
// application delegate against a node.

#include <memory>

#include "app/playlist/PlaylistWindowController.h"
#include "app/playlist/PlaylistWindowObservers.h"
#include "app/shell/DocumentWindowController.h"
#include "tests/app/playlist/RecordingPlaylistView.h"

namespace app_testing {

class HeadlessPlaylistWindow final : public app::DocumentWindowController {
 public:
  // The view is set before windowDidLoad, so that the controller has somewhere to show its first
  // state when it loads.
  HeadlessPlaylistWindow(const std::shared_ptr<nodes::VideoPlaylistDocument>& document, app::PlaylistNodeControl& nodes)
      : controller_(document, nodes), observers_(controller_) {
    controller_.setView(&view_);
    controller_.windowDidLoad();
  }
  // Unties the view while both objects still exist; the members are destroyed only after this
  // body.
  ~HeadlessPlaylistWindow() override { controller_.setView(nullptr); }

  app::PlaylistWindowController& controller() { return controller_; }
  const app_testing::RecordingPlaylistView& view() const { return view_; }

  void showWindow() override {}
  void updatePlaybackStatusAfterAwakeFromNib() override { controller_.updatePlaybackStatusAfterAwakeFromNib(); }
  void documentWasReverted() override { controller_.documentWasReverted(); }
  void setUntitledName(const std::string& name) override { controller_.setUntitledName(name); }
  void documentWasSavedAs(const app::SavedAsIdentities& identities) override {
    controller_.documentWasSavedAs(identities);
  }
  void cueButtonPushed() override { controller_.cueButtonPushed(); }
  void playButtonPushed() override { controller_.playButtonPushed(); }
  void pauseButtonPushed() override { controller_.pauseButtonPushed(); }
  void stopButtonPushed() override { controller_.stopButtonPushed(); }
  void skipToPreviousButtonPushed() override { controller_.skipToPreviousButtonPushed(); }
  void skipToNextButtonPushed() override { controller_.skipToNextButtonPushed(); }
  void externalMixerTriggeredPlaybackStart() override { controller_.externalMixerTriggeredPlaybackStart(); }
  void externalMixerTriggeredPlaybackStop() override { controller_.externalMixerTriggeredPlaybackStop(); }

 private:
  RecordingPlaylistView view_;  // outlives the controller's tie to it
  app::PlaylistWindowController controller_;
  // Built on the controller, so it is declared after it and destroyed before it.
  app::PlaylistWindowObservers observers_;
};

}  // namespace app_testing
