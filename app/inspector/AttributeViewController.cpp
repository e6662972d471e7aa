/*
 * Keeps the display state of one clip attribute in step with the clips and carries the operator's
 * changes back to them. Reading goes through updateInterface, which asks the data source for a
 * value and lets setAttributeValue turn it into box, label and text. Typed text waits in
 * state_.value, marked by edited_, until attributeValueFieldChanged checks and writes it. A reload
 * before that commit replaces the text and clears the mark.
 */
#include "app/inspector/AttributeViewController.h"

#include <algorithm>

namespace app::inspector {
namespace {

constexpr const char* kAttributeErrorDomain = "AttributeViewController";
// The value type of an attribute whose value is the full path of a file of the node.
constexpr const char* kFileValueType = "File";
enum class AttributeError { TooLong = 1, ControlCharacter = 2, NotAPossibleValue = 3 };

// A list of possible values decides alone: membership is enough, and the length and control
// character tests apply only to free text. A value outside the list is refused even if it is short
// and printable.
platform::Status checkValue(const nodes::Attribute& attribute, const std::string& value) {
  const std::string name = attribute.displayName().value_or(attribute.name().value_or(""));
  if (const auto possible = attribute.possibleValues(); possible && !possible->empty()) {
    if (std::find(possible->begin(), possible->end(), value) == possible->end()) {
      return platform::Error(kAttributeErrorDomain, AttributeError::NotAPossibleValue, "\"" + value + "\" is not a value of " + name + ".");
    }
    return platform::Status::success();
  }
  if (value.size() > kMaximumAttributeTextLength) {
    return platform::Error(kAttributeErrorDomain, AttributeError::TooLong, name + " takes at most 4096 characters.");
  }
  // The unsigned parameter matters: with a signed char, the bytes of a non-ASCII UTF-8 character
  // would be negative, fall below 0x20 and be refused as control characters.
  if (std::any_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return platform::Error(kAttributeErrorDomain, AttributeError::ControlCharacter, name + " takes no control characters.");
  }
  return platform::Status::success();
}

}  // namespace

// Reads the data source during construction, so the source must already be able to answer for this
// attribute.
AttributeViewController::AttributeViewController(std::shared_ptr<nodes::Attribute> attribute,
                                                 AttributeDataSource& dataSource)
    : attribute_(std::move(attribute)), dataSource_(dataSource) {
  updateInterface();
}

// Swaps the attribute only; state_ still describes the old one until updateInterface is called.
void AttributeViewController::setAttribute(std::shared_ptr<nodes::Attribute> attribute) {
  attribute_ = std::move(attribute);
}

void AttributeViewController::disabledInterface(bool disabled) {
  interfaceDesabled_ = disabled;
  refreshEnabled();
}

void AttributeViewController::refreshEnabled() {
  // A mixed box leaves the value control usable, so one text can be given to clips that differ.
  // The box itself depends on the lock alone, or an attribute that is off could never be turned
  // on.
  state_.controlEnabled = state_.checkBox != CheckState::Off && !interfaceDesabled_;
  state_.checkBoxEnabled = !interfaceDesabled_;
}

// Only a value the clips carry counts: the default is the item's own file.
void AttributeViewController::refreshNote() {
  const bool missing = attribute_->valueType() == kFileValueType && state_.checkBox == CheckState::On &&
                       !state_.value.empty() && state_.value != attribute_->defaultValue() &&
                       !dataSource_.nodeHasFile(state_.value);
  state_.note = missing ? kNoSuchFileText : "";
}

void AttributeViewController::updateInterface() {
  state_.possibleValues = attribute_->possibleValues().value_or(std::vector<std::string>{});
  const auto value = dataSource_.valueForAttributeName(attribute_->name().value_or(""));
  // Only a missing value falls back to the inherited one. Clips that differ yield an empty string,
  // which is a value here and goes on to show the mixed box.
  if (!value) {
    if (const auto inherited = dataSource_.heritedAttributesForAttributeName(attribute_->name().value_or(""))) {
      setAttributeValue(inherited, true);
      return;
    }
  }
  setAttributeValue(value, false);
}

void AttributeViewController::setAttributeValue(const std::optional<std::string>& value, bool inherited) {
  edited_ = false;
  if (!value) {
    state_.value = attribute_->defaultValue().value_or("");
    state_.labelBold = false;
    state_.checkBox = CheckState::Off;
  } else if (value->empty()) {
    state_.value.clear();
    state_.labelBold = true;
    state_.checkBox = CheckState::Mixed;
  } else {
    state_.value = *value;
    state_.checkBox = CheckState::On;
    state_.labelBold = !inherited;
    // An inherited value is shown as text, but the box stays off and the label plain because the
    // clips carry nothing themselves.
    if (inherited) state_.checkBox = CheckState::Off;
  }
  // Both refreshes read the box and value set above, so they have to come last.
  refreshEnabled();
  refreshNote();
}

void AttributeViewController::controlTextDidChange(std::string text) {
  edited_ = true;
  state_.value = std::move(text);
}

platform::Status AttributeViewController::attributeValueFieldChanged() {
  const std::string name = attribute_->name().value_or("");
  const std::string value = controlStringValue();
  // Committing the text the clips already share records no change and writes nothing. With clips
  // carrying 5 and 7 the common value is empty, so typing 5 still counts as a change.
  if (dataSource_.valueForAttributeName(name) == value) return platform::Status::success();
  if (platform::Status status = checkValue(*attribute_, value); !status) {
    // Reloading puts the clips' value back in the control, so refused text does not linger there.
    updateInterface();
    return status;
  }
  dataSource_.recordChange();
  attribute_->setValue(value);
  dataSource_.setValue(value, name);
  state_.labelBold = value != attribute_->defaultValue().value_or("");
  refreshNote();
  return platform::Status::success();
}

void AttributeViewController::attributeEnabledCheckboxChanged() {
  // The box's own step (on to off, off to mixed, mixed to on), then mixed
  // becomes on and on becomes off: a click turns off on and on the rest.
  CheckState state = state_.checkBox == CheckState::On    ? CheckState::Off
                     : state_.checkBox == CheckState::Off ? CheckState::Mixed
                                                          : CheckState::On;
  // Traced through both steps, off goes to mixed and then on, on goes to off and stays, and mixed
  // goes to on and then off. One click on differing clips therefore removes the attribute from
  // them.
  state = state == CheckState::On ? CheckState::Off : state == CheckState::Mixed ? CheckState::On : state;
  state_.checkBox = state;
  const std::string name = attribute_->name().value_or("");
  if (state == CheckState::On) {
    refreshEnabled();
    const std::string value = controlStringValue().empty() ? attribute_->defaultValue().value_or("") : controlStringValue();
    dataSource_.setValue(value, name);
    updateInterface();
    return;
  }
  const auto defaultValue = attribute_->defaultValue();
  // The comparison must precede the removal, which erases the value it reads. With a default of 0,
  // dropping a carried 5 marks the playlist as changed, while dropping a carried 0 does not.
  if (defaultValue && dataSource_.valueForAttributeName(name) != defaultValue) dataSource_.recordChange();
  refreshEnabled();
  dataSource_.setValue(std::nullopt, name);
  updateInterface();
}

void AttributeViewController::saveAttributeValueFields() {
  if (!edited_) return;
  // The value only: the box step would turn an on box off and drop the value.
  (void)attributeValueFieldChanged();
  edited_ = false;
}

}  // namespace app::inspector
