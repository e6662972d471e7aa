// Reading the switcher into the model, the lookups and the tally triggers
// (main thread).

#include <cstdio>

#include "control/switchers/ATEMDeviceController.h"
#include "control/switchers/SwitcherConsole.h"

namespace control {
namespace {

// An empty optional means the driver could not give the name, which keeps that case apart from a
// name that is really empty. Callers skip or leave alone an input whose name did not read.
std::optional<std::string> longName(atem::IBMDSwitcherInput& input) {
  char name[256] = {};
  if (input.GetLongName(name, sizeof name) != atem::S_OK) return std::nullopt;
  return atem::textInBuffer(name);
}

}  // namespace

// Makes a new iterator on each call, so every walk starts at the first input. The result is empty
// when there is no switcher or the driver refuses, and callers must test it before use.
ComPtr<atem::IBMDSwitcherInputIterator> ATEMDeviceController::makeInputIterator() const {
  ComPtr<atem::IBMDSwitcher> switcher = session().switcher;
  ComPtr<atem::IBMDSwitcherInputIterator> iterator;
  if (!switcher ||
      switcher->CreateIterator(atem::IID_IBMDSwitcherInputIterator, reinterpret_cast<void**>(iterator.put())) < 0) {
    return {};
  }
  return iterator;
}

// The position in the returned list is the index used by the delegate and the lookups. A skipped
// input leaves no gap: if the third of five cannot be read, the fourth gets index 2. Port types
// are not filtered, so aux buses are listed here as well as among the outputs.
std::vector<ATEMInput> ATEMDeviceController::inputsFromIterator(atem::IBMDSwitcherInputIterator& iterator) {
  std::vector<ATEMInput> inputs;
  ComPtr<atem::IBMDSwitcherInput> input;
  while (iterator.Next(input.put()) == atem::S_OK && input) {
    atem::BMDSwitcherInputId identifier = 0;
    atem::FourCharCode portType = 0;
    const bool hasIdentifier = input->GetInputId(&identifier) == atem::S_OK;
    std::optional<std::string> name = longName(*input);
    if (hasIdentifier && name && input->GetPortType(&portType) == atem::S_OK) {
      inputs.emplace_back(std::move(*name), portType, identifier);
    }
  }
  return inputs;
}

// Rebuilds the whole input list. Without an iterator the old list stays as it was.
void ATEMDeviceController::updateInputNames() {
  ComPtr<atem::IBMDSwitcherInputIterator> iterator = makeInputIterator();
  if (!iterator) {
    log(1, true, "ATEMPlugin: Could not create IBMDSwitcherInputIterator iterator (updateInputNames)");
    return;
  }
  std::vector<ATEMInput> inputs = inputsFromIterator(*iterator);
  // Labels go out before the list is moved into availableInputs_, because the move gives the names
  // away. A delegate that looks up an input during these calls still sees the previous list.
  for (std::size_t index = 0; index < inputs.size() && delegate_; ++index) {
    delegate_->ATEMLabelOfInputAtIndex(static_cast<std::int32_t>(index), inputs[index].name, *this);
  }
  availableInputs_.set(std::move(inputs));
}

// Refreshes the name of one input and leaves the order of the list alone, so indexes already
// handed out stay valid. In contrast to updateInputNames, the list is stored before the delegate
// hears of the label.
void ATEMDeviceController::updateInputNameWithIdentifier(std::int64_t identifier) {
  ComPtr<atem::IBMDSwitcherInputIterator> iterator = makeInputIterator();
  if (!iterator) {
    log(1, true, "ATEMPlugin: Could not create IBMDSwitcherInputIterator iterator (updateInputNameWithIdentifier)");
    return;
  }
  ComPtr<atem::IBMDSwitcherInput> input;
  while (iterator->Next(input.put()) == atem::S_OK && input) {
    atem::BMDSwitcherInputId candidate = 0;
    if (input->GetInputId(&candidate) == atem::S_OK && candidate == identifier) break;
  }
  // A null input here means the walk ended without meeting the identifier.
  if (!input) return;
  std::optional<std::string> name = longName(*input);
  if (!name) return;
  std::vector<ATEMInput> inputs = availableInputs_.get();
  const std::int32_t index = indexOfInputWithIdentifier(identifier);
  // An input the switcher knows but the model does not is ignored; adding one is left to
  // updateInputNames. The test must come before the subscript, as -1 would index outside the list.
  if (index < 0) return;
  inputs[static_cast<std::size_t>(index)].name = *name;
  availableInputs_.set(std::move(inputs));
  if (delegate_) delegate_->ATEMLabelOfInputAtIndex(index, *name, *this);
}

// Appends program and preview, which are not inputs of the switcher and so have fixed negative
// identifiers. Without a block both are still added, with source 0.
void ATEMDeviceController::addBuiltInOutputs(const ComPtr<atem::IBMDSwitcherMixEffectBlock>& block) {
  std::int64_t program = 0;
  std::int64_t preview = 0;
  if (block) {
    block->GetInt(atem::kMixEffectProgramInput, &program);
    block->GetInt(atem::kMixEffectPreviewInput, &preview);
  }
  availableOutputs_.emplace_back(kATEMProgramOutputName, kATEMProgramOutputIdentifier, false);
  availableOutputs_.back().selectedSource = program;
  availableOutputs_.emplace_back(kATEMPreviewOutputName, kATEMPreviewOutputIdentifier, false);
  availableOutputs_.back().selectedSource = preview;
}

void ATEMDeviceController::updateOutputNames() {
  ComPtr<atem::IBMDSwitcherInputIterator> iterator = makeInputIterator();
  if (!iterator) {
    log(1, true, "ATEMPlugin: Could not create IBMDSwitcherInputIterator iterator (updateOutputNames)");
    return;
  }
  // The list is cleared only after the iterator is known to exist, so a failure above keeps the
  // old outputs.
  availableOutputs_.clear();
  // The built-in outputs go in first, which puts program at index 0, preview at 1 and the aux
  // buses from 2 on.
  addBuiltInOutputs(session().mixEffectBlock);
  ComPtr<atem::IBMDSwitcherInput> input;
  while (iterator->Next(input.put()) == atem::S_OK && input) {
    atem::FourCharCode portType = 0;
    atem::BMDSwitcherInputId identifier = 0;
    if (input->GetPortType(&portType) != atem::S_OK || portType != atem::kPortTypeAuxOutput) continue;
    if (!ComPtr<atem::IBMDSwitcherInputAux>::query(input.get(), atem::IID_IBMDSwitcherInputAux)) continue;
    std::optional<std::string> name = longName(*input);
    if (!name || input->GetInputId(&identifier) != atem::S_OK) continue;
    // A new aux entry starts with selectedSource 0, as its routing is not read here.
    // updateAuxState fills it in: a bus that carries input 3 differs from 0 and is stored and
    // reported then.
    availableOutputs_.emplace_back(std::move(*name), identifier, true);
  }
  if (delegate_) delegate_->ATEMConfigurationDidChangeForDevice(*this);
}

void ATEMDeviceController::updateDownstreamKeyerNames() {
  ComPtr<atem::IBMDSwitcher> switcher = session().switcher;
  if (!switcher) return;
  ComPtr<atem::IBMDSwitcherDownstreamKeyIterator> iterator;
  if (switcher->CreateIterator(atem::IID_IBMDSwitcherDownstreamKeyIterator,
                               reinterpret_cast<void**>(iterator.put())) < 0 ||
      !iterator) {
    return;
  }
  // From here the list is rebuilt in iterator order, the same order keyerAtIndex counts in. Both
  // must agree, or a label would belong to a different keyer than the one switched.
  availableDownstreamKeyers_.clear();
  ComPtr<atem::IBMDSwitcherDownstreamKey> keyer;
  while (iterator->Next(keyer.put()) == atem::S_OK && keyer) {
    char name[32];
    // The label is made from the position and not read from the keyer. The size is taken before
    // the entry is added, so an empty list gives "Downstream Keyer 1". The text has 17 characters
    // before the number, and a ten-digit number with its end mark still fits in 32.
    std::snprintf(name, sizeof name, "Downstream Keyer %i", static_cast<int>(availableDownstreamKeyers_.size() + 1));
    availableDownstreamKeyers_.emplace_back(name);
  }
  // A second pass, so that the delegate finds the complete list from its first call on.
  for (std::size_t index = 0; index < availableDownstreamKeyers_.size() && delegate_; ++index) {
    delegate_->ATEMLabelOfDownstreamKeyerAtIndex(static_cast<std::int32_t>(index),
                                                 availableDownstreamKeyers_[index].name, *this);
  }
}

// Brings the stored program source in line with the switcher and tells the delegate only of a real
// change. The transition position is read just for the log.
void ATEMDeviceController::updateProgramState() {
  ComPtr<atem::IBMDSwitcherMixEffectBlock> block = session().mixEffectBlock;
  if (!block) return;
  std::int64_t program = 0;
  double position = 0;
  block->GetInt(atem::kMixEffectProgramInput, &program);
  block->GetFloat(atem::kMixEffectTransitionPosition, &position);
  char message[128];
  std::snprintf(message, sizeof message, "ATEMPlugin: --> updateProgramState: to %lli position = %f",
                static_cast<long long>(program), position);
  log(2, false, message);
  const std::int32_t output = indexOfProgramOutput();
  // The program entry exists only once updateOutputNames has run; before that there is nowhere to
  // store the source.
  if (output < 0) return;
  ATEMOutput& programOutput = availableOutputs_[static_cast<std::size_t>(output)];
  // Repeated events for the same source stop here. updateOutputNames already stores the current
  // program input, so a call right after it reports nothing unless the program has changed in
  // between.
  if (programOutput.selectedSource == program) return;
  programOutput.selectedSource = program;
  // The model is updated first, so the delegate reads the new source. The input index is -1 when
  // the program source is not in the input list.
  if (delegate_) delegate_->ATEMSelectedInput(indexOfInputWithIdentifier(program), output, *this);
}

// Takes no identifier of the bus that changed, so it walks all aux buses and finds the changed
// ones by comparing each source with the model.
void ATEMDeviceController::updateAuxState() {
  ComPtr<atem::IBMDSwitcherInputIterator> iterator = makeInputIterator();
  if (!iterator) {
    log(1, true, "ATEMPlugin: Could not create IBMDSwitcherInputIterator iterator (updateAuxState)");
    return;
  }
  ComPtr<atem::IBMDSwitcherInput> input;
  while (iterator->Next(input.put()) == atem::S_OK && input) {
    atem::FourCharCode portType = 0;
    if (input->GetPortType(&portType) != atem::S_OK || portType != atem::kPortTypeAuxOutput) continue;
    auto aux = ComPtr<atem::IBMDSwitcherInputAux>::query(input.get(), atem::IID_IBMDSwitcherInputAux);
    atem::BMDSwitcherInputId identifier = 0;
    atem::BMDSwitcherInputId source = 0;
    if (!aux || input->GetInputId(&identifier) != atem::S_OK || aux->GetInputSource(&source) != atem::S_OK) continue;
    const std::int32_t output = indexOfOutputWithIdentifier(identifier);
    // Skips a bus that is not in the model or whose source is already known. With stored sources 3
    // and 5 and the switcher reporting 3 and 7, only the second bus reaches the delegate.
    if (output < 0 || availableOutputs_[static_cast<std::size_t>(output)].selectedSource == source) continue;
    availableOutputs_[static_cast<std::size_t>(output)].selectedSource = source;
    if (delegate_) delegate_->ATEMSelectedInput(indexOfInputWithIdentifier(source), output, *this);
  }
}

// The on-air state is read from the switcher for the log and is not kept in the model.
void ATEMDeviceController::updateDownstreamKeyerStateAtIndex(std::int32_t index) {
  switcherConsoleLog("Downstream Keyer %i has changed its OnAir state (%i)", index,
                     keyStateForDownstreamKeyerAtIndex(index) ? 1 : 0);
}

void ATEMDeviceController::updateMacroNames() {
  ComPtr<atem::IBMDSwitcherMacroPool> pool = session().macroPool;
  if (!pool) {
    log(1, true, "ATEMPlugin: mMacroPool = NULL");
    return;
  }
  std::uint32_t count = 0;
  // count starts at 0, so if the call leaves it untouched, the loop does not run and the map ends
  // up empty.
  pool->GetMaxCount(&count);
  // The lock is held from the clear to the last entry, so runMacroWithName cannot look into a
  // half-filled map.
  std::lock_guard guard(macroMutex_);
  macroIndexes_.clear();
  for (std::uint32_t index = 0; index < count; ++index) {
    bool valid = false;
    char name[256] = {};
    // Macro slots may be empty. The slot number, not a count of valid macros, is stored, since
    // that is what Run is given.
    if (pool->IsValid(index, &valid) != atem::S_OK || !valid) continue;
    if (pool->GetName(index, name, sizeof name) != atem::S_OK) continue;
    // A name used twice keeps the higher slot: with "Intro" in slots 2 and 5, the map holds 5.
    macroIndexes_[atem::textInBuffer(name)] = index;
  }
}

// The unset clip player input (-1) must not match an input that is not in
// the list (-1 too): only a listed input triggers.
void ATEMDeviceController::tallyOnProgramInputNameWithIdentifier(std::int64_t identifier) {
  // The tally carries a switcher identifier, but the clip player input is a list position, so the
  // identifier is translated first. With inputs 0, 1 and 1000 in the list, a tally for 1000 gives
  // position 2 and triggers only if indexOfClipPlayerInput_ is 2.
  const std::int64_t position = indexOfInputWithIdentifier(identifier);
  if (position < 0 || position != indexOfClipPlayerInput_) return;
  // Set before the delegate is called, so isPlayingClip already answers true inside the start
  // callback.
  isPlayingClip_ = true;
  if (delegate_) delegate_->ATEMTriggeredPlaybackStartForDevice(*this);
}

void ATEMDeviceController::tallyOffProgramInputNameWithIdentifier(std::int64_t identifier) {
  // Uses the same match as the tally-on case, so tally changes of other inputs do not stop the
  // clip.
  const std::int64_t position = indexOfInputWithIdentifier(identifier);
  if (position < 0 || position != indexOfClipPlayerInput_) return;
  isPlayingClip_ = false;
  if (delegate_) delegate_->ATEMTriggeredPlaybackStopForDevice(*this);
}

// ---- Lookups ----

std::optional<std::string> ATEMDeviceController::nameOfOutputAtIndex(std::int64_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= availableOutputs_.size()) return std::nullopt;
  return availableOutputs_[static_cast<std::size_t>(index)].name;
}

namespace {

// The base of the lookups by name and identifier. The first match wins, and an empty list or no
// match gives -1, the value the header promises for something not in the list.
template <typename List, typename Matches>
std::int64_t firstPosition(const List& list, Matches matches) {
  for (std::size_t index = 0; index < list.size(); ++index) {
    if (matches(list[index])) return static_cast<std::int64_t>(index);
  }
  return -1;
}

}  // namespace

std::int64_t ATEMDeviceController::indexOfOutputWithName(const std::string& name) const {
  // The comparison is exact, including case. Because the built-in outputs come first, an aux bus
  // that is also named "Preview" is not found by name; its identifier still finds it.
  return firstPosition(availableOutputs_, [&](const ATEMOutput& output) { return output.name == name; });
}

std::int64_t ATEMDeviceController::indexOfInputWithName(const std::string& name) const {
  return firstPosition(availableInputs_.get(), [&](const ATEMInput& input) { return input.name == name; });
}

std::optional<ATEMInput> ATEMDeviceController::inputWithIdentifier(std::int64_t identifier) const {
  // One copy serves both the search and the final read, so the index fits the list it is used on.
  const std::vector<ATEMInput> inputs = availableInputs_.get();
  const std::int64_t index = firstPosition(inputs, [&](const ATEMInput& input) { return input.identifier == identifier; });
  if (index < 0) return std::nullopt;
  return inputs[static_cast<std::size_t>(index)];
}

std::optional<ATEMOutput> ATEMDeviceController::outputWithIdentifier(std::int64_t identifier) const {
  const std::int32_t index = indexOfOutputWithIdentifier(identifier);
  if (index < 0) return std::nullopt;
  // Returns a copy; later changes to the model do not show in it.
  return availableOutputs_[static_cast<std::size_t>(index)];
}

std::int32_t ATEMDeviceController::indexOfInputWithIdentifier(std::int64_t identifier) const {
  return static_cast<std::int32_t>(
      firstPosition(availableInputs_.get(), [&](const ATEMInput& input) { return input.identifier == identifier; }));
}

std::int32_t ATEMDeviceController::indexOfOutputWithIdentifier(std::int64_t identifier) const {
  // The fixed identifiers -1 and -2 are searched like those of the aux buses, which is how
  // indexOfProgramOutput and indexOfPreviewOutput work. Do not confuse the identifier -1 of
  // program with the result -1 for not found.
  return static_cast<std::int32_t>(
      firstPosition(availableOutputs_, [&](const ATEMOutput& output) { return output.identifier == identifier; }));
}

}  // namespace control
