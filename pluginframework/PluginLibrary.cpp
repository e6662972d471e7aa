/*
 * Loads a plug-in with dlopen, hands its entry a table of host callbacks and checks the table it
 * answers. The host calls out through the plug-in's table; the plug-in's threads come back through
 * the host table, whose context pointer names the library. Raw handles are resolved to wrappers
 * through weak references, so the maps keep nothing alive, while the wrappers are given the
 * library itself. mutex_ guards one library's delegate and maps; openLibrariesMutex guards loading
 * and unloading for the whole process.
 */
#include "pluginframework/PluginLibrary.h"

#include <dlfcn.h>

#include <condition_variable>
#include <mutex>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/PixelBuffer.h"
#include "pluginframework/PluginText.h"
#include "pluginframework/PluginVideoInput.h"
#include "pluginframework/PluginVideoOutput.h"

namespace pluginframework {
namespace {

using platform::media::PixelBuffer;

// A pixel buffer handle is a boxed reference to one of our buffers.
struct PixelBox {
  std::shared_ptr<PixelBuffer> buffer;
};

// Every library open in the process, by its loader handle. The loader hands
// out one handle per shared object, and a plug-in keeps its devices in the
// object's own memory: a second entry call would reset what the first
// holder still uses, so a second open shares the library instead.
std::mutex openLibrariesMutex;
std::unordered_map<void*, std::weak_ptr<PluginLibrary>> openLibraries;  // guarded by openLibrariesMutex

// A wrapper reached from a plug-in thread may hold the library's last reference;
// it goes on a global queue then, so the library never stops its own thread.
template <typename Wrapper>
void releaseOffPluginThread(std::shared_ptr<Wrapper>& wrapper) {
  // An empty pointer counts 0 and passes through unharmed, which pullFrame relies on. After the
  // move the reset below has nothing left to drop.
  if (wrapper.use_count() == 1) platform::DispatchQueue::global().async([last = std::move(wrapper)] {});
  wrapper.reset();
}

// Holds the strong references to its wrappers: while a device lives, the library's weak entries
// for its inputs and outputs still resolve.
class PluginDevice final : public CVNDevice {
 public:
  PluginDevice(std::vector<std::shared_ptr<CVNVideoInput>> inputs, std::vector<std::shared_ptr<CVNVideoOutput>> outputs)
      : inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}
  std::vector<std::shared_ptr<CVNVideoInput>> inputs() const override { return inputs_; }
  std::vector<std::shared_ptr<CVNVideoOutput>> outputs() const override { return outputs_; }

 private:
  const std::vector<std::shared_ptr<CVNVideoInput>> inputs_;
  const std::vector<std::shared_ptr<CVNVideoOutput>> outputs_;
};

// What plug-in threads wait on: one for all, so that wakeWaiters reaches
// every wait whatever the clock (the system clock's own waits end only by
// their deadline).
struct HostWaits {
  std::mutex mutex;
  std::condition_variable wake;
};
HostWaits& hostWaits() {
  static HostWaits& waits = *new HostWaits;  // plug-in threads may outlive static destruction
  return waits;
}

}  // namespace

// Built once and shared by every library, so context stays null here; open copies the table and
// fills in its own library. The lambdas capture nothing, which is what lets them become plain
// function pointers.
const CVNPluginHostTable& PluginLibrary::hostTableTemplate() {
  static const CVNPluginHostTable table = [] {
    CVNPluginHostTable t{};
    t.size = sizeof(CVNPluginHostTable);
    t.version = CVN_PLUGIN_ABI_VERSION;
    t.log = [](void* context, const char* message, std::int32_t level, std::int32_t show) {
      of(context).log(detail::text(message), level, show != 0);
    };
    t.deviceAppeared = [](void* context, CVNPluginDevice* device) { of(context).reportDevice(device, true); };
    t.deviceDisappeared = [](void* context, CVNPluginDevice* device) { of(context).reportDevice(device, false); };
    t.deviceConfigurationWillChange = [](void* context, std::int32_t forcing) {
      auto& self = of(context);
      std::lock_guard guard(self.mutex_);
      // Called with mutex_ held, so setDelegate waits for a running call and the old delegate
      // hears nothing after it returns. The mutex is not recursive: a delegate must not call back
      // from here into methods that lock it, such as deviceForHandle.
      if (self.delegate_) self.delegate_->deviceConfigurationWillChange(nullptr, forcing != 0);
    };
    t.deviceConfigurationChanged = [](void* context) {
      auto& self = of(context);
      std::lock_guard guard(self.mutex_);
      if (self.delegate_) self.delegate_->deviceConfigurationChanged(nullptr);
    };
    // Same clock as waitUntilNanoseconds, so a deadline is this value plus a delay: 5,000,000,000
    // now and a wait of 20 ms give 5,020,000,000.
    t.clockNanoseconds = [](void*) -> std::int64_t {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(platform::Clock::current().now().time_since_epoch())
          .count();
    };
    t.waitUntilNanoseconds = [](void*, std::int64_t deadline, const std::int32_t* cancelled) -> std::int32_t {
      HostWaits& waits = hostWaits();
      std::unique_lock lock(waits.mutex);
      auto& clock = platform::Clock::current();
      const platform::Clock::TimePoint due{
          std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::nanoseconds(deadline))};
      // A null flag means the wait can end only by its deadline. The acquire load lets the waiter
      // see what the plug-in wrote before it set the flag with release order.
      clock.waitUntil(lock, waits.wake, due,
                      [cancelled] { return cancelled && __atomic_load_n(cancelled, __ATOMIC_ACQUIRE); });
      // The time decides, not the flag: 0 once the deadline is reached, even if cancelled as well,
      // and 1 when the wait ended early.
      return clock.now() >= due ? 0 : 1;
    };
    // The plug-in sets its cancelled flag before calling this. The wake carries no information of
    // its own; each waiter looks at its own flag again.
    t.wakeWaiters = [](void*) {
      HostWaits& waits = hostWaits();
      // Taken and let go first: a waiter between its check of the flag and its wait holds it.
      { std::lock_guard guard(waits.mutex); }
      waits.wake.notify_all();
      platform::Clock::current().wakeWaiters();
    };
    t.createPixelBuffer = [](void*, std::uint32_t width, std::uint32_t height,
                             std::uint32_t fourCC) -> CVNPluginPixelBuffer* {
      platform::media::PixelBufferAttributes attributes;
      attributes.shareable = true;
      std::shared_ptr<PixelBuffer> buffer;
      if (PixelBuffer::create(width, height, fourCC, attributes, &buffer) != 0 || !buffer) return nullptr;
      // The handle owns one reference to the buffer, which lives until takePicture unboxes it;
      // that must happen once for each handle.
      return boxPicture(std::move(buffer));
    };
    t.pixelBufferBaseAddress = [](CVNPluginPixelBuffer* buffer) -> std::uint8_t* {
      return buffer ? reinterpret_cast<PixelBox*>(buffer)->buffer->baseAddress() : nullptr;
    };
    t.pixelBufferBytesPerRow = [](CVNPluginPixelBuffer* buffer) -> std::size_t {
      return buffer ? reinterpret_cast<PixelBox*>(buffer)->buffer->bytesPerRow() : 0;
    };
    // The reference takePicture answers is dropped at once, so the buffer goes too unless someone
    // else holds it.
    t.releasePixelBuffer = [](CVNPluginPixelBuffer* buffer) { takePicture(buffer); };
    t.pixelBufferDescribe = [](CVNPluginPixelBuffer* buffer, std::uint32_t* width, std::uint32_t* height,
                               std::uint32_t* fourCC) -> std::int32_t {
      // All pointers are tested before the first write, so a refused call leaves the caller's
      // values as they were.
      if (!buffer || !width || !height || !fourCC) return 1;
      const auto& picture = *reinterpret_cast<PixelBox*>(buffer)->buffer;
      *width = static_cast<std::uint32_t>(picture.width());
      *height = static_cast<std::uint32_t>(picture.height());
      *fourCC = picture.pixelFormatType();
      return 0;
    };
    t.inputDidProduceFrame = [](void* context, CVNPluginInput* input, const CVNPluginInputFrame* frame) {
      if (frame) of(context).deliverFrame(input, *frame);
    };
    t.inputFormatDidChange = [](void* context, CVNPluginInput* input) { of(context).inputFormatChanged(input); };
    t.inputConnectionDidChange = [](void* context, CVNPluginInput* input) {
      auto wrapper = of(context).inputForHandle(input);
      // No live wrapper means nobody in the host holds this input, so there is nothing to update.
      if (!wrapper) return;
      wrapper->connectionChanged();
      releaseOffPluginThread(wrapper);
    };
    // Answers 0 when the frame was filled and 1 when not, which includes an output without a live
    // wrapper. The local reference keeps the wrapper alive for the whole pull.
    t.pullFrame = [](void* context, CVNPluginOutput* output, CVNPluginOutputFrame* frame) -> std::int32_t {
      auto wrapper = of(context).outputForHandle(output);
      const bool pulled = wrapper && frame && wrapper->pull(*frame);
      releaseOffPluginThread(wrapper);
      return pulled ? 0 : 1;
    };
    return t;
  }();
  return table;
}

// The order matters: version and size are tested before the function pointers, since a shorter
// table could end before them. A longer table passes. Input and output tables may be absent;
// SDKVersionString and createVirtualOutput may be null and are tested where they are called.
bool pluginTableIsUsable(const CVNPluginTable* table) {
  return table && table->version == CVN_PLUGIN_ABI_VERSION && table->size >= sizeof(CVNPluginTable) &&
         table->pluginName && table->pluginVersionString && table->apiVersionString && table->driversSupportsARM64 &&
         table->driverIsInstalled && table->driverVersionSupported && table->driverIsUpToDate && table->deviceType &&
         table->searchCards && table->stopSearchingCards && table->deviceCount && table->deviceAt && table->shutdown &&
         table->device && table->device->size >= sizeof(CVNPluginDeviceTable) &&
         (!table->input || table->input->size >= sizeof(CVNPluginInputTable)) &&
         (!table->output || table->output->size >= sizeof(CVNPluginOutputTable));
}

platform::Result<std::shared_ptr<PluginLibrary>> PluginLibrary::open(const std::filesystem::path& path) {
  // Held through dlopen and the entry call, so two opens of one object cannot both run its entry,
  // and no destructor can unmap the code in between.
  std::lock_guard registry(openLibrariesMutex);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    return platform::Error{"PluginLibrary", 1, "load", {{"reason", platform::Value(detail::text(reason))}}};
  }
  if (auto found = openLibraries.find(handle); found != openLibraries.end()) {
    // The open library keeps its own reference to the code.
    dlclose(handle);
    // The lock fails when the last owner has gone but its destructor has not yet got the registry
    // lock to erase the entry. Once that destructor has finished, an open loads the object afresh.
    if (auto library = found->second.lock()) return library;
    return platform::Error{"PluginLibrary", 1, "load", {{"reason", platform::Value("the plug-in is unloading")}}};
  }
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<PluginLibrary> library(new PluginLibrary());
  library->handle_ = handle;
  auto entry = reinterpret_cast<CVNPluginEntryFunction>(dlsym(handle, CVN_PLUGIN_ENTRY_SYMBOL));
  library->host_ = hostTableTemplate();
  // The plug-in gets the address of host_, a member, so table and context stay valid as long as
  // the library. table_ is set only after the entry returns, so the entry itself must not report
  // devices, which need it.
  library->host_.context = library.get();
  const CVNPluginTable* table = entry ? entry(&library->host_) : nullptr;
  if (!pluginTableIsUsable(table)) {
    // Nothing of it runs yet: unload at once.
    dlclose(handle);
    // Makes the destructor return at once. Otherwise it would run on leaving this function, lock
    // openLibrariesMutex a second time on this thread and close the handle again.
    library->handle_ = nullptr;
    return platform::Error{"PluginLibrary", 2, "entry", {}};
  }
  library->table_ = table;
  // Only a weak reference, so the registry does not keep a plug-in loaded.
  openLibraries[handle] = library;
  return library;
}

PluginLibrary::~PluginLibrary() {
  if (!handle_) return;
  // Held until the code is unmapped, so an open meanwhile loads it afresh.
  std::lock_guard registry(openLibrariesMutex);
  openLibraries.erase(handle_);
  // Comes before dlclose because the plug-in's threads run code that is about to be unmapped.
  // host_ is still intact, as members are destroyed after this body.
  if (table_) table_->shutdown();
  dlclose(handle_);
}

void PluginLibrary::setDelegate(CVNDeviceControllerDelegate* delegate) {
  std::lock_guard guard(mutex_);
  delegate_ = delegate;
}

// Answers the live device of the handle or builds one from the plug-in's lists. If a device was
// dropped while a session still holds its first input, the new device takes over that input's
// wrapper and makes new ones only for the rest. mutex_ is not held across the calls into the
// plug-in.
CVNDeviceRef PluginLibrary::deviceForHandle(CVNPluginDevice* handle) {
  if (!handle) return nullptr;
  {
    std::lock_guard guard(mutex_);
    if (auto found = devices_.find(handle); found != devices_.end()) {
      if (auto device = found->second.lock()) return device;
    }
  }
  const auto& deviceTable = *table_->device;
  std::vector<std::shared_ptr<CVNVideoInput>> inputs;
  const std::size_t count = table_->input && deviceTable.inputCount ? deviceTable.inputCount(handle) : 0;
  for (std::size_t i = 0; i < count; ++i) {
    CVNPluginInput* input = deviceTable.inputAt(handle, i);
    // Null handles are skipped, so a device may have fewer inputs than the plug-in counted.
    if (!input) continue;
    auto wrapper = inputForHandle(input);
    if (!wrapper) wrapper = std::make_shared<PluginVideoInput>(shared_from_this(), input, table_->deviceType());
    // Locked only now, because inputForHandle above takes the same mutex.
    std::lock_guard guard(mutex_);
    inputs_[input] = wrapper;
    inputs.push_back(std::move(wrapper));
  }
  std::vector<std::shared_ptr<CVNVideoOutput>> outputs;
  const std::size_t outputCount = table_->output && deviceTable.outputCount ? deviceTable.outputCount(handle) : 0;
  for (std::size_t i = 0; i < outputCount; ++i) {
    CVNPluginOutput* output = deviceTable.outputAt(handle, i);
    if (!output) continue;
    // A live wrapper keeps its delegate: a new one would take its pulls.
    auto wrapper = outputForHandle(output);
    if (!wrapper) wrapper = std::make_shared<PluginVideoOutput>(shared_from_this(), output);
    std::lock_guard guard(mutex_);
    outputs_[output] = wrapper;
    outputs.push_back(std::move(wrapper));
  }
  auto device = std::make_shared<PluginDevice>(std::move(inputs), std::move(outputs));
  std::lock_guard guard(mutex_);
  // Replaces an expired entry, so the next lookup of this handle finds the new device.
  devices_[handle] = device;
  return device;
}

void PluginLibrary::reportDevice(CVNPluginDevice* handle, bool appeared) {
  // Resolved before locking, since deviceForHandle takes mutex_ itself. A disappearing device is
  // the object reported earlier only while someone still holds it; otherwise a new one is made for
  // the report.
  CVNDeviceRef device = deviceForHandle(handle);
  if (!device) return;
  std::lock_guard guard(mutex_);
  if (!delegate_) return;
  if (appeared) {
    delegate_->deviceAppeared(device);
  } else {
    delegate_->deviceDisappeared(device);
  }
}

// Null both for an unknown handle and for a wrapper already gone. The answer is a strong
// reference, so the caller can use it after the mutex is released.
std::shared_ptr<PluginVideoInput> PluginLibrary::inputForHandle(CVNPluginInput* input) {
  std::lock_guard guard(mutex_);
  auto found = inputs_.find(input);
  return found == inputs_.end() ? nullptr : found->second.lock();
}

std::shared_ptr<PluginVideoOutput> PluginLibrary::outputForHandle(CVNPluginOutput* output) {
  std::lock_guard guard(mutex_);
  auto found = outputs_.find(output);
  return found == outputs_.end() ? nullptr : found->second.lock();
}

CVNPluginPixelBuffer* PluginLibrary::boxPicture(std::shared_ptr<PixelBuffer> picture) {
  return reinterpret_cast<CVNPluginPixelBuffer*>(new PixelBox{std::move(picture)});
}

// The counterpart of boxPicture: ownership moves to the caller and the handle is invalid
// afterwards. Null gives null.
std::shared_ptr<PixelBuffer> PluginLibrary::takePicture(CVNPluginPixelBuffer* handle) {
  if (!handle) return nullptr;
  auto* box = reinterpret_cast<PixelBox*>(handle);
  auto picture = std::move(box->buffer);
  delete box;
  return picture;
}

void PluginLibrary::deliverFrame(CVNPluginInput* input, const CVNPluginInputFrame& frame) {
  auto wrapper = inputForHandle(input);
  if (!wrapper) {
    // The picture's handle came with the frame, so it is freed here when no wrapper is there to
    // take it.
    takePicture(frame.picture);
    return;
  }
  wrapper->deliver(frame);
  releaseOffPluginThread(wrapper);
}

void PluginLibrary::inputFormatChanged(CVNPluginInput* input) {
  auto wrapper = inputForHandle(input);
  if (!wrapper) return;
  wrapper->formatChanged();
  releaseOffPluginThread(wrapper);
}

// Takes mutex_, so code that already holds it must not log through here. Without a delegate the
// message is dropped.
void PluginLibrary::log(const std::string& message, std::int32_t level, bool show) {
  std::lock_guard guard(mutex_);
  if (delegate_) delegate_->logMessage(message, level, show);
}

std::string PluginController::pluginName() const { return detail::text(library_->table().pluginName()); }
std::string PluginController::pluginVersionString() const { return detail::text(library_->table().pluginVersionString()); }
std::string PluginController::apiVersionString() const { return detail::text(library_->table().apiVersionString()); }
std::optional<std::string> PluginController::SDKVersionString() const {
  const auto& table = library_->table();
  // The plug-in may leave this function out, so no version is told apart from an empty one.
  if (!table.SDKVersionString) return std::nullopt;
  return detail::text(table.SDKVersionString());
}
bool PluginController::driversSupportsARM64() const { return library_->table().driversSupportsARM64() != 0; }
bool PluginController::driverIsInstalled() const { return library_->table().driverIsInstalled() != 0; }
bool PluginController::driverVersionSupported() const { return library_->table().driverVersionSupported() != 0; }
bool PluginController::driverIsUpToDate() const { return library_->table().driverIsUpToDate() != 0; }
void PluginController::searchCards() { library_->table().searchCards(); }
void PluginController::stopSearchingCards() { library_->table().stopSearchingCards(); }
std::int32_t PluginController::deviceType() const { return library_->table().deviceType(); }

std::vector<CVNDeviceRef> PluginController::devices() const {
  std::vector<CVNDeviceRef> devices;
  const std::size_t count = library_->table().deviceCount();
  for (std::size_t i = 0; i < count; ++i) {
    // Devices are resolved through the library's map, so repeated calls answer the same objects as
    // long as a caller keeps them. A null handle is left out.
    if (auto device = library_->deviceForHandle(library_->table().deviceAt(i))) devices.push_back(std::move(device));
  }
  return devices;
}

CVNDeviceRef PluginController::createVirtualOutputWithName(const std::string& name, const std::string& uniqueID,
                                                           bool hidden) {
  const auto& table = library_->table();
  if (!table.createVirtualOutput) return nullptr;
  // The plug-in may count on the two strings only during the call. A null handle from it comes
  // back as a null device.
  return library_->deviceForHandle(table.createVirtualOutput(name.c_str(), uniqueID.c_str(), hidden ? 1 : 0));
}

}  // namespace pluginframework
