#pragma once
// What a graphics project tells the outside: its delegate (the projects
// playback controller), the renderer that draws it, and the remote-control
// delegate that receives play, pause and stop requests. None is owned by the
// project; each owner clears itself before it goes away.

#include <cstdint>
#include <memory>

#include "platform/media/AudioFormat.h"
#include "pluginframework/CVNDisplayMode.h"

namespace platform::gpu {
class Device;
}  // namespace platform::gpu

namespace graphics::projects {

class CVNCGProjectDocument;

class CVNCGProjectDelegate {
 public:
  // Each is called on the main queue.
  virtual void CGProjectDocumentContentDidChanged(CVNCGProjectDocument&) {}
  virtual void CGProjectDocumentPlaybackStatusChangedTo(CVNCGProjectDocument&, std::uint64_t) {}
  virtual void CGProjectDocumentLoadingStatusChangedTo(CVNCGProjectDocument&, std::uint64_t) {}
  virtual void CGProjectDocumentReachedProjectEnd(CVNCGProjectDocument&) {}
  virtual void CGProjectDocumentStartConditionValueChangedTo(CVNCGProjectDocument&, bool) {}
  virtual void CGProjectDocumentStopConditionValueChangedTo(CVNCGProjectDocument&, bool) {}

 protected:
  ~CVNCGProjectDelegate() = default;
};

// The composition renderer as a project sees it: its output, device and sound format.
class ProjectRenderer {
 public:
  virtual std::shared_ptr<const pluginframework::CVNDisplayMode> outputDisplayMode() const = 0;
  virtual std::uint32_t outputPixelFormat() const = 0;
  // None: items keep their model and draw nothing.
  virtual std::shared_ptr<platform::gpu::Device> device() const = 0;
  // The format its items' clips hand their sound in.
  virtual platform::media::AudioStreamBasicDescription audioStreamBasicDescription() const = 0;
  virtual void setIsPaused(bool paused) = 0;
  // True when the renderer's data source is the editor's preview: pause
  // frames then pause the renderer, not the project.
  virtual bool dataSourceIsEditorPreview() const = 0;

 protected:
  ~ProjectRenderer() = default;
};

class CVNDocumentRemoteControlDelegate {
 public:
  virtual void startProject(CVNCGProjectDocument&) = 0;
  virtual void pauseProject(CVNCGProjectDocument&) = 0;
  virtual void manualStopProject(CVNCGProjectDocument&) = 0;
  // Nullptr ends captions from any project.
  virtual void setClosedCaptionProject(CVNCGProjectDocument*) = 0;
  // A remote client closed the project: it leaves the list.
  virtual void closeProject(CVNCGProjectDocument&) {}

 protected:
  ~CVNDocumentRemoteControlDelegate() = default;
};

}  // namespace graphics::projects
