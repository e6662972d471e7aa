#pragma once
// What the projects playback controller tells its host, and the output it
// starts before a project plays. Both belong to the host; neither is owned.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace graphics::projects {
class CVNCGProjectDocument;
}

namespace graphics::projects::render {

class CVNCGProjectsPlaybackController;
using ProjectRef = std::shared_ptr<CVNCGProjectDocument>;

class CVNCGProjectsPlaybackControllerDelegate {
 public:
  // The project whose closed-caption item feeds the output.
  virtual std::string closedCaptionProjectUniqueID() const { return {}; }
  virtual void projectsPlaybackControllerDidInsertProjects(CVNCGProjectsPlaybackController&,
                                                           const std::vector<ProjectRef>&,
                                                           const std::vector<std::size_t>&) {}
  virtual void projectsPlaybackControllerWillRemoveProjects(CVNCGProjectsPlaybackController&,
                                                            const std::vector<ProjectRef>&) {}
  virtual void projectsOrderDidChangeForProjectsPlaybackController(CVNCGProjectsPlaybackController&) {}
  virtual void projectsPlaybackControllerPlaybackStatusChangedTo(CVNCGProjectsPlaybackController&, std::uint64_t,
                                                                 CVNCGProjectDocument&) {}
  virtual void projectsPlaybackControllerReplacedProjects(CVNCGProjectsPlaybackController&,
                                                          const std::vector<ProjectRef>&) {}

 protected:
  ~CVNCGProjectsPlaybackControllerDelegate() = default;
};

// The output a project needs running.
class CVNCGOutputPlaybackController {
 public:
  virtual bool isOutputting() const = 0;
  // False when the output could not start.
  virtual bool startOutput() = 0;

 protected:
  ~CVNCGOutputPlaybackController() = default;
};

}  // namespace graphics::projects::render
