/*
 * Builds the queue item for a transition dictionary in two stages. The type string first picks a
 * builder, which reads the transition and wraps it in its item; the common stage then hands over
 * the delegate, display mode and device, applies a duration from the dictionary and copies the
 * transition's offsets into the mix points. A movie transition needs more care, because its item
 * must know its output before it takes settings, and a cut frame may replace its offsets.
 */
#include "engine/items/transitions/TransitionItemFactory.h"

#include <cmath>
#include <string>

#include "engine/items/transitions/CVNLayerTransitionQueuePlayerItem.h"
#include "engine/items/transitions/CVNMovieTransitionQueuePlayerItem.h"
#include "engine/items/transitions/CVNShaderTransitionQueuePlayerItem.h"
#include "foundation/log/CVNLogController.h"

namespace engine::items {

namespace {

// The item alone would do for playing; the transition travels with it so that
// transitionFromDictionary can read its offsets afterwards. A builder that fails returns both
// empty, and the caller tests only the item.
struct TransitionAndItem {
  std::shared_ptr<CVNTransition> transition;
  std::shared_ptr<CVNQueuePlayerItem> item;
};

// A movie cut at a frame: A ends and B starts on that frame of the output.
void applyCutFrame(const platform::Dictionary& dictionary, const pluginframework::CVNDisplayMode* mode,
                   CVNMovieTransition& transition) {
  const auto found = dictionary.find("CutFrameNumber");
  if (found == dictionary.end() || !found->second.isNumber()) return;
  // Without a frame rate there is no frame to cut on: the offsets stay.
  if (!mode || mode->frameRate() <= 0) return;
  // Cutting at frame 12 of a 25 fps output puts both offsets at 0.48 s, replacing whatever the
  // dictionary gave for them.
  const double seconds = *found->second.real() / mode->frameRate();
  transition.setItemAEndOffset(seconds);
  transition.setItemBStartOffset(seconds);
}

TransitionAndItem movieTransitionItem(const platform::Dictionary& dictionary, const StartTransitionContext& context,
                                      const MediaItemSessionFactory& sessions, std::string* error) {
  auto transition = CVNMovieTransition::initWithDictionary(dictionary, error);
  if (!transition) return {};
  // Has to happen before the pair is returned, because the mix points are read from these offsets.
  applyCutFrame(dictionary, context.outputDisplayMode.get(), *transition);
  auto item = CVNMovieTransitionQueuePlayerItem::create(transition, sessions);
  // The clip item checks that it knows its player and output before it takes settings.
  item->setOutputBufferFormat(context.outputBufferFormat);
  item->setOutputAudioStreamBasicDescription(context.asbd);
  item->setDelegate(context.delegate);
  item->setOutputDisplayMode(context.outputDisplayMode);
  item->setMetalDevice(context.metalDevice);
  item->applySettingsFromDictionary({});
  return {transition, item};
}

TransitionAndItem transitionItem(TransitionType type, const platform::Dictionary& dictionary,
                                 const StartTransitionContext& context, const MediaItemSessionFactory& sessions,
                                 std::string* error) {
  // On failure the builders leave the reason in `error`, which the caller logs.
  switch (type) {
    case TransitionType::AlphaMovie:
    case TransitionType::MaskingMovie:
      return movieTransitionItem(dictionary, context, sessions, error);
    case TransitionType::Shader:
      if (auto transition = CVNShaderTransition::initWithDictionary(dictionary, error)) {
        return {transition, std::make_shared<CVNShaderTransitionQueuePlayerItem>(transition)};
      }
      return {};
    case TransitionType::Layer:
      if (auto transition = CVNLayerTransition::initWithDictionary(dictionary, error)) {
        return {transition, std::make_shared<CVNLayerTransitionQueuePlayerItem>(transition)};
      }
      return {};
    default:
      return {};
  }
}

}  // namespace

std::shared_ptr<CVNQueuePlayerItem> transitionFromDictionary(const platform::Dictionary& dictionary,
                                                             const StartTransitionContext& context,
                                                             const MediaItemSessionFactory& sessions) {
  const auto typeValue = dictionary.find("transitionType");
  // A missing, non-string or unknown type is turned down without a log entry, unlike a known type
  // that cannot be read.
  if (typeValue == dictionary.end() || !typeValue->second.isString()) return nullptr;
  const auto type = CVNTransition::transitionTypeFromString(*typeValue->second.string());
  if (type == TransitionType::Unknown) return nullptr;
  std::string error;
  auto [transition, item] = transitionItem(type, dictionary, context, sessions, &error);
  if (!item) {
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(2, false, error);
    return nullptr;
  }
  // A movie item was given these three before its settings; a shader item gets them here for the
  // first time, and its clock cannot run without the display mode.
  item->setDelegate(context.delegate);
  item->setOutputDisplayMode(context.outputDisplayMode);
  item->setMetalDevice(context.metalDevice);
  // A numeric duration replaces the item's own length; without one a shader transition, for
  // instance, keeps its 1.0 s.
  if (const auto duration = dictionary.find("duration"); duration != dictionary.end() && duration->second.isNumber()) {
    // NaN or infinity is no length to play: the transition keeps its own.
    if (const double seconds = *duration->second.real(); std::isfinite(seconds)) item->setPlaybackDuration(seconds);
  }
  // Read last, when a movie's cut frame has already been applied: a cut at 0.48 s makes both mix
  // points 0.48.
  item->setPreviousItemMixPoint(transition->itemAEndOffset());
  item->setNextItemMixPoint(transition->itemBStartOffset());
  return item;
}

}  // namespace engine::items
