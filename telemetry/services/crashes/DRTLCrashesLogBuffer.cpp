#include "telemetry/services/crashes/DRTLCrashesLogBuffer.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/dispatch/SpinLock.h"
#include "telemetry/core/DRTLLogger.h"

namespace telemetry::crashes {
namespace {

constexpr std::size_t kMaxTokenLength = 4096;

// What every store and removal visits is kept apart from the paths and token
// text, which span hundreds of kilobytes: walking those cost the enqueueing
// thread a cache miss per slot.
struct Slot {
  std::atomic<std::size_t> bufferLength{0};
  std::atomic<std::size_t> targetTokenLength{0};
  std::atomic<std::uint64_t> sequence{0};  // odd while the slot changes
  std::string internalId;          // never read at crash time
  std::unique_ptr<char[]> buffer;  // kDRTLCrashesBufferSlotCapacity bytes
};

static_assert(kDRTLCrashesBufferSlotCount <= 64, "one bit per slot");

// A slot's file paths and token text, the same index in slotFiles.
struct Files {
  char bufferPath[PATH_MAX] = {};
  char targetTokenPath[PATH_MAX] = {};
  char targetToken[kMaxTokenLength] = {};
};

// Never destroyed: the channel group queue still stores logs during exit.
std::array<Slot, kDRTLCrashesBufferSlotCount>& slots = *new std::array<Slot, kDRTLCrashesBufferSlotCount>;
Files slotFiles[kDRTLCrashesBufferSlotCount];

std::size_t indexOf(const Slot& slot) { return static_cast<std::size_t>(&slot - slots.data()); }
Files& filesOf(const Slot& slot) { return slotFiles[indexOf(slot)]; }

// Which slots hold a log, and when each was stored, packed apart from the
// slots so choosing one reads two cache lines, not sixty that the channel
// group queue keeps changing. Guarded by slotsLock.
std::uint64_t fullSlots = 0;
double storedAt[kDRTLCrashesBufferSlotCount] = {};

// Each slot's internal id hashed, packed apart as well: a removal, on the
// channel group queue, then reads only the slot it empties.
std::size_t idHashes[kDRTLCrashesBufferSlotCount] = {};

std::size_t idHash(const std::string& internalId) { return std::hash<std::string>{}(internalId); }

std::atomic<bool> slotsReady{false};
std::atomic<bool> written{false};
// Holders only pick a slot and copy one archive, and both the enqueueing
// thread and the channel group queue take it for every log.
platform::SpinLock slotsLock;  // taken inside the service's lock, never the other way round

void copyPath(char* target, const std::string& path) {
  const std::size_t length = std::min(path.size(), static_cast<std::size_t>(PATH_MAX - 1));
  std::memcpy(target, path.data(), length);
  target[length] = '\0';
}

// A slot's count is odd while it changes. Changes hold slotsLock, so one
// thread at a time counts: plain stores, which unlike an atomic increment
// do not stall on a line the other thread touched last.
void beginChange(Slot& slot) {
  slot.sequence.store(slot.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
}
void endChange(Slot& slot) {
  slot.sequence.store(slot.sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void empty(Slot& slot) {
  beginChange(slot);
  slot.bufferLength.store(0, std::memory_order_release);
  slot.targetTokenLength.store(0, std::memory_order_release);
  slot.internalId.clear();
  fullSlots &= ~(std::uint64_t{1} << indexOf(slot));
  storedAt[indexOf(slot)] = 0;
  idHashes[indexOf(slot)] = 0;
  endChange(slot);
}

// The slot holding `internalId`, from `from` on; kDRTLCrashesBufferSlotCount when none.
std::size_t findSlot(const std::string& internalId, std::size_t hash, std::size_t from) {
  for (std::size_t i = from; i < kDRTLCrashesBufferSlotCount; ++i) {
    if (idHashes[i] == hash && slots[i].internalId == internalId) return i;
  }
  return kDRTLCrashesBufferSlotCount;
}

// The first free slot, else the one stored longest ago (the lower index on a tie).
// The slot search told step by step, as a slot-by-slot walk would meet it.
// Walked only when verbose lines are wanted: the search itself is below.
void logSlotSearch() {
  double oldest = std::numeric_limits<double>::max();
  for (std::size_t i = 0; i < kDRTLCrashesBufferSlotCount; ++i) {
    if (((fullSlots >> i) & 1) == 0) {
      DRTLLogVerbose(std::string("Found an empty buffer position."));
      return;
    }
    if (storedAt[i] < oldest) {
      oldest = storedAt[i];
      DRTLLogVerbose("Remembering index " + std::to_string(i) + " for oldest timestamp " + std::to_string(oldest) + ".");
    }
  }
  DRTLLogVerbose(std::string("Reached end of buffer. Next step is overwriting the oldest one."));
}

Slot& slotToTake() {
  if (!core::DRTLLogger::isDropped(core::DRTLLogLevelVerbose)) logSlotSearch();
  const int firstFree = std::countr_one(fullSlots);
  if (static_cast<std::size_t>(firstFree) < kDRTLCrashesBufferSlotCount) return slots[firstFree];
  // The smallest time first, in four independent runs (one chained compare
  // per slot cost more than the rest of a store), then its first slot.
  double earliest[4] = {storedAt[0], storedAt[1], storedAt[2], storedAt[3]};
  static_assert(kDRTLCrashesBufferSlotCount % 4 == 0);
  for (std::size_t i = 4; i < kDRTLCrashesBufferSlotCount; i += 4) {
    for (std::size_t lane = 0; lane < 4; ++lane) earliest[lane] = std::min(earliest[lane], storedAt[i + lane]);
  }
  const double oldest = std::min(std::min(earliest[0], earliest[1]), std::min(earliest[2], earliest[3]));
  const double* found = std::find(storedAt, storedAt + kDRTLCrashesBufferSlotCount, oldest);
  // A time that is not a number matches nothing: the first slot then.
  return slots[found == storedAt + kDRTLCrashesBufferSlotCount ? 0 : found - storedAt];
}

// Writes every byte (short writes and EINTR go on); false on any other error.
bool writeAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// One file of one slot; emptied again when the slot changed while written.
void writeFile(const char* path, const char* bytes, const std::atomic<std::size_t>& length,
               const std::atomic<std::uint64_t>& sequence) {
  const std::uint64_t before = sequence.load(std::memory_order_acquire);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if ((before & 1) == 0) {
    const bool complete = writeAll(fd, bytes, length.load(std::memory_order_acquire));
    if (!complete || sequence.load(std::memory_order_acquire) != before) (void)::ftruncate(fd, 0);
  }
  ::close(fd);
}

}  // namespace

void DRTLCrashesLogBuffer::setUp(const std::string& bufferDirectory) {
  std::lock_guard lock(slotsLock);
  for (std::size_t i = 0; i < kDRTLCrashesBufferSlotCount; ++i) {
    Slot& slot = slots[i];
    if (!slotsReady.load()) {
      const std::string base = bufferDirectory + "/" + std::to_string(i) + ".";
      copyPath(filesOf(slot).bufferPath, base + kDRTLBufferFileExtension);
      copyPath(filesOf(slot).targetTokenPath, base + kDRTLTargetTokenFileExtension);
      slot.buffer.reset(new char[kDRTLCrashesBufferSlotCapacity]);
    }
    empty(slot);
  }
  slotsReady.store(true, std::memory_order_release);
}

bool DRTLCrashesLogBuffer::store(const std::string& archive, const std::string& encryptedToken,
                                 const std::string& internalId, double timestamp) {
  if (archive.size() > kDRTLCrashesBufferSlotCapacity || encryptedToken.size() > kMaxTokenLength) return false;
  std::lock_guard lock(slotsLock);
  if (!slotsReady.load()) return false;
  const bool overwriting = std::countr_one(fullSlots) >= static_cast<int>(kDRTLCrashesBufferSlotCount);
  Slot& taken = slotToTake();
  beginChange(taken);
  std::memcpy(taken.buffer.get(), archive.data(), archive.size());
  taken.bufferLength.store(archive.size(), std::memory_order_release);
  std::memcpy(filesOf(taken).targetToken, encryptedToken.data(), encryptedToken.size());
  taken.targetTokenLength.store(encryptedToken.size(), std::memory_order_release);
  taken.internalId = internalId;
  // An empty archive leaves the slot free, as its empty buffer says.
  if (!archive.empty()) fullSlots |= std::uint64_t{1} << indexOf(taken);
  storedAt[indexOf(taken)] = timestamp;
  idHashes[indexOf(taken)] = idHash(internalId);
  endChange(taken);
  if (overwriting) DRTLLogVerbose("Overwrote buffered log at index " + std::to_string(indexOf(taken)) + ".");
  return true;
}

bool DRTLCrashesLogBuffer::remove(const std::string& internalId) {
  if (internalId.empty()) return false;
  const std::size_t hash = idHash(internalId);
  std::lock_guard lock(slotsLock);
  bool found = false;
  for (std::size_t i = findSlot(internalId, hash, 0); i < kDRTLCrashesBufferSlotCount;
       i = findSlot(internalId, hash, i + 1)) {
    found = true;
    empty(slots[i]);
    if (written.load()) ::unlink(filesOf(slots[i]).bufferPath);
  }
  return found;
}

std::optional<std::size_t> DRTLCrashesLogBuffer::slotOf(const std::string& internalId) {
  if (internalId.empty()) return std::nullopt;
  std::lock_guard lock(slotsLock);
  const std::size_t i = findSlot(internalId, idHash(internalId), 0);
  if (i == kDRTLCrashesBufferSlotCount) return std::nullopt;
  return i;
}

bool DRTLCrashesLogBuffer::bufferWritten() { return written.load(); }

void DRTLCrashesLogBuffer::writeAtCrashTime(siginfo_t*, void*, void*) {
  written.store(true);
  if (!slotsReady.load(std::memory_order_acquire)) return;
  for (Slot& slot : slots) {
    Files& files = filesOf(slot);
    writeFile(files.bufferPath, slot.buffer.get(), slot.bufferLength, slot.sequence);
    if (slot.targetTokenLength.load(std::memory_order_acquire) > 0) {
      writeFile(files.targetTokenPath, files.targetToken, slot.targetTokenLength, slot.sequence);
    } else {
      // A stale token of an earlier crash must not ride with this slot's log.
      ::unlink(files.targetTokenPath);
    }
  }
}

}  // namespace telemetry::crashes
