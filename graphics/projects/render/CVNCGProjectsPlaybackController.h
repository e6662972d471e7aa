#pragma once
// CVNCGProjectsPlaybackController: the graphics projects opened on an output.
// It keeps them in order, starts, pauses and stops them, tells the
// composition renderer which are on air and what to draw and prepare,
// releases projects whose items keep them loading past their time-out,
// applies each clip's graphic attributes, and publishes list changes on the
// path "projects". The engine drives it through the graphics seam
// (OutputGraphicsSeam); the host sets its delegate, output and WebSocket
// delegate.
//
// Threads: list changes come from the host's thread, the renderer's calls
// from the rendering queue, project callbacks on the main queue. listLock_
// (recursive) is the monitor of every list read and change; captionsMutex_
// guards the closed-caption project; attributesMutex_ the two attribute
// lists. Delegates are called with listLock_ held where the list changes, so
// they must not wait on another thread that takes it.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/items/ItemDictionary.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "graphics/projects/render/CVNCGProjectsPlaybackControllerDelegate.h"
#include "graphics/projects/render/CVNCGRendererDataSource.h"

namespace graphics::items {
class CVNCGAttribute;
}  // namespace graphics::items

namespace graphics::projects::render {

class CVNCGCompositionRenderer;

inline constexpr const char* kCGProjectDocumentType = "cg3";
inline constexpr const char* kGraphicsAttributesDidChangeNotification = "graphicsAttributesDidChange";
inline constexpr std::size_t kNoProjectIndex = static_cast<std::size_t>(INT64_MAX);

class CVNCGProjectsPlaybackController final : public CVNCGRendererDataSource,
                                              public CVNCGProjectDelegate,
                                              public CVNDocumentRemoteControlDelegate {
 public:
  using ProjectList = std::vector<ProjectRef>;
  using Indexes = std::vector<std::size_t>;

  CVNCGProjectsPlaybackController() = default;
  explicit CVNCGProjectsPlaybackController(std::shared_ptr<CVNCGCompositionRenderer> renderer);
  ~CVNCGProjectsPlaybackController();
  CVNCGProjectsPlaybackController(const CVNCGProjectsPlaybackController&) = delete;
  CVNCGProjectsPlaybackController& operator=(const CVNCGProjectsPlaybackController&) = delete;

  // Not owned; each clears itself before it goes away.
  void setDelegate(CVNCGProjectsPlaybackControllerDelegate* delegate) { delegate_ = delegate; }
  void setPlaybackController(CVNCGOutputPlaybackController* output) { output_ = output; }
  CVNCGProjectWebSocketDelegate* webSocketDelegate() const { return webSocketDelegate_; }
  void setWebSocketDelegate(CVNCGProjectWebSocketDelegate* delegate);
  bool shouldAddOrRemoveProjectsToFileCoordinator() const { return watchPackages_; }
  void setShouldAddOrRemoveProjectsToFileCoordinator(bool watch) { watchPackages_ = watch; }

  // The renderer its projects draw with; the controller becomes its data source.
  void setCompositionRenderer(std::shared_ptr<CVNCGCompositionRenderer> renderer);
  // The same, with `dataSource` as the renderer's data source instead: a host's
  // source that joins the controller's answers with its own others'.
  void setCompositionRenderer(std::shared_ptr<CVNCGCompositionRenderer> renderer, CVNCGRendererDataSource& dataSource);
  std::shared_ptr<CVNCGCompositionRenderer> compositionRenderer() const;
  // A clip's settings from its dictionary (with "itemCGProjects") in three steps, so that what it
  // shows is on air from its first field: prepared for the clip (`clipID` its player item's unique ID)
  // when the main player takes it, or again when it is edited (each text it sets laid out and each file
  // it names made ready beside what is on air, which does not change, and held by the clip); its
  // projects started or stopped when it starts; its values on air on the first field that shows it.
  // What it holds is let go once on air, or when it has left the player (clipLeft) and the change has
  // settled, or the main player stops (mainPlayerStopped), or the engine stops. A clip left for a playlist entry ("playlistItemUniqueID") hands what it
  // holds to the next clip the engine takes for that entry: the engine drops what it read ahead at an
  // edit and asks for it again, and the clips asked for again find their pictures ready (an item that
  // shares by file shares them). One nobody takes is let go once kStartsBeforeLeftClipGoes clips have
  // gone on air since it left, or at once when the main player stops: the next show's clips find the
  // budgets theirs. Held, it stays within its items' budgets and in their order.
  // Any thread; the showing on the rendering queue.
  void prepareSettingsForClip(const std::string& clipID, const engine::items::ItemDictionary& itemDictionary);
  // Whether everything the clip's preparation began is ready; true for a clip with nothing to wait for.
  bool areSettingsReadyForClip(const std::string& clipID) const;
  void clipLeft(const std::string& clipID);
  // A left clip is let go at the second clip start after it left: the engine asks again for what it dropped
  // one clip at a time, and by then it has asked past the clip after next, which a decode on a loaded
  // machine would not have caught up with.
  static constexpr int kStartsBeforeLeftClipGoes = 2;
  void startSettingsForPlayerItem(const std::string& clipID, const engine::items::ItemDictionary& itemDictionary,
                                  double playbackDuration);
  void showSettingsForClip(const std::string& clipID);
  // All three at once, for a clip that goes on air now.
  void applySettingsForPlayerItem(const engine::items::ItemDictionary& itemDictionary, double playbackDuration);
  // The main player holds no clip any more: every clip's holdings are let go, a left one's too. Its
  // preparations come on the main queue as this does, so none of the next show's is yet under way.
  void mainPlayerStopped();
  // The engine stopped: every project stops and every clip's holdings are let go.
  void stopAllProjects();

  // The list.
  ProjectList projects() const;
  ProjectList openedProjects() const { return projects(); }
  ProjectList selectedProjects() const;
  void setSelectedProjects(const ProjectList& projects);
  ProjectList projectsAtIndexes(const Indexes& indexes) const;
  Indexes indexesOfProjects(const ProjectList& projects) const;
  ProjectRef projectAtIndex(std::size_t index) const;
  ProjectRef projectWithUniqueID(std::string_view uniqueID) const;
  ProjectRef projectWithName(std::string_view name) const;
  ProjectRef projectWithFilePath(std::string_view path) const;
  // kNoProjectIndex when none.
  std::size_t indexOfProjectWithPath(std::string_view path) const;
  static platform::Result<ProjectRef> projectDocumentWithURL(const std::filesystem::path& url);
  void addCGProjectDocument(const ProjectRef& project);
  void insertProjects(const ProjectList& projects, const Indexes& indexes) {
    insertCGProjects(projects, indexes, false);
  }
  // Indexes past the end append, in ascending order.
  void insertCGProjects(const ProjectList& projects, const Indexes& indexes, bool forReorderingAction);
  // False, with the missing IDs in `error`, when any ID has no project; the others are removed.
  bool removeProjectsWithUniqueIDs(const std::vector<std::string>& uniqueIDs, std::string* error = nullptr);
  void removeCGProjectDocument(const ProjectRef& project);
  void removeCGProjectsAtIndexes(const Indexes& indexes, bool forReorderingAction);
  void removeProjects(const ProjectList& projects);
  void removeSelectedProjects();
  bool moveProjectsWithUniqueIDs(const std::vector<std::string>& uniqueIDs, std::size_t index,
                                 std::string* error = nullptr);
  void moveProjectsAtIndexes(const Indexes& indexes, std::size_t index);
  void moveProjects(const ProjectList& projects, std::size_t index);
  void setProjectOrdersWithPaths(const std::vector<std::string>& paths);
  bool isLocal() const { return true; }

  // Playback.
  void prepareProject(CVNCGProjectDocument& project);
  void startProject(CVNCGProjectDocument& project) override;
  void pauseProject(CVNCGProjectDocument& project) override;
  void manualStopProject(CVNCGProjectDocument& project) override;
  void stopProject(CVNCGProjectDocument& project);
  void fadeOutProject(CVNCGProjectDocument& project, bool manually);
  bool isPlayingSomething() const;
  void setElapsedInPercent(double fraction, CVNCGProjectDocument& project) { project.setElapsedInPercent(fraction); }
  void setIsLooping(bool looping, CVNCGProjectDocument& project) { project.setEndBehavior(looping ? 1 : 0); }
  void closeProject(CVNCGProjectDocument& project) override;

  // Project callbacks (main queue).
  void CGProjectDocumentLoadingStatusChangedTo(CVNCGProjectDocument& project, std::uint64_t status) override;
  void CGProjectDocumentPlaybackStatusChangedTo(CVNCGProjectDocument& project, std::uint64_t status) override;
  void CGProjectDocumentContentDidChanged(CVNCGProjectDocument& project) override;
  void CGProjectDocumentStartConditionValueChangedTo(CVNCGProjectDocument& project, bool met) override;
  void CGProjectDocumentStopConditionValueChangedTo(CVNCGProjectDocument& project, bool met) override;

  // The renderer's data source (rendering queue).
  ProjectRef activeProject() const override { return nullptr; }
  ProjectRef closedCaptionProject() const override;
  void setClosedCaptionProject(CVNCGProjectDocument* project) override;
  std::vector<ProjectRef> projectsToRender() const override;
  std::vector<ItemRef> itemsToDraw() const override;
  void appendItemsToDraw(std::vector<ItemRef>& list) const override;
  std::vector<ItemRef> selectedItemsToDraw() const override { return {}; }
  std::vector<ItemRef> itemsToPrepare() const override;
  void compositionRendererDidRenderField(CVNCGCompositionRenderer& renderer, std::int32_t field) override;
  void resetProjectsForNewOutputSettings() override;

  // Graphic attributes (CVNCGProjectsPlaybackControllerSettings.cpp).
  void setDefaultGraphicAttributes(platform::Value attributes);
  platform::Value defaultGraphicAttributes() const;
  platform::Value currentItemGraphicAttributes() const;
  platform::Value defaultRunValueForProjectName(std::string_view name) const;
  platform::Array availableGRVSettings() const { return availableGRVSettingsIncludingGlobalProjects(true); }
  platform::Array availableGRVSettingsIncludingGlobalProjects(bool includingGlobal) const;
  // Per project not global: "shouldRun" (the clip's, else the default list's) and, per item it lists, the
  // clip's text or file and "itemHiddenValue", else the item's as read from its project file.
  platform::Array resolvedGraphicsAttributesFromGraphicAttibutes(const platform::Value& attributes) const;
  void applyResolvedSettings(const platform::Value& settings, double itemDuration) {
    applyResolvedSettings(settings, itemDuration, SettingsPart::All);
  }
  // Each attribute's value into its item: a text item's text (type 2), an
  // asset item's file (type 3); other types and values that are not text are skipped.
  void applyAttributesValue(const std::vector<std::shared_ptr<items::CVNCGAttribute>>& attributes);

  // WebSocket messages on "projects".
  void sendWebSocketMessageForProjectInsertion(const ProjectList& projects, const Indexes& indexes) const;
  void sendWebSocketMessageForProjectRemoval(const ProjectList& projects) const;
  void sendWebSocketMessageForProjectReplacement(const ProjectList& projects, const Indexes& indexes) const;

 private:
  // Loaded (or paused) and neither stopped nor waiting; under listLock_.
  bool isOnAir(const CVNCGProjectDocument& project) const;
  void sendProjectsMessage(const char* kind, const ProjectList& projects, const Indexes* indexes) const;
  void detach(CVNCGProjectDocument& project);
  // What of a clip's resolved settings is applied: the items' values, the projects' runs, or both.
  enum class SettingsPart { Values, Runs, All };
  // `clipID`: the clip whose values go on air, which takes what was made ready for it.
  void applyResolvedSettings(const platform::Value& settings, double itemDuration, SettingsPart part,
                             const std::string& clipID = {});
  static void releaseClipFromItem(items::CVNCGItem& item, const std::string& clipID);
  // The clip's attributes made the current ones, resolved.
  platform::Value becomeCurrentAttributes(const engine::items::ItemDictionary& itemDictionary);

  CVNCGProjectsPlaybackControllerDelegate* delegate_ = nullptr;  // not owned
  CVNCGOutputPlaybackController* output_ = nullptr;              // not owned
  CVNCGProjectWebSocketDelegate* webSocketDelegate_ = nullptr;   // not owned
  bool watchPackages_ = false;

  mutable std::recursive_mutex listLock_;
  std::shared_ptr<CVNCGCompositionRenderer> renderer_;  // guarded by listLock_
  ProjectList projects_;                                // guarded by listLock_
  std::set<const CVNCGProjectDocument*> selection_;     // guarded by listLock_

  mutable std::mutex captionsMutex_;
  ProjectRef closedCaptionProject_;  // guarded by captionsMutex_

  mutable std::mutex attributesMutex_;
  platform::Value defaultAttributes_;             // guarded by attributesMutex_
  platform::Value currentItemGraphicAttributes_;  // guarded by attributesMutex_
  // The clip started and its resolved values, until a field shows it.
  std::string startedClipID_;       // guarded by attributesMutex_
  platform::Value startedClipValues_;  // guarded by attributesMutex_
  // A clip taken and the items it has something made ready in.
  struct PreparedClip {
    std::string playlistEntry;  // empty for a clip of no playlist entry
    std::vector<std::weak_ptr<items::CVNCGItem>> items;
    // Clips started since it left the player; none while it is in it.
    std::optional<int> startsSinceLeft;
  };
  using ClipHoldings = std::vector<std::pair<std::string, std::vector<std::weak_ptr<items::CVNCGItem>>>>;
  // Takes out the left clips `isDone` picks, for letting go outside the lock; under attributesMutex_.
  ClipHoldings takeLeftClips(const std::function<bool(const std::string&, PreparedClip&)>& isDone);
  static void letGo(const ClipHoldings& clips);
  std::map<std::string, PreparedClip> clipItems_;  // guarded by attributesMutex_
};

}  // namespace graphics::projects::render
