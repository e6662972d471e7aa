/*
 * Describes GPU wipes by a type number and an option number, and keeps the table that links type
 * numbers, names and permitted options. Dictionaries hold names and option keys rather than
 * numbers, so reading and writing translate through the table and AnimationPreset. The catalogue
 * walks the same table and builds one transition for each type and option pair. It is built on
 * first use and then shared by its callers.
 */
#include "engine/transitions/CVNShaderTransition.h"

#include <array>

#include "engine/graphicsservices/AnimationPreset.h"
#include "platform/Diagnostics.h"

namespace engine {

namespace {

// One row of the table; its position is the type number, so a row's name and options move
// together.
struct ShaderTypeEntry {
  const char* name;
  std::vector<int> options;
};

const std::array<ShaderTypeEntry, 12>& shaderTypes() {
  // Order matters: the index is the animation type. Push must stay at index 9 to match
  // kShaderAnimationTypePush, and a row inserted before it would renumber those after it.
  static const std::array<ShaderTypeEntry, 12> kTypes{{
      {"WipeCornersInFourBoxes", {0}},
      {"WipeSingleBox", {1, 4, 8, 10, 17, 18, 20, 32, 34}},
      {"WipeCornersInDiagonal", {9, 12, 33, 36}},
      {"WipeDiagonalFromCenter", {9, 12}},
      {"WipeLines", {9, 12, 33, 36}},
      {"WipeColumns", {9, 12, 33, 36}},
      {"WipeSingleTriangle", {1, 4, 8, 32}},
      {"WipeDualTriangles", {5, 40}},
      {"WipeCircle", {0}},
      {"Push", {1, 4, 8, 32}},
      {"CrossFade", {0}},
      {"FadeInFadeOut", {0}},
  }};
  return kTypes;
}

// The catalogue walks one type past the table, which offers nothing.
constexpr int kLastCatalogueType = 12;

}  // namespace

// Only the base type needs setting; the animation type and option start from their member
// defaults.
CVNShaderTransition::CVNShaderTransition() { setType(TransitionType::Shader); }

std::shared_ptr<CVNShaderTransition> CVNShaderTransition::initWithDictionary(const platform::Dictionary& dictionary,
                                                                             std::string* error) {
  return makeFromDictionary<CVNShaderTransition>(dictionary, error);
}

void CVNShaderTransition::readDictionary(const platform::Dictionary& dictionary, MissingKeys& missing) {
  CVNTransition::readDictionary(dictionary, missing);
  const platform::Value entries(dictionary);
  // A name outside the table is refused rather than kept as type -1, which no
  // renderer could draw.
  const std::string* typeName = entries["ShaderAnimationType"].string();
  const int animationType = typeName ? shaderAnimationTypeFromString(*typeName) : kUnknownShaderAnimationType;
  if (animationType == kUnknownShaderAnimationType) missing.add("ShaderAnimationType");
  const std::string* optionKey = entries["ShaderAnimationOption"].string();
  if (!optionKey) missing.add("ShaderAnimationOption");

  std::lock_guard lock(mutex_);
  // A missing or unknown entry leaves the field at its present value, 9 or 8 on a new object,
  // while the key has already been reported.
  if (animationType != kUnknownShaderAnimationType) shaderAnimationType_ = animationType;
  if (optionKey) shaderAnimationOption_ = AnimationPreset::optionFromString(*optionKey);
}

platform::Dictionary CVNShaderTransition::dictionaryRepresentation() const {
  platform::Dictionary dictionary = CVNTransition::dictionaryRepresentation();
  // A type outside the table is written as its "Missing Name" text, which readDictionary refuses
  // because it matches no row.
  dictionary["ShaderAnimationType"] = platform::Value(stringFromShaderAnimationType(shaderAnimationType()));
  // An option without a key is left out, so reading the dictionary back reports
  // ShaderAnimationOption.
  if (auto key = AnimationPreset::keyFromAnimationOption(shaderAnimationOption())) {
    dictionary["ShaderAnimationOption"] = platform::Value(*key);
  }
  return dictionary;
}

// Carries over what the dictionary holds; show, online and the warning are not part of it.
std::shared_ptr<CVNTransition> CVNShaderTransition::copy() const {
  return initWithDictionary(dictionaryRepresentation(), nullptr);
}

const std::vector<std::shared_ptr<CVNShaderTransition>>& CVNShaderTransition::availableTransitions() {
  // A function-local static is initialised once even when several threads call at the same time.
  // The vector is const but the transitions in it are not, so a change to one is seen by every
  // caller.
  static const std::vector<std::shared_ptr<CVNShaderTransition>> kCatalogue = [] {
    std::vector<std::shared_ptr<CVNShaderTransition>> catalogue;
    for (int animationType = 0; animationType <= kLastCatalogueType; ++animationType) {
      const std::string typeName = stringFromShaderAnimationType(animationType);
      // Type 12 gets the name "Missing Name (12)" but an empty option list, so this loop adds
      // nothing for it.
      for (int option : availableOptionsForTransitionType(animationType)) {
        auto transition = std::make_shared<CVNShaderTransition>();
        transition->setShaderAnimationType(animationType);
        transition->setShaderAnimationOption(option);
        transition->setName(typeName + " " + AnimationPreset::stringFromAnimationOption(option).value_or(""));
        // The base class looks for a bundled picture named "TR_" plus this ID, so renaming a type
        // in the table also changes which picture is looked up.
        const std::string uniqueID = typeName + "_" + AnimationPreset::keyFromAnimationOption(option).value_or("");
        transition->setUniqueID(uniqueID);
        platform::reportDiagnostic(platform::DiagnosticLevel::Info, uniqueID);
        catalogue.push_back(std::move(transition));
      }
    }
    return catalogue;
  }();
  return kCatalogue;
}

std::vector<int> CVNShaderTransition::availableOptionsForTransitionType(int shaderAnimationType) {
  // The range is checked before the cast to size_t, where a negative type would turn into a huge
  // index.
  if (shaderAnimationType < 0 || shaderAnimationType >= static_cast<int>(shaderTypes().size())) return {};
  return shaderTypes()[static_cast<std::size_t>(shaderAnimationType)].options;
}

std::string CVNShaderTransition::stringFromShaderAnimationType(int shaderAnimationType) {
  if (shaderAnimationType < 0 || shaderAnimationType >= static_cast<int>(shaderTypes().size())) {
    return "Missing Name (" + std::to_string(shaderAnimationType) + ")";
  }
  return shaderTypes()[static_cast<std::size_t>(shaderAnimationType)].name;
}

int CVNShaderTransition::shaderAnimationTypeFromString(std::string_view name) {
  // The match is exact and case-sensitive, and the position found is the type: "WipeSingleBox"
  // gives 1.
  for (std::size_t type = 0; type < shaderTypes().size(); ++type) {
    if (name == shaderTypes()[type].name) return static_cast<int>(type);
  }
  return kUnknownShaderAnimationType;
}

int CVNShaderTransition::shaderAnimationType() const { return getField(shaderAnimationType_); }
void CVNShaderTransition::setShaderAnimationType(int shaderAnimationType) {
  setField("shaderAnimationType", shaderAnimationType_, shaderAnimationType);
}
int CVNShaderTransition::shaderAnimationOption() const { return getField(shaderAnimationOption_); }
void CVNShaderTransition::setShaderAnimationOption(int shaderAnimationOption) {
  setField("shaderAnimationOption", shaderAnimationOption_, shaderAnimationOption);
}

}  // namespace engine
