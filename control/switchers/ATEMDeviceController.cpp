// Connecting, monitoring, losing the switcher and retrying.

#include "control/switchers/ATEMDeviceController.h"

#include <arpa/inet.h>

#include "control/switchers/ATEMSwitcherDriver.h"
#include "foundation/log/CVNLogController.h"

namespace control {

// All monitors report to one sink that points back at this controller, which is why the destructor
// has to close the sink.
ATEMDeviceController::ATEMDeviceController()
    : sink_(std::make_shared<ATEMEventSink>(this)),
      switcherMonitor_(ComPtr<SwitcherMonitor>::adopt(new SwitcherMonitor(sink_))),
      mixEffectBlockMonitor_(ComPtr<MixEffectBlockMonitor>::adopt(new MixEffectBlockMonitor(sink_))) {}

ATEMDeviceController::~ATEMDeviceController() {
  // Cleared first, so that main-thread tasks still waiting in postToMain or a retry do nothing
  // once the controller is gone.
  lifetime_->alive = false;
  retry_.cancel();
  sink_->close();
  // Work already queued finishes first, so nothing registers after the stop.
  if (!connectionQueue_.sync([this] { stopSwitcherMonitoring(); }, std::chrono::seconds(10))) {
    stopSwitcherMonitoring();
  }
}

void ATEMDeviceController::log(std::uint32_t level, bool show, const std::string& message) const {
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(level, show, message);
}

// Tasks that capture `this` go through here: the queued block shares ownership of the lifetime
// flag, not of the controller, and can still read the flag after destruction.
void ATEMDeviceController::postToMain(std::function<void()> task) {
  platform::DispatchQueue::main().async([lifetime = lifetime_, task = std::move(task)] {
    // The controller is destroyed on the main thread, so no lock is needed here.
    if (lifetime->alive) task();
  });
}

std::string ATEMDeviceController::switcherName() const {
  std::lock_guard guard(stateMutex_);
  return switcherName_;
}

void ATEMDeviceController::setSwitcherName(std::string name) {
  std::lock_guard guard(stateMutex_);
  switcherName_ = std::move(name);
}

std::string ATEMDeviceController::switcherIPAddress() const {
  std::lock_guard guard(stateMutex_);
  return switcherIPAddress_;
}

void ATEMDeviceController::setSwitcherIPAddress(std::string address) {
  std::lock_guard guard(stateMutex_);
  switcherIPAddress_ = std::move(address);
}

// Returns a copy whose pointers hold their own references, so the caller can use them without the
// lock even if a stop empties the session meanwhile.
ATEMDeviceController::Session ATEMDeviceController::session() const {
  std::lock_guard guard(stateMutex_);
  return session_;
}

// Takes the bytes from the highest down: 0x61757820 gives "aux ".
std::string ATEMDeviceController::stringWithOSType(std::uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text.push_back(static_cast<char>((code >> shift) & 0xFF));
  return text;
}

bool ATEMDeviceController::validateIPAddress(const std::string& address) {
  if (address.size() < 7) return false;
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, address.c_str(), buffer) == 1 || inet_pton(AF_INET6, address.c_str(), buffer) == 1;
}

// shouldBeConnected_ is what the operator wants, while shouldReconnect_ is cleared by failures
// that another attempt cannot cure: missing drivers or incompatible firmware.
bool ATEMDeviceController::shouldRetry() const {
  return shouldReconnect_ && shouldBeConnected_ && !isConnected_.get();
}

void ATEMDeviceController::connect() {
  log(2, false, "ATEMPlugin: Connecting to ATEM switcher");
  shouldBeConnected_ = true;
  ComPtr<atem::IBMDSwitcherDiscovery> discovery = makeSwitcherDiscovery();
  if (!discovery) {
    // Reported from the connection queue like any other failed attempt, so the stop inside it runs
    // in order with other connection work.
    connectionQueue_.async([this] {
      shouldReconnect_ = false;
      switcherDidFailToConnectWithReason(kATEMDriversNotInstalled);
    });
    return;
  }
  // Set here, before the queue can report the attempt's end.
  isConnecting_.set(true);
  connectionQueue_.async([this, discovery] {
    ComPtr<atem::IBMDSwitcher> switcher;
    atem::FourCharCode failure = 0;
    // Read when the attempt runs, so an address changed while it was queued still counts.
    const std::string address = switcherIPAddress();
    // A negative result and a missing switcher both count as failure. Of the reasons below, only
    // incompatible firmware rules out another try.
    if (discovery->ConnectTo(address.c_str(), switcher.put(), &failure) < 0 || !switcher) {
      std::string reason = kATEMUnknownFailure;
      if (failure == atem::kConnectFailureNoResponse) {
        reason = kATEMNoResponse;
      } else if (failure == atem::kConnectFailureIncompatibleFirmware) {
        shouldReconnect_ = false;
        reason = kATEMIncompatibleFirmware;
      }
      switcherDidFailToConnectWithReason(reason);
      return;
    }
    {
      std::lock_guard guard(stateMutex_);
      // Must be stored before switcherDidConnect, because startSwitcherMonitoring reads the
      // switcher back from the session.
      session_.switcher = std::move(switcher);
    }
    switcherDidConnect();
  });
}

void ATEMDeviceController::disconnect() {
  log(2, false, "ATEMPlugin: Disconnecting from ATEM switcher");
  // Cleared at once on the calling thread, so an attempt still running on the queue finds no retry
  // wanted when it fails. The stop then waits its turn behind that attempt.
  shouldBeConnected_ = false;
  connectionErrorString_.set("");
  connectionQueue_.async([this] { stopSwitcherMonitoring(); });
}

void ATEMDeviceController::switcherDidConnect() {
  log(2, false, "ATEMPlugin: successfully connected to ATEM switcher");
  // A monitoring that cannot start would leave the controller connecting for
  // ever and block every retry: give the attempt up and try again.
  if (!startSwitcherMonitoring()) switcherDidFailToConnectWithReason(kATEMUnknownFailure);
}

void ATEMDeviceController::switcherDidFailToConnectWithReason(const std::string& reason) {
  // The follow-up runs on the main thread after the stop has cleared isConnected_, so shouldRetry
  // judges the new state.
  stopSwitcherMonitoring([this, reason] {
    log(1, true, "ATEMPlugin: could not connect to ATEM switcher (" + reason + ")");
    // A failure that ends after the operator's disconnect is not shown.
    if (shouldBeConnected_) connectionErrorString_.set(reason);
    if (shouldRetry()) retryConnectingToTheSwitcher();
  });
}

void ATEMDeviceController::switcherDidDisconnect() {
  ComPtr<atem::IBMDSwitcher> lost = session().switcher;
  // A late event of a connection that is already gone.
  if (!lost) return;
  // A second report of the same loss finds the session already emptied and returns, so one loss is
  // logged and retried once.
  connectionQueue_.async([this, lost] {
    // Held, the lost switcher cannot share its address with a newer connection's.
    if (session().switcher.get() != lost.get()) return;
    stopSwitcherMonitoring([this] {
      log(1, true, "ATEMPlugin: lost connection to the ATEM switcher");
      if (shouldRetry()) retryConnectingToTheSwitcher();
    });
  });
}

void ATEMDeviceController::retryConnectingToTheSwitcher() {
  // Replaces a retry that is still waiting, so at most one is pending.
  retry_.cancel();
  // On the main thread, like connect() and the destructor.
  retry_ = platform::DispatchQueue::main().after(kATEMRetryDelay, [this, lifetime = lifetime_] {
    if (!lifetime->alive) return;
    // Checked again after the delay, since the operator may have disconnected or started another
    // attempt in the meantime.
    if (shouldBeConnected_ && !isConnecting_.get()) connect();
  });
}

// Registers with the driver step by step and returns false as soon as a required part is missing.
// Steps already done are not undone here: switcherDidConnect takes the failure path, whose stop
// removes them through the session and the monitor lists. The mix effect block, the keyer iterator
// and the macro pool are required; the input iterator is not.
bool ATEMDeviceController::startSwitcherMonitoring() {
  Session current = session();
  if (!current.switcher) {
    log(1, true, "ATEMPlugin: mSwitcher = NULL");
    return false;
  }
  char name[256] = {};
  if (current.switcher->GetProductName(name, sizeof name) != atem::S_OK) {
    log(1, true, "ATEMPlugin: Could not get switcher product name");
    return false;
  }
  // Converted to a string before posting, because the name buffer ends with this call.
  postToMain([this, product = atem::textInBuffer(name)] { setSwitcherName(product); });
  current.switcher->AddCallback(switcherMonitor_.get());

  if (ComPtr<atem::IBMDSwitcherInputIterator> inputs = makeInputIterator()) {
    ComPtr<atem::IBMDSwitcherInput> input;
    while (inputs->Next(input.put()) == atem::S_OK && input) {
      auto monitor = ComPtr<InputMonitor>::adopt(new InputMonitor(input, sink_));
      atem::FourCharCode portType = 0;
      ComPtr<atem::IBMDSwitcherInputAux> aux;
      // Only an aux output is asked for the aux interface, and it then gets two monitors: one as
      // an input and one for its aux side.
      if (input->GetPortType(&portType) == atem::S_OK && portType == atem::kPortTypeAuxOutput) {
        aux = ComPtr<atem::IBMDSwitcherInputAux>::query(input.get(), atem::IID_IBMDSwitcherInputAux);
      }
      std::lock_guard guard(stateMutex_);
      if (aux) inputAuxMonitors_.push_back(ComPtr<InputAuxMonitor>::adopt(new InputAuxMonitor(aux, sink_)));
      inputMonitors_.push_back(std::move(monitor));
    }
  }

  ComPtr<atem::IBMDSwitcherMixEffectBlockIterator> blocks;
  if (current.switcher->CreateIterator(atem::IID_IBMDSwitcherMixEffectBlockIterator,
                                       reinterpret_cast<void**>(blocks.put())) < 0 ||
      !blocks) {
    log(1, true, "ATEMPlugin: Could not create IBMDSwitcherMixEffectBlockIterator iterator");
    return false;
  }
  ComPtr<atem::IBMDSwitcherMixEffectBlock> block;
  // Only the first mix effect block is monitored, even if the switcher offers more.
  if (blocks->Next(block.put()) != atem::S_OK || !block) {
    log(1, true, "ATEMPlugin: Could not get the first IBMDSwitcherMixEffectBlock");
    return false;
  }
  block->AddCallback(mixEffectBlockMonitor_.get());
  {
    std::lock_guard guard(stateMutex_);
    // Kept so that stopSwitcherMonitoring can find the block and remove the callback added above.
    session_.mixEffectBlock = block;
  }

  ComPtr<atem::IBMDSwitcherDownstreamKeyIterator> keyers;
  if (current.switcher->CreateIterator(atem::IID_IBMDSwitcherDownstreamKeyIterator,
                                       reinterpret_cast<void**>(keyers.put())) < 0 ||
      !keyers) {
    log(1, true, "ATEMPlugin: Could not get the IID_IBMDSwitcherDownstreamKeyIterator");
    return false;
  }
  ComPtr<atem::IBMDSwitcherDownstreamKey> keyer;
  // The index is the keyer's position in the driver's order, counted from 0, and is how its
  // monitor is told which keyer it has.
  for (std::int32_t index = 0; keyers->Next(keyer.put()) == atem::S_OK && keyer; ++index) {
    auto monitor = ComPtr<DownstreamKeyerMonitor>::adopt(new DownstreamKeyerMonitor(keyer, index, sink_));
    std::lock_guard guard(stateMutex_);
    keyerMonitors_.push_back(std::move(monitor));
  }

  auto pool = ComPtr<atem::IBMDSwitcherMacroPool>::query(current.switcher.get(), atem::IID_IBMDSwitcherMacroPool);
  if (!pool) {
    log(1, true, "ATEMPlugin: Could not get the IID_IBMDSwitcherMacroPool");
    return false;
  }
  {
    std::lock_guard guard(stateMutex_);
    session_.macroPool = pool;
  }

  // One task fills in names and states before the delegate is told and isConnected_ turns true, so
  // observers of that flag find complete data. The old value is read first, so the delegate is not
  // told again while already connected.
  postToMain([this] {
    const bool wasConnected = isConnected_.get();
    updateInputNames();
    updateOutputNames();
    updateDownstreamKeyerNames();
    updateProgramState();
    updatePreviewState();
    updateAuxState();
    updateMacroNames();
    if (!wasConnected && delegate_) delegate_->ATEMDeviceDidConnect(*this);
    isConnecting_.set(false);
    isConnected_.set(true);
    connectionErrorString_.set("");
  });
  return true;
}

// Undoes startSwitcherMonitoring at whatever step it stopped, then runs `thenOnMain` on the main
// thread if the controller still exists. Called with nothing registered, it only resets the state.
void ATEMDeviceController::stopSwitcherMonitoring(std::function<void()> thenOnMain) {
  // Events of this connection that are still on their way are dropped.
  sink_->beginNewConnection();
  Session old;
  std::vector<ComPtr<InputMonitor>> inputs;
  std::vector<ComPtr<InputAuxMonitor>> auxes;
  std::vector<ComPtr<DownstreamKeyerMonitor>> keyers;
  {
    std::lock_guard guard(stateMutex_);
    // Session and monitors are moved out under the lock, so other threads see an empty session at
    // once and a repeated stop has nothing left to detach. The local copies keep the objects alive
    // until their callbacks are removed.
    old = std::exchange(session_, Session{});
    inputs.swap(inputMonitors_);
    auxes.swap(inputAuxMonitors_);
    keyers.swap(keyerMonitors_);
  }
  // The driver is called without our lock: its threads may be delivering.
  for (auto& monitor : inputs) monitor->detach();
  for (auto& monitor : auxes) monitor->detach();
  for (auto& monitor : keyers) monitor->detach();
  // Null when the start failed before reaching the block, in which case no callback was added.
  if (old.mixEffectBlock) old.mixEffectBlock->RemoveCallback(mixEffectBlockMonitor_.get());
  if (old.switcher) old.switcher->RemoveCallback(switcherMonitor_.get());
  // Posted last and as one task: whoever sees the controller idle also sees
  // its callbacks gone and what follows the stop.
  postToMain([this, thenOnMain = std::move(thenOnMain)] {
    isConnecting_.set(false);
    isConnected_.set(false);
    setSwitcherName("");
    // Runs after the flags are cleared, so a follow-up may start a new attempt.
    if (thenOnMain) thenOnMain();
  });
}

}  // namespace control
