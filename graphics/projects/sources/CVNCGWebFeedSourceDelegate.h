#pragma once
// What a web feed source tells its consumer (the web feed ticker).

namespace graphics::projects {

class CVNCGWebFeedSource;

class CVNCGWebFeedSourceDelegate {
 public:
  virtual ~CVNCGWebFeedSourceDelegate() = default;
  // A download brought a different list of titles. On the parsing thread.
  virtual void feedDidUpdate(CVNCGWebFeedSource&) {}
  // A setting that changes what is shown changed: rebuild from the first entry.
  virtual void setShouldReset() {}
};

}  // namespace graphics::projects
