/*
 * Describes a transition between items A and B as a type plus direction bits, and derives from
 * them the animation each item runs. The factories make the presets, and readDictionary and
 * dictionaryRepresentation carry a transition to and from its stored form. The type is recovered
 * from the unique ID, so the IDs are part of that form. Copying goes through the same dictionary
 * path.
 */
#include "engine/transitions/CVNLayerTransition.h"

namespace engine {

namespace {

// `uniqueID` has to be a string that transitionTypeWithTransitionUniqueID knows and maps to
// `transitionType`, or a transition read back by that ID would have another type.
std::shared_ptr<CVNLayerTransition> makeLayerTransition(const char* uniqueID, const char* name,
                                                        LayerTransitionType transitionType, int option) {
  auto transition = std::make_shared<CVNLayerTransition>();
  transition->setUniqueID(uniqueID);
  transition->setName(name);
  transition->setTransitionType(transitionType);
  transition->setOption(option);
  return transition;
}

}  // namespace

CVNLayerTransition::CVNLayerTransition() { setType(TransitionType::Layer); }

std::shared_ptr<CVNLayerTransition> CVNLayerTransition::initWithDictionary(const platform::Dictionary& dictionary,
                                                                           std::string* error) {
  return makeFromDictionary<CVNLayerTransition>(dictionary, error);
}

void CVNLayerTransition::readDictionary(const platform::Dictionary& dictionary, MissingKeys& missing) {
  CVNTransition::readDictionary(dictionary, missing);
  const platform::Value entries(dictionary);
  // Worked out before the lock is taken, so the lock covers just the two field writes.
  const LayerTransitionType transitionType = transitionTypeWithTransitionUniqueID(entries["uniqueID"].stringOr(""));
  std::lock_guard lock(mutex_);
  transitionType_ = transitionType;
  // An unknown or missing ID ends here with type None, leaving option_ as it was.
  if (transitionType == LayerTransitionType::None) return;
  // A missing or non-string entry also keeps the current option_.
  if (const std::string* option = entries["option"].string()) option_ = AnimationPreset::optionFromString(*option);
}

platform::Dictionary CVNLayerTransition::dictionaryRepresentation() const {
  platform::Dictionary dictionary = CVNTransition::dictionaryRepresentation();
  if (transitionType() == LayerTransitionType::None) return dictionary;
  // An option that has no key is left out, so reading the dictionary back falls to the new
  // object's initial option.
  if (auto key = AnimationPreset::keyFromAnimationOption(option())) dictionary["option"] = platform::Value(*key);
  return dictionary;
}

std::shared_ptr<CVNTransition> CVNLayerTransition::copy() const {
  // The copy holds only what the dictionary carries. With a null `error`, the reason for a failure
  // is not passed on.
  return initWithDictionary(dictionaryRepresentation(), nullptr);
}

AnimationPreset CVNLayerTransition::itemABasicAnimation() const { return basicAnimation(true); }

AnimationPreset CVNLayerTransition::itemBBasicAnimation() const { return basicAnimation(false); }

// Reads the current duration, type and option on every call, so a preset made earlier does not
// follow later changes to the transition.
AnimationPreset CVNLayerTransition::basicAnimation(bool forItemA) const {
  AnimationPreset animation;
  animation.setDuration(duration());
  animation.setTimingFunction(0);
  switch (transitionType()) {
    case LayerTransitionType::CrossFade:
      // B dissolves in over the whole length, drawn over A, which stays whole
      // beneath it: fading A out as well would show black through both halfway.
      animation.setType(forItemA ? BasicAnimationType::None : BasicAnimationType::Fade);
      break;
    case LayerTransitionType::Push:
    case LayerTransitionType::Reveal:
      animation.setType(BasicAnimationType::Push);
      // The two items get opposite directions: with option Left, A is given Left and B is given
      // Right.
      animation.setOption(forItemA ? option() : invertedOption(option()));
      break;
    case LayerTransitionType::FadeOutFadeIn:
      // Both items get the same fade here; the factory's half-length offsets are what set them
      // apart in time.
      animation.setType(BasicAnimationType::Fade);
      break;
    default:
      animation.setType(BasicAnimationType::None);
      break;
  }
  return animation;
}

int CVNLayerTransition::invertedOption(int option) {
  // Middle and centre have no opposite, so they pass through unchanged. The tests below read
  // `option` and not `inverted`, so a swapped bit is never swapped back: Top with Left becomes
  // Bottom with Right. Bits outside these six are dropped.
  int inverted = option & (kAnimationOptionMiddle | kAnimationOptionCenter);
  if (option & kAnimationOptionTop) inverted |= kAnimationOptionBottom;
  if (option & kAnimationOptionBottom) inverted |= kAnimationOptionTop;
  if (option & kAnimationOptionLeft) inverted |= kAnimationOptionRight;
  if (option & kAnimationOptionRight) inverted |= kAnimationOptionLeft;
  return inverted;
}

// The match is exact and case-sensitive, and anything else gives None. Changing a string here
// would make dictionaries already stored with it read back as None.
LayerTransitionType CVNLayerTransition::transitionTypeWithTransitionUniqueID(std::string_view uniqueID) {
  if (uniqueID == "CrossFade") return LayerTransitionType::CrossFade;
  if (uniqueID == "Push") return LayerTransitionType::Push;
  if (uniqueID == "FadeOutFadeIn") return LayerTransitionType::FadeOutFadeIn;
  if (uniqueID == "Cover") return LayerTransitionType::Cover;
  if (uniqueID == "Reveal") return LayerTransitionType::Reveal;
  return LayerTransitionType::None;
}

std::shared_ptr<CVNLayerTransition> CVNLayerTransition::crossFadeTransition() {
  return makeLayerTransition("CrossFade", "Cross Fade", LayerTransitionType::CrossFade, 0);
}

std::shared_ptr<CVNLayerTransition> CVNLayerTransition::pushLayerTransition() {
  return makeLayerTransition("Push", "Push", LayerTransitionType::Push, kAnimationOptionLeft);
}

std::shared_ptr<CVNLayerTransition> CVNLayerTransition::fadeOutFadeInTransition() {
  auto transition = makeLayerTransition("FadeOutFadeIn", "Fade Out Fade In", LayerTransitionType::FadeOutFadeIn, 0);
  // Both offsets are half the duration held at this moment: a duration of 2 gives 1 and 1.
  transition->setItemAEndOffset(transition->duration() / 2);
  transition->setItemBStartOffset(transition->duration() / 2);
  return transition;
}

std::shared_ptr<CVNLayerTransition> CVNLayerTransition::coverTransition() {
  return makeLayerTransition("Cover", "Cover", LayerTransitionType::Cover, kAnimationOptionRight);
}

std::shared_ptr<CVNLayerTransition> CVNLayerTransition::revealTransition() {
  return makeLayerTransition("Reveal", "Reveal", LayerTransitionType::Reveal, kAnimationOptionRight);
}

// The list is const but its transitions are not, and every caller shares them. Take a copy()
// before changing one, or the change shows up for everyone.
const std::vector<std::shared_ptr<CVNLayerTransition>>& CVNLayerTransition::availableTransitions() {
  static const std::vector<std::shared_ptr<CVNLayerTransition>> kTransitions{
      crossFadeTransition(), pushLayerTransition(), fadeOutFadeInTransition(), coverTransition(), revealTransition()};
  return kTransitions;
}

std::vector<int> CVNLayerTransition::availableOptionsForTransitionType(LayerTransitionType transitionType) {
  // The fades have no direction, so 0 is their only choice. Other types, None included, get the
  // full list.
  if (transitionType == LayerTransitionType::CrossFade || transitionType == LayerTransitionType::FadeOutFadeIn) {
    return {0};
  }
  return {0, 1, 4, 8, 9, 10, 12, 17, 18, 20, 32, 33, 34, 36};
}

LayerTransitionType CVNLayerTransition::transitionType() const { return getField(transitionType_); }
void CVNLayerTransition::setTransitionType(LayerTransitionType transitionType) {
  setField("transitionType", transitionType_, transitionType);
}
int CVNLayerTransition::option() const { return getField(option_); }
void CVNLayerTransition::setOption(int option) { setField("option", option_, option); }

}  // namespace engine
