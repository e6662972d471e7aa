/*
 * Makes memory that processes can share, and passes it between them over a socket. A surface is a
 * sealed memfd mapped into this process, either created here (from the recycler when it has one)
 * or adopted from a received descriptor. Both kinds are entered in one table under a process-local
 * id, which lookup uses. Destruction removes the entry and then gives the mapping to the recycler
 * or releases it, depending on where it came from and whether its descriptor was handed out.
 */
#include "platform/media/SharedSurface.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/media/SurfaceRecycler.h"

namespace platform::media {
namespace {

enum class SurfaceError { CreateFailed = 1, MapFailed = 2, SendFailed = 3, ReceiveFailed = 4, BadMessage = 5 };

// Reads errno, so it has to be called before any cleanup such as close(), which could overwrite
// the cause.
Error failure(SurfaceError code, const std::string& what) {
  return Error(kSharedSurfaceErrorDomain, code, what + ": " + std::strerror(errno));
}

// The references are weak: being listed does not keep a surface alive.
struct Registry {
  std::mutex mutex;
  std::uint32_t nextID = 1;                                     // guarded by mutex
  std::map<std::uint32_t, std::weak_ptr<SharedSurface>> table;  // guarded by mutex
};

Registry& registry() {
  static Registry* instance = new Registry;  // lives for the process; surfaces may outlive statics
  return *instance;
}

}  // namespace

SharedSurface::SharedSurface(int fd, std::uint8_t* data, std::size_t size, bool reusable)
    : fd_(fd), data_(data), size_(size), reusable_(reusable) {}

// Takes the registry's mutex, which is not recursive, so the last reference to a surface must not
// be dropped by a thread holding it.
SharedSurface::~SharedSurface() {
  {
    std::lock_guard lock(registry().mutex);
    registry().table.erase(id_);
  }
  const SurfaceMapping mapping{fd_, data_, size_};
  if (!reusable_) {
    releaseMapping(mapping);
  } else if (descriptorTaken_.load()) {
    // Once the descriptor has been handed out, another process may still have the memory mapped,
    // so it is returned by a different call from one that never left.
    SurfaceRecycler::shared().release(mapping);
  } else {
    SurfaceRecycler::shared().keep(mapping);
  }
}

int SharedSurface::descriptor() const {
  // Nothing clears this mark again, so a surface counts as handed out even if the send that asked
  // for the descriptor fails.
  descriptorTaken_.store(true);
  return fd_;
}

namespace {
std::shared_ptr<SharedSurface> registerSurface(std::shared_ptr<SharedSurface> surface, std::uint32_t* id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // The counter wraps from 4294967295 to 0. Zero is skipped, and so are ids still held by
  // long-lived surfaces.
  do {
    *id = r.nextID++;
  } while (*id == 0 || r.table.contains(*id));
  r.table[*id] = surface;
  return surface;
}
}  // namespace

Result<std::shared_ptr<SharedSurface>> SharedSurface::create(std::size_t size, SurfaceContents contents) {
  if (size == 0) return Error(kSharedSurfaceErrorDomain, SurfaceError::CreateFailed, "empty surface");
  // Only recycled memory needs to be told what contents are wanted: a new memfd reads as zeros.
  if (const auto kept = SurfaceRecycler::shared().take(size, contents)) {
    std::shared_ptr<SharedSurface> surface(new SharedSurface(kept->fd, kept->data, size, true));
    return registerSurface(surface, &surface->id_);
  }
  const int fd = ::memfd_create("surface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return failure(SurfaceError::CreateFailed, "memfd_create");
  // The size must be set before sealing, as the grow seal would make ftruncate fail. The last seal
  // stops the set of seals from being changed, and adopt on the receiving side insists on the
  // first two.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    Error error = failure(SurfaceError::CreateFailed, "memfd size");
    ::close(fd);
    return error;
  }
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    Error error = failure(SurfaceError::MapFailed, "mmap");
    ::close(fd);
    return error;
  }
  SurfaceRecycler::shared().handOut({fd, static_cast<std::uint8_t*>(data), size});
  std::shared_ptr<SharedSurface> surface(new SharedSurface(fd, static_cast<std::uint8_t*>(data), size, true));
  return registerSurface(surface, &surface->id_);
}

// Takes over the descriptor whatever the outcome: it is closed on each failure and belongs to the
// surface on success, so the caller must not close it.
Result<std::shared_ptr<SharedSurface>> SharedSurface::adopt(int fd) {
  struct stat status {};
  // A peer could hand a descriptor that grows or shrinks under us: only sealed memfds are mapped.
  const int seals = ::fcntl(fd, F_GET_SEALS);
  // The seals were read before the size, so a size seen here can no longer change. A descriptor
  // that does not support seals gives a negative value, and having just one of the two seals is
  // not enough.
  if (::fstat(fd, &status) != 0 || status.st_size <= 0 || seals < 0 ||
      (seals & (F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_SHRINK | F_SEAL_GROW)) {
    ::close(fd);
    return Error(kSharedSurfaceErrorDomain, SurfaceError::BadMessage, "descriptor is not a sealed surface");
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    Error error = failure(SurfaceError::MapFailed, "mmap");
    ::close(fd);
    return error;
  }
  // Another process's memory: never reused for one of ours.
  std::shared_ptr<SharedSurface> surface(new SharedSurface(fd, static_cast<std::uint8_t*>(data), size, false));
  return registerSurface(surface, &surface->id_);
}

void SharedSurface::makePresent() {
  // Kernels without it fault the pages in as they are written, as before.
  (void)::madvise(data_, size_, MADV_POPULATE_WRITE);
}

std::shared_ptr<SharedSurface> SharedSurface::lookup(std::uint32_t id) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().table.find(id);
  // Null for an unknown id, and also for a surface whose last owner has gone but whose destructor
  // has not yet removed the entry.
  return it == registry().table.end() ? nullptr : it->second.lock();
}

Status sendSurface(int socket, const SharedSurface& surface, std::span<const std::uint8_t> header) {
  if (header.size() > kSharedSurfaceMaxHeaderSize) {
    return Error(kSharedSurfaceErrorDomain, SurfaceError::SendFailed, "surface header too long");
  }
  // A descriptor needs at least one byte of ordinary data to travel with on a stream socket, and
  // the receiver refuses an empty message. An empty header therefore arrives as a single zero
  // byte.
  std::uint8_t empty = 0;
  iovec io{header.empty() ? &empty : const_cast<std::uint8_t*>(header.data()), header.empty() ? 1 : header.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* cmsg = CMSG_FIRSTHDR(&message);
  cmsg->cmsg_level = SOL_SOCKET;
  cmsg->cmsg_type = SCM_RIGHTS;
  cmsg->cmsg_len = CMSG_LEN(sizeof(int));
  const int fd = surface.descriptor();
  std::memcpy(CMSG_DATA(cmsg), &fd, sizeof fd);
  ssize_t sent;
  do {
    // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE that could end the
    // process.
    sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(io.iov_len)) return failure(SurfaceError::SendFailed, "sendmsg");
  return Status::success();
}

Result<ReceivedSurface> receiveSurface(int socket) {
  std::vector<std::uint8_t> header(kSharedSurfaceMaxHeaderSize);
  iovec io{header.data(), header.size()};
  // Room for four descriptors although one is expected, so that a few extra ones are received and
  // can be closed below.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t received;
  do {
    // Close-on-exec is set as the descriptors arrive, leaving no moment in which a child started
    // by another thread could inherit them.
    received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return failure(SurfaceError::ReceiveFailed, "recvmsg");
  std::vector<int> descriptors;
  for (cmsghdr* cmsg = CMSG_FIRSTHDR(&message); cmsg; cmsg = CMSG_NXTHDR(&message, cmsg)) {
    if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) continue;
    // The length includes the header: with a 16-byte header and one 4-byte descriptor it is 20,
    // and (20 - 16) / 4 gives 1.
    const std::size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(cmsg) + i * sizeof(int), sizeof fd);
      descriptors.push_back(fd);
    }
  }
  const bool truncated = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
  if (truncated || descriptors.size() != 1 || received == 0) {
    // Received descriptors are already open in this process, so a refused message has to close
    // each of them or they leak.
    for (int fd : descriptors) ::close(fd);
    return Error(kSharedSurfaceErrorDomain, SurfaceError::BadMessage, "message is not one surface");
  }
  auto surface = SharedSurface::adopt(descriptors[0]);
  if (!surface) return surface.error();
  // Cut from the maximum size down to the bytes that arrived.
  header.resize(static_cast<std::size_t>(received));
  return ReceivedSurface{std::move(surface.value()), std::move(header)};
}

}  // namespace platform::media
