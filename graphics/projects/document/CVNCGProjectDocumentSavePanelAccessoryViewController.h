#pragma once
// The state behind the save panel's media option: a check box that makes the
// saved package carry copies of the project's media, and a comment saying
// what that means, with the size to be copied. The Qt view shows this state
// and is told through the layout handler when the comment changed. Without a
// project the state stays as first made. Main thread.

#include <functional>
#include <memory>
#include <string>

namespace graphics::projects {

class CVNCGProjectDocument;

class CVNCGProjectDocumentSavePanelAccessoryViewController {
 public:
  // The project is not owned.
  void setProject(const std::shared_ptr<CVNCGProjectDocument>& project);
  std::shared_ptr<CVNCGProjectDocument> project() const { return project_.lock(); }

  void viewDidLoad() { updateUI(); }
  // The check box was clicked into `state`.
  void collectMediaCheckBoxAction(bool state);
  void updateUI();

  bool collectAssetCheckBoxState() const { return collectAssetCheckBoxState_; }
  const std::string& commentText() const { return commentText_; }
  // Called after each refresh, so the panel can fit the comment.
  void setNeedsLayoutHandler(std::function<void()> handler) { needsLayout_ = std::move(handler); }

 private:
  std::weak_ptr<CVNCGProjectDocument> project_;
  bool collectAssetCheckBoxState_ = false;
  std::string commentText_;
  std::function<void()> needsLayout_;
};

}  // namespace graphics::projects
