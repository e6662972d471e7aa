/*
 * Turns a node's state into what its row shows and what a drag may take from it. The functions
 * keep no state and can be called in any order. They ask much the same questions, whether the node
 * is a leaf, is online and has been validated, but weigh the answers differently: the name cell
 * looks at offline before validation, while other text cells need both valid and online to be
 * black.
 */
#include "app/browser/MediaBrowserRowAppearance.h"

#include <array>

namespace app::browser {

namespace {


}  // namespace

RowAppearance nameCellAppearance(const MediaCollectionNode& node, bool highlighted) {
  const auto colour = [highlighted](RowTextColour normal, RowTextColour lit) { return highlighted ? lit : normal; };
  if (!node.isLeaf()) return {kGenericFolderImage, colour(RowTextColour::Black, RowTextColour::White)};
  // This comes before the validation status, so an offline clip gets the offline image and grey
  // text even when its status is valid.
  if (!node.online()) return {kGenericMovieImageOffline, colour(RowTextColour::Grey, RowTextColour::White)};
  switch (node.validationStatus()) {
    case nodes::kValidationStatusValid:
      return {node.isLiveClip() ? kSmallZiraClipIcon : kGenericMovieImage,
              colour(RowTextColour::Black, RowTextColour::White)};
    case nodes::kValidationStatusInvalid:
      return {kGenericInvalidMovieImage, colour(RowTextColour::Grey, RowTextColour::LightGrey)};
    case nodes::kValidationStatusNotValidated:
      return {kGenericMovieImageOffline, colour(RowTextColour::Grey, RowTextColour::LightGrey)};
    default:
      // A status not listed leaves the cell's image alone and the name black, while
      // textCellColour() greys the row's other cells.
      return {std::nullopt, colour(RowTextColour::Black, RowTextColour::White)};
  }
}

RowTextColour textCellColour(const MediaCollectionNode& node, bool highlighted) {
  if (highlighted) return RowTextColour::White;
  return node.validationStatus() == nodes::kValidationStatusValid && node.online() ? RowTextColour::Black : RowTextColour::Grey;
}

std::string invalidClipToolTip(std::int32_t invalidReason) {
  static constexpr std::array<const char*, 9> kReasons = {
      "Invalid Clip (file not found)",
      "Invalid Clip (not a movie file)",
      "Invalid Clip (movie is not self-contained)",
      "Invalid Clip (movie is not thread-safe)",
      "Invalid Clip (video codec not found)",
      "Invalid Clip (video codec not supported)",
      "Invalid Clip (movie does not have a video track)",
      "Invalid Clip (movie contains no audio tracks)",
      "Invalid Clip (movie contains invalid audio tracks)",
  };
  // Reasons count from 1: 1 gives the first text and 9 the last, while 0, negative numbers and 10
  // upwards get the general text below.
  if (invalidReason >= 1 && invalidReason <= static_cast<std::int32_t>(kReasons.size())) {
    return kReasons[static_cast<std::size_t>(invalidReason - 1)];
  }
  return "Invalid Clip (reason unknown)";
}

std::optional<std::string> toolTipForNode(const MediaCollectionNode& node) {
  if (!node.isLeaf()) return std::nullopt;
  if (node.validationStatus() == nodes::kValidationStatusValid) return node.videoCodecDescription();
  return invalidClipToolTip(node.invalidReason());
}

FinderLabelValue finderLabelValue(const MediaCollectionNode& node) {
  return {node.finderLabelName(), node.validationStatus(), node.finderLabelIndex(),
          node.validationStatus() == nodes::kValidationStatusValid && node.online()};
}

std::optional<std::vector<std::shared_ptr<nodes::PlaylistItem>>> draggedClips(
    const std::vector<MediaCollectionNodePtr>& rows) {
  std::vector<std::shared_ptr<nodes::PlaylistItem>> clips;
  for (const auto& row : rows) {
    // A single folder, null row or row without a clip refuses the whole drag.
    if (!row || !row->isLeaf() || !row->playlistItem()) return std::nullopt;
    // An online clip that is not valid is merely left out, so one valid and one invalid clip drag
    // as one. An offline clip goes along whatever its status.
    if (row->validationStatus() == nodes::kValidationStatusValid || !row->online()) clips.push_back(row->playlistItem());
  }
  if (clips.empty()) return std::nullopt;
  return clips;
}

}  // namespace app::browser
