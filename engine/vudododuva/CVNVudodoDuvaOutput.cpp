/*
 * Offers video frames to receivers in other processes. Starting opens two ring files, for audio
 * and captions, and announces the server on the session bus; a receiver's request then connects a
 * port. Each frame is stamped, its audio and captions go into the rings, and the ports get a
 * message with the surface's id and the ring offsets. Bus requests, answers and picture expiry run
 * on one serial queue, while frames leave from the caller's thread or that queue, under
 * portsMutex_. Where locks nest, portsMutex_ comes first, and settingsMutex_ comes before
 * mappedMemoryMutex_.
 */
#include "engine/vudododuva/CVNVudodoDuvaOutput.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "engine/vudododuva/CaptionRecord.h"
#include "engine/vudododuva/DistributedNotificationCenter.h"
#include "engine/vudododuva/FrameMessage.h"
#include "engine/vudododuva/ReceiverPort.h"
#include "engine/vudododuva/SharedRingFile.h"
#include "engine/vudododuva/VudodoDuvaProtocol.h"
#include "foundation/log/CVNLogController.h"
#include "platform/dispatch/Reactor.h"
#include "pluginframework/CVNTimeValue.h"

namespace engine::vudododuva {
namespace {

// Waits for the sending queue's answer in the accessors; the queue never blocks that long.
inline constexpr auto kQueueAnswerLimit = std::chrono::seconds(2);

std::string formatted(const char* format, int value) {
  char text[160];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

// The server name as part of a file name: anything but letters, digits, '-'
// and '_' becomes '_', so no name can leave the folder or hide the file.
std::string fileNamePart(const std::string& name) {
  // Cut first, then cleaned: "My Show/1" gives "My_Show_1", and an empty name gives "server".
  std::string part = name.substr(0, kMaxPortNameLength);
  for (char& c : part)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
  return part.empty() ? "server" : part;
}

// Outputs of one process get distinct files.
std::atomic<std::uint64_t> fileSequence{0};

// Packs the time value's bytes into one number, first byte highest: 01 02 03 04 gives 0x01020304.
// A missing buffer or an unreadable timecode gives 0.
std::uint32_t timecodeOf(const platform::media::SampleBufferRef& timecodeSampleBuffer) {
  if (!timecodeSampleBuffer) return 0;
  const auto value = pluginframework::CVNTimeValue::timeValueWithTimecodeSampleBuffer(*timecodeSampleBuffer);
  if (!value) return 0;
  std::uint32_t number = 0;
  for (std::uint8_t byte : value->dataRepresentation()) number = (number << 8) | byte;
  return number;
}

}  // namespace

// One connected receiver and the read source that watches its descriptor. Members are destroyed in
// reverse order, so the source goes before the receiver whose descriptor it uses.
struct CVNVudodoDuvaOutput::Port {
  std::unique_ptr<ReceiverPort> receiver;
  std::shared_ptr<platform::IoSource> answers;
};

// All that a send needs, so that it can run later on the queue. The shared picture keeps the
// pixels alive while the work waits there.
struct CVNVudodoDuvaOutput::FrameWork {
  std::shared_ptr<platform::media::PixelBuffer> picture;
  FrameMessage message;
  std::size_t refusedCaptionBytes = 0;  // a caption record too large for the file
};

// Owned by a shared_ptr from the start, because the queued handlers and timers are built from
// weak_from_this().
std::shared_ptr<CVNVudodoDuvaOutput> CVNVudodoDuvaOutput::create(std::string name) {
  return std::shared_ptr<CVNVudodoDuvaOutput>(new CVNVudodoDuvaOutput(std::move(name)));
}

CVNVudodoDuvaOutput::CVNVudodoDuvaOutput(std::string name)
    : name_(std::move(name)),
      machMessageQueue_(std::make_shared<platform::SerialQueue>(kMachMessageQueueLabel)),
      messageWriter_(FrameMessageWriter::make()) {}

CVNVudodoDuvaOutput::~CVNVudodoDuvaOutput() {
  // Goes before the bus is dropped, since stopping still posts the server's disappearance on it.
  if (running_) stopPlayback();
  notifications_.reset();  // joins the bus thread: no handler runs from here on
  auto closePorts = [this] {
    std::lock_guard lock(portsMutex_);
    for (const auto& port : remoteMessagePorts_) port->answers->cancel();
    remoteMessagePorts_.clear();
    pictureRelease_.cancel();
  };
  // Queued work turns its weak reference into a strong one, so the last reference can end on the
  // queue's own thread. Waiting there for the queue would block on itself, so the ports are closed
  // directly, as they are when the queue does not answer within the limit.
  if (machMessageQueue_->isCurrent() || !machMessageQueue_->sync(closePorts, kQueueAnswerLimit)) closePorts();
}

bool CVNVudodoDuvaOutput::isRunning() const { return running_; }

std::shared_ptr<const pluginframework::CVNDisplayMode> CVNVudodoDuvaOutput::selectedDisplayMode() const {
  std::lock_guard lock(settingsMutex_);
  return displayMode_;
}

void CVNVudodoDuvaOutput::setSelectedDisplayMode(std::shared_ptr<const pluginframework::CVNDisplayMode> mode) {
  std::lock_guard lock(settingsMutex_);
  displayMode_ = std::move(mode);
}

platform::media::FourCharCode CVNVudodoDuvaOutput::bufferFormat() const {
  std::lock_guard lock(settingsMutex_);
  return bufferFormat_;
}

void CVNVudodoDuvaOutput::setBufferFormat(platform::media::FourCharCode format) {
  std::lock_guard lock(settingsMutex_);
  bufferFormat_ = format;
}

platform::media::AudioStreamBasicDescription CVNVudodoDuvaOutput::audioStreamBasicDescription() const {
  std::lock_guard lock(settingsMutex_);
  platform::media::AudioStreamBasicDescription description;
  description.sampleRate = 48000;
  description.channelsPerFrame = numberOfChannels_;
  description.bitsPerChannel = bitsPerChannel_;
  // Bits to bytes across all channels: 2 channels of 16 bits give 2 * 16 / 8 = 4 bytes a frame. A
  // packet is one frame, so both sizes agree.
  description.bytesPerFrame = numberOfChannels_ * bitsPerChannel_ / 8;
  description.framesPerPacket = 1;
  description.bytesPerPacket = description.bytesPerFrame;
  return description;
}

void CVNVudodoDuvaOutput::setNumberOfChannels(std::uint32_t channels) {
  std::lock_guard lock(settingsMutex_);
  numberOfChannels_ = channels;
}

void CVNVudodoDuvaOutput::setBitsPerChannel(std::uint32_t bits) {
  std::lock_guard lock(settingsMutex_);
  bitsPerChannel_ = bits;
}

// Kept as a plain pointer: the delegate must outlive its use here or be replaced first.
void CVNVudodoDuvaOutput::setDelegate(pluginframework::CVNVideoOutputDelegate* delegate) {
  std::lock_guard lock(settingsMutex_);
  delegate_ = delegate;
}

// Takes settingsMutex_ itself, so callers must not hold it. The pointer is copied out and the lock
// let go before the call, so a delegate may read or change settings from inside logMessage().
// Without a delegate the shared log controller gets the message.
void CVNVudodoDuvaOutput::log(const std::string& message, std::int32_t level, bool show) {
  pluginframework::CVNVideoOutputDelegate* delegate = nullptr;
  {
    std::lock_guard lock(settingsMutex_);
    delegate = delegate_;
  }
  if (delegate)
    delegate->logMessage(message, level, show);
  else
    foundation::CVNLogController::sharedLogController()->logMessageWithLevel(static_cast<std::uint32_t>(level), show,
                                                                             message);
}

platform::Dictionary CVNVudodoDuvaOutput::serverInfo() const {
  std::lock_guard lock(settingsMutex_);
  return serverInfo_;
}

void CVNVudodoDuvaOutput::setServerInfo(platform::Dictionary info) {
  std::lock_guard lock(settingsMutex_);
  serverInfo_ = std::move(info);
}

// Describes the current settings and ring files for the announcement. Without a display mode the
// name is empty and the numbers are 0. Holds settingsMutex_ while taking mappedMemoryMutex_, so no
// code may take the two in the opposite order.
platform::Dictionary CVNVudodoDuvaOutput::makeServerInfo() const {
  std::lock_guard lock(settingsMutex_);
  const std::string modeName = displayMode_ ? displayMode_->name() : "";
  std::lock_guard files(mappedMemoryMutex_);
  return {
      {pluginframework::CVNDisplayModeNameKey, platform::Value(modeName)},
      {pluginframework::CVNDisplayModeFrameDurationKey, platform::Value(displayMode_ ? displayMode_->frameDuration() : 0)},
      {pluginframework::CVNDisplayModeTimeScaleKey,
       platform::Value(std::int64_t{displayMode_ ? displayMode_->timeScale() : 0})},
      {pluginframework::CVNDisplayModeWidthKey, platform::Value(displayMode_ ? displayMode_->width() : 0)},
      {pluginframework::CVNDisplayModeHeightKey, platform::Value(displayMode_ ? displayMode_->height() : 0)},
      {pluginframework::CVNDisplayModeFieldDominance,
       platform::Value(static_cast<std::int64_t>(displayMode_ ? displayMode_->fieldDominance()
                                                              : pluginframework::FieldDominance::Unknown))},
      {kForce169Key, platform::Value(modeName.ends_with("Anamorphic"))},
      {kDisplayModeKey, platform::Value(modeName)},
      {kBufferFormatKey, platform::Value(std::int64_t{bufferFormat_})},
      {kBitsPerAudioChannelKey, platform::Value(std::int64_t{bitsPerChannel_})},
      {kNumberOfAudioChannelsKey, platform::Value(std::int64_t{numberOfChannels_})},
      {kMappedMemoryPathKey, platform::Value(audioFile_ ? audioFile_->path().string() : std::string())},
      {kCCMappedMemoryPathKey, platform::Value(ccFile_ ? ccFile_->path().string() : std::string())},
      {kProtocolVersionKey, platform::Value(kProtocolVersion)},
      {kPidKey, platform::Value(std::int64_t{::getpid()})},
  };
}

void CVNVudodoDuvaOutput::openSharedFiles() {
  std::size_t audioSize = 0;
  {
    std::lock_guard lock(settingsMutex_);
    // Room for kAudioRingFrames audio frames: 16 bits * 2 channels / 8 makes 4 bytes for each of
    // them. Settings changed later do not resize the file until the next start.
    audioSize = std::size_t{bitsPerChannel_} * numberOfChannels_ / 8 * kAudioRingFrames;
  }
  std::vector<std::pair<std::string, bool>> messages;  // logged once the files' lock is let go
  {
    std::lock_guard lock(mappedMemoryMutex_);
    audioFile_.reset();  // removes the files of an earlier start
    ccFile_.reset();
    auto folder = openPrivateFolder();
    if (!folder.ok()) {
      messages.emplace_back("VudodoDuva has no private folder: " + folder.error().localizedDescription, true);
    } else {
      // The files live in the private folder, named from the server and the
      // process: shared /tmp names were open to links and other users.
      const std::filesystem::path audioPath =
          *folder / (fileNamePart(name_) + "-" + std::to_string(::getpid()) + "-" + std::to_string(fileSequence++));
      SharedRingFile::Failure failure{};
      // With no channels or no bits the size is 0: no file is opened and EINVAL is reported. The
      // caption file is tried all the same, as each can work without the other.
      if (audioSize > 0) audioFile_ = SharedRingFile::open(audioPath, audioSize, &failure);
      if (!audioFile_)
        messages.emplace_back(formatted(failure.step == SharedRingFile::Failure::Step::Map
                                            ? "Failed to map audio buffer for VudodoDuva (error: %i)"
                                            : "Failed to setup audio buffer for VudodoDuva (error: %i)",
                                        audioSize > 0 ? failure.error : EINVAL),
                              true);
      ccFile_ = SharedRingFile::open(audioPath.string() + "-cc", kCaptionRingSize, &failure);
      if (!ccFile_)
        messages.emplace_back(formatted(failure.step == SharedRingFile::Failure::Step::Map
                                            ? "Failed to map cc buffer for VudodoDuva (error: %i)"
                                            : "Failed to setup cc buffer for VudodoDuva (error: %i)",
                                        failure.error),
                              true);
    }
    // Offsets and timestamps restart together at each start, even when a file could not be opened,
    // so the first frame after a start is stamped 0.
    audioOffset_ = 0;
    ccOffset_ = 0;
    videoTimestamp_ = 0;
    audioTimestamp_ = 0;
  }
  for (const auto& [message, show] : messages) log(message, 0, show);
}

// Returns true in every case: a missing ring file or session bus is logged, and the output then
// runs without it. The error argument is not filled.
bool CVNVudodoDuvaOutput::startPlayback(platform::Error*) {
  openSharedFiles();
  // Comes after the files are opened, because the description carries their paths. Announcements
  // send this stored copy, so later setting changes stay out of it until it is made or set again.
  setServerInfo(makeServerInfo());
  std::unique_ptr<DistributedNotificationCenter> connected;
  bool needsBus = false;
  {
    std::lock_guard lock(settingsMutex_);
    needsBus = !notifications_;
  }
  if (needsBus) {
    // Connecting and logging happen outside settingsMutex_, which log() takes itself. An existing
    // connection is kept, so a restart reuses it.
    auto bus = DistributedNotificationCenter::connect();
    if (!bus.ok()) {
      log("VudodoDuva cannot reach the session bus: " + bus.error().localizedDescription, 1, false);
    } else {
      connected = std::move(*bus);
    }
  }
  DistributedNotificationCenter* center = nullptr;
  {
    std::lock_guard lock(settingsMutex_);
    if (connected) notifications_ = std::move(connected);
    center = notifications_.get();
  }
  // Set before the first announcement, because postServerAnnouncement() returns without posting
  // while the output is not running.
  running_ = true;
  if (!center) return true;
  center->addObserver(kPostServerAnnouncementNotification, queuedHandler(&CVNVudodoDuvaOutput::postServerAnnouncement));
  center->addObserver(kStartSendingNotification, queuedHandler(&CVNVudodoDuvaOutput::startSending));
  postServerAnnouncement(name_, nullptr);
  return true;
}

// Wraps a member function as a bus observer that moves the work to the sending queue. The
// dictionary is copied, since the work runs after the bus callback has returned, and the optional
// keeps a null dictionary distinct from an empty one. The queue is captured by shared_ptr, so it
// can be reached even once the output is gone; the work then finds no object and does nothing.
std::function<void(const std::string&, const platform::Dictionary*)> CVNVudodoDuvaOutput::queuedHandler(
    Handler handler) {
  // The bus thread never holds the output: the last reference must not go there.
  return [weak = weak_from_this(), queue = machMessageQueue_, handler](const std::string& object,
                                                                        const platform::Dictionary* userInfo) {
    std::optional<platform::Dictionary> info;
    if (userInfo) info = *userInfo;
    queue->async([weak, handler, object, info = std::move(info)] {
      if (auto self = weak.lock()) ((*self).*handler)(object, info ? &*info : nullptr);
    });
  };
}

DistributedNotificationCenter* CVNVudodoDuvaOutput::notificationCenter() const {
  std::lock_guard lock(settingsMutex_);
  return notifications_.get();  // lives until the destructor
}

// Serves both as the handler for announcement requests and as the direct call at start, so its
// arguments go unused.
void CVNVudodoDuvaOutput::postServerAnnouncement(const std::string&, const platform::Dictionary*) {
  DistributedNotificationCenter* center = notificationCenter();
  if (!center || !running_) return;
  const platform::Dictionary info = serverInfo();
  auto posted = center->post(kServerAnnouncementNotification, name_, &info, true);
  if (!posted.ok()) log("VudodoDuva announcement failed: " + posted.error().describe(), 3, false);
}

void CVNVudodoDuvaOutput::stopPlayback() {
  // Cleared first, so an announcement request still waiting on the queue returns without posting
  // once its turn comes.
  running_ = false;
  if (DistributedNotificationCenter* center = notificationCenter()) {
    (void)center->post(kServerDisappearedNotification, name_, nullptr, true);
    center->removeAllObservers();
    std::lock_guard lock(settingsMutex_);
    // The observer went with removeAllObservers(). Zero means none is registered, which
    // connectPort() checks before adding one.
    stopSendingObserver_ = 0;
  }
  std::lock_guard lock(mappedMemoryMutex_);
  // Removed at stop: a stopped server's audio has no business staying on disk.
  audioFile_.reset();
  ccFile_.reset();
}

// The notification's object is the receiver's port name, and the dictionary names the wanted
// server. A request without a dictionary, or naming another server, is ignored.
void CVNVudodoDuvaOutput::startSending(const std::string& portName, const platform::Dictionary* userInfo) {
  if (!userInfo) return;
  const auto server = userInfo->find(kServerNameKey);
  if (server == userInfo->end() || !server->second.string() || *server->second.string() != name_) return;
  connectPort(portName);
}

void CVNVudodoDuvaOutput::stopSending(const std::string& portName, const platform::Dictionary*) {
  disconnectPort(portName);
}

// Connects a receiver once: a repeated request for a known name changes nothing. The first port
// also turns on the writing and sending of frames and starts listening for stop requests.
void CVNVudodoDuvaOutput::connectPort(const std::string& portName) {
  if (!isValidPortName(portName)) return;
  auto folder = openPrivateFolder();
  if (!folder.ok()) return;
  std::unique_lock lock(portsMutex_);
  const bool known = std::any_of(remoteMessagePorts_.begin(), remoteMessagePorts_.end(),
                                 [&](const auto& port) { return port->receiver->name() == portName; });
  if (known) return;
  auto receiver = ReceiverPort::connect(portName, *folder);
  if (!receiver.ok()) {
    // Let go before logging, so that a delegate's code does not run under portsMutex_ and hold up
    // the sending of frames.
    lock.unlock();
    log("VudodoDuva could not reach receiver port: " + receiver.error().localizedDescription, 3, false);
    return;
  }
  auto port = std::make_shared<Port>();
  port->receiver = std::move(*receiver);
  // The port owns the source and the source owns this handler, so a strong reference to the port
  // here would form a cycle that keeps both alive.
  std::weak_ptr<CVNVudodoDuvaOutput> weakSelf = weak_from_this();
  std::weak_ptr<Port> weakPort = port;
  port->answers = platform::IoSource::create(
      port->receiver->descriptor(), platform::IoSource::Kind::Read, machMessageQueue_,
      [weakSelf, weakPort](std::size_t) {
        auto self = weakSelf.lock();
        auto answered = weakPort.lock();
        if (self && answered) self->takeAnswers(answered);
      },
      nullptr);
  if (!port->answers) return;
  port->answers->resume();
  remoteMessagePorts_.push_back(port);
  // Later ports join a stream already under way: resetting the offsets for them would make new
  // frames overwrite ring data the earlier receivers may still be reading.
  if (remoteMessagePorts_.size() != 1) return;
  {
    std::lock_guard files(mappedMemoryMutex_);
    audioOffset_ = 0;
    ccOffset_ = 0;
  }
  // Set after the offsets are back at 0, so a frame that sees the flag writes from the start of
  // both rings.
  sendIOSurface_ = true;
  auto observer = queuedHandler(&CVNVudodoDuvaOutput::stopSending);
  std::lock_guard settings(settingsMutex_);
  if (notifications_ && stopSendingObserver_ == 0)
    stopSendingObserver_ = notifications_->addObserver(kStopSendingNotification, std::move(observer));
}

void CVNVudodoDuvaOutput::disconnectPort(const std::string& portName) {
  std::lock_guard lock(portsMutex_);
  const auto found = std::find_if(remoteMessagePorts_.begin(), remoteMessagePorts_.end(),
                                  [&](const auto& port) { return port->receiver->name() == portName; });
  if (found != remoteMessagePorts_.end())
    dropPortLocked(static_cast<std::size_t>(found - remoteMessagePorts_.begin()));
}

// The caller holds portsMutex_ and passes a valid index. Erasing moves the later ports down by
// one, so a loop must look at the same index again. When the last port goes, frames are no longer
// written or sent and the stop observer is removed.
void CVNVudodoDuvaOutput::dropPortLocked(std::size_t index) {
  // Cancelled before it is erased, so an answer event already queued for this port finds it
  // cancelled in takeAnswers().
  remoteMessagePorts_[index]->answers->cancel();
  remoteMessagePorts_.erase(remoteMessagePorts_.begin() + static_cast<std::ptrdiff_t>(index));
  if (!remoteMessagePorts_.empty()) return;
  sendIOSurface_ = false;
  std::lock_guard settings(settingsMutex_);
  if (notifications_ && stopSendingObserver_ != 0) notifications_->removeObserver(stopSendingObserver_);
  stopSendingObserver_ = 0;
}

void CVNVudodoDuvaOutput::takeAnswers(const std::shared_ptr<Port>& port) {
  std::lock_guard lock(portsMutex_);
  // A port dropped since its answer's event was queued is gone from the list.
  if (port->answers->isCancelled() || takeAnswersLocked(*port)) return;
  const auto found = std::find(remoteMessagePorts_.begin(), remoteMessagePorts_.end(), port);
  if (found != remoteMessagePorts_.end()) dropPortLocked(static_cast<std::size_t>(found - remoteMessagePorts_.begin()));
}

// Reads the waiting answers and adds the growth to the total: a receiver going from 10 to 12
// answered frames adds 2, even if the connection then ends. False tells the caller, who holds
// portsMutex_, to drop the port.
bool CVNVudodoDuvaOutput::takeAnswersLocked(Port& port) {
  const std::uint64_t before = port.receiver->answeredFrames();
  const bool keep = port.receiver->readAnswers();
  counts_.answered += port.receiver->answeredFrames() - before;
  // Anything but a one-byte answer to a frame it holds ends the connection.
  return keep;
}

void CVNVudodoDuvaOutput::writeAudio(const std::uint8_t* audio, std::size_t bytes, FrameWork& work) {
  if (!audioFile_ || !audio || bytes == 0 || bytes > audioFile_->size()) return;
  // A block is not split across the end of the ring. In a file of 1000 bytes with the offset at
  // 900, a block of 200 goes to 0 and the next offset is 200; at 800 it still fits exactly, and
  // the block after it wraps. The caller holds mappedMemoryMutex_.
  if (audioOffset_ + bytes > audioFile_->size()) audioOffset_ = 0;
  std::memcpy(audioFile_->data() + audioOffset_, audio, bytes);
  work.message.offset = audioOffset_;
  audioOffset_ += bytes;
}

void CVNVudodoDuvaOutput::writeCaptions(const platform::media::SampleBufferRef& captions,
                                        const pluginframework::VANCPackets& packets, FrameWork& work) {
  // Set before the checks, so each early return leaves a message that says it has no captions.
  work.message.ccOffset = kNoCaptionOffset;
  if (!ccFile_) return;
  const auto record = captionRecordForFrame(captions, packets);
  if (!record) return;
  // Refused rather than written past the end of the file.
  if (record->size() > ccFile_->size()) {
    work.refusedCaptionBytes = record->size();
    return;
  }
  if (ccOffset_ + record->size() > ccFile_->size()) ccOffset_ = 0;
  std::memcpy(ccFile_->data() + ccOffset_, record->data(), record->size());
  work.message.ccOffset = ccOffset_;
  ccOffset_ += record->size();
}

void CVNVudodoDuvaOutput::sendFrame(const std::shared_ptr<platform::media::PixelBuffer>& frame,
                                   const std::uint8_t* audioBuffer, std::size_t audioBufferLength,
                                   const platform::media::SampleBufferRef& closedCaptionBuffer,
                                   const platform::media::SampleBufferRef& timecodeSampleBuffer,
                                   const pluginframework::VANCPackets& additionalVANCPackets,
                                   const platform::media::AudioStreamBasicDescription&) {
  std::int64_t frameDuration = 0;
  std::size_t bytesPerFrame = 0;
  {
    std::lock_guard lock(settingsMutex_);
    frameDuration = displayMode_ ? displayMode_->frameDuration() : 0;
    bytesPerFrame = std::size_t{numberOfChannels_} * bitsPerChannel_ / 8;
  }
  // Read once, so the same frame is not half handled when a port connects or leaves meanwhile.
  const bool sending = sendIOSurface_;
  FrameWork work;
  {
    std::lock_guard lock(mappedMemoryMutex_);
    // A frame carries the totals before its own length is added: at a duration of 1001 the video
    // stamps run 0, 1001, 2002, and with 1920 samples a frame the audio stamps run 0, 1920, 3840.
    work.message.vpts = videoTimestamp_;
    work.message.apts = audioTimestamp_;
    // Timestamps run on while nobody is connected, so a receiver joining later sees the true running time.
    videoTimestamp_ += frameDuration;
    audioTimestamp_ += static_cast<std::int64_t>(audioBufferLength);
    if (sending) {
      work.message.samples = audioBufferLength;
      // The length counts samples per channel, so it is turned into bytes here: 1920 * 4 = 7680
      // for 16-bit stereo.
      writeAudio(audioBuffer, audioBufferLength * bytesPerFrame, work);
      writeCaptions(closedCaptionBuffer, additionalVANCPackets, work);
    }
  }
  if (!sending) return;
  // Logged after the block above has let go of mappedMemoryMutex_: log() takes settingsMutex_, and
  // makeServerInfo() takes those two in the other order, so logging inside could deadlock.
  if (work.refusedCaptionBytes > 0)
    log("Caption record of " + std::to_string(work.refusedCaptionBytes) +
            " bytes does not fit the VudodoDuva caption file; not written",
        2, false);
  work.picture = frame;
  work.message.timecode = timecodeOf(timecodeSampleBuffer);
  // The hop onto the sending queue's thread cost more than the sends, which
  // never block: with the queue idle and no frame waiting on it, this thread
  // sends, in order, under the same lock.
  std::unique_lock ports(portsMutex_, std::try_to_lock);
  // Holding the lock is not enough: a frame still counted as queued is older and must go out
  // first, so this one then joins the queue behind it.
  if (ports.owns_lock() && queuedFrames_ == 0) {
    const auto failures = sendToPortsLocked(work);
    ports.unlock();
    logSendFailures(failures);
    return;
  }
  if (ports.owns_lock()) ports.unlock();
  // Counted before it is queued, so the next call already sees a frame ahead of it.
  ++queuedFrames_;
  std::weak_ptr<CVNVudodoDuvaOutput> weak = weak_from_this();
  const bool queued = machMessageQueue_->async([weak, work = std::move(work)] {
    if (auto self = weak.lock()) self->sendQueued(work);
  });
  // A refused frame will never reach sendQueued(). Left in the count, it would push every later
  // frame onto the queue.
  if (!queued) --queuedFrames_;
}

void CVNVudodoDuvaOutput::sendQueued(const FrameWork& work) {
  std::unique_lock ports(portsMutex_);
  const auto failures = sendToPortsLocked(work);
  // Lowered after the send and under the lock, so a sendFrame() call that holds the lock and reads
  // 0 knows this frame has gone out.
  --queuedFrames_;
  ports.unlock();
  logSendFailures(failures);
}

void CVNVudodoDuvaOutput::logSendFailures(const std::vector<std::string>& failures) {
  for (const auto& failure : failures) log(failure, 3, false);
}

// Sends one frame to each port and returns the failure texts instead of logging them, because the
// caller still holds portsMutex_.
std::vector<std::string> CVNVudodoDuvaOutput::sendToPortsLocked(const FrameWork& work) {
  if (!work.picture || !work.picture->surface()) return {"No data to send through VudodoDuva"};
  if (!messageWriter_.ok())
    return {"Sending data through VudodoDuva failed (" + messageWriter_.error().describe() + ")"};
  FrameMessage message = work.message;
  // Receivers find the picture by its surface's id, which is why a frame without a surface is
  // refused above.
  message.number = work.picture->surface()->id();
  // Written once for the frame; each port gets the same bytes.
  const std::string& archived = messageWriter_->write(message);
  const platform::Clock::TimePoint now = platform::Clock::current().now();
  std::vector<std::string> failures;
  bool sent = false;
  // The index advances only past a port that stays. With ports A, B and C, dropping B at 1 moves C
  // to 1, and an increment there would skip it.
  for (std::size_t i = 0; i < remoteMessagePorts_.size();) {
    Port& port = *remoteMessagePorts_[i];
    // Answers already in the socket count, even before their read event runs.
    if (!takeAnswersLocked(port)) {
      dropPortLocked(i);
      continue;
    }
    int error = 0;
    switch (port.receiver->send(archived, work.picture, now, &error)) {
      case ReceiverPort::SendResult::Sent:
        ++counts_.sent;
        sent = true;
        break;
      case ReceiverPort::SendResult::Skipped:
        ++counts_.skipped;
        break;
      case ReceiverPort::SendResult::Gone:
        dropPortLocked(i);
        continue;
      // A failed send is reported but keeps the port for the next frame, unlike Gone, which drops
      // it.
      case ReceiverPort::SendResult::Failed:
        failures.push_back(formatted("Sending data through VudodoDuva failed (%i)", error));
        break;
    }
    ++i;
  }
  // Needed when at least one port took the picture, as a receiver that does not answer would
  // otherwise hold it without limit.
  if (sent) armPictureReleaseLocked(now + kAnswerLimit);
  return failures;
}

void CVNVudodoDuvaOutput::armPictureReleaseLocked(platform::Clock::TimePoint deadline) {
  // One timer at a time rather than one per frame: it rearms itself for the oldest picture still held.
  if (pictureRelease_.isPending()) return;
  std::weak_ptr<CVNVudodoDuvaOutput> weak = weak_from_this();
  pictureRelease_ = machMessageQueue_->at(deadline, [weak] {
    if (auto self = weak.lock()) self->releaseExpiredPictures();
  });
}

void CVNVudodoDuvaOutput::releaseExpiredPictures() {
  std::lock_guard lock(portsMutex_);
  // Were the limit 2 s and the time 10 s, pictures sent by 8 s would be let go, and one sent at 9
  // s would set the next timer for 11 s.
  const platform::Clock::TimePoint sentBy = platform::Clock::current().now() - kAnswerLimit;
  std::optional<platform::Clock::TimePoint> oldest;
  for (const auto& port : remoteMessagePorts_) {
    port->receiver->releasePicturesSentBy(sentBy);
    const auto held = port->receiver->firstHeldSentAt();
    if (held && (!oldest || *held < *oldest)) oldest = held;
  }
  // With nothing held, no timer is set; the next frame sent arms one.
  if (oldest) armPictureReleaseLocked(*oldest + kAnswerLimit);
}

// Asked through the queue, so connection requests queued earlier are handled before the names are
// read.
std::vector<std::string> CVNVudodoDuvaOutput::connectedPortNames() const {
  std::vector<std::string> names;
  (void)machMessageQueue_->sync(
      [&] {
        std::lock_guard lock(portsMutex_);
        for (const auto& port : remoteMessagePorts_) names.push_back(port->receiver->name());
      },
      kQueueAnswerLimit);
  return names;
}

CVNVudodoDuvaOutput::SendingCounts CVNVudodoDuvaOutput::sendingCounts() const {
  SendingCounts counts;
  (void)machMessageQueue_->sync(
      [&] {
        std::lock_guard lock(portsMutex_);
        counts = counts_;
      },
      kQueueAnswerLimit);
  return counts;
}

std::size_t CVNVudodoDuvaOutput::heldPictures() const {
  std::size_t held = 0;
  (void)machMessageQueue_->sync(
      [&] {
        std::lock_guard lock(portsMutex_);
        // Summed over the ports, so one picture held for two receivers counts twice.
        for (const auto& port : remoteMessagePorts_) held += port->receiver->heldPictures();
      },
      kQueueAnswerLimit);
  return held;
}

}  // namespace engine::vudododuva
