#pragma once
// Where a node's preview window opens. Each stand-in node on this desktop
// claims the first free place: a lock on one file per place in a folder of
// the user's own (in the runtime folder, else in the temporary folder), held
// while the node runs and let go by the system when it ends, however it ends.
// Two nodes' previews never open one exactly over the other.

#include <filesystem>
#include <string>

namespace standin {

class PreviewPlace {
 public:
  // The first place no running node holds; none (the desktop places the
  // window) when the folder cannot be used or every place is taken.
  static PreviewPlace claim(const std::filesystem::path& folder);
  // The folder the nodes of this user share: "vz-node-standin" in
  // $XDG_RUNTIME_DIR; without it (a plain X session, a remote one)
  // "vz-node-standin-<uid>" in the temporary folder, which claim() uses only
  // while it is this user's alone.
  static std::filesystem::path sharedFolder();

  PreviewPlace() = default;
  PreviewPlace(PreviewPlace&& other) noexcept;
  PreviewPlace& operator=(PreviewPlace&& other) noexcept;
  ~PreviewPlace();

  // "LEFT,TOP" of the window, as the virtual output takes it; empty when none.
  const std::string& origin() const { return origin_; }

 private:
  int lock_ = -1;
  std::string origin_;
};

}  // namespace standin
