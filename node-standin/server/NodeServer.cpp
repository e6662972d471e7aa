#include "node-standin/server/NodeServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <vector>

#include "node-standin/server/ClientBuffer.h"
#include "node-standin/server/CommandLine.h"
#include "node-standin/server/LineFramer.h"
#include "node-standin/server/LogRateLimiter.h"
#include "node-standin/server/WorkPool.h"
#include "platform/dispatch/Thread.h"

namespace standin {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kReadChunkBytes = 64 * 1024;
constexpr std::size_t kMaxPendingReplyBytes = 1024 * 1024;
// The scratch a part is made in goes back when one element made it larger.
constexpr std::size_t kLargestKeptPartBytes = 4 * kReplyPartBytes;
// Parts of long replies made in one turn of the loop, for all clients: a
// short answer waits for no more than this, however many clients take long
// replies. Each turn starts one client further on, so each has the first
// pick in its turn. At 2 MiB a turn, writing a 42,000-clip playlist held
// other clients up to 197 ms a turn with the engine playing on a loaded machine.
constexpr std::size_t kTurnPartBytes = 4 * kReplyPartBytes;
// Lines one client has answered in a turn of the loop: a client sending
// commands faster than they are answered holds the others up by no more
// than these; the rest wait for its next turn, and its input is not read
// meanwhile.
constexpr std::size_t kTurnLines = 64;
// A client refused for holding the most is closed if it still does this much later.
constexpr std::chrono::seconds kRefusedGrace{2};
constexpr std::size_t kMaxDrainedBytes = 64 * 1024 * 1024;
constexpr std::chrono::seconds kDrainLimit{2};
constexpr std::chrono::milliseconds kLongestPoll{1000};
constexpr int kListenBacklog = 64;

platform::Error serverError(NodeServerErrorCode code, std::string description) {
  return platform::Error(kNodeServerErrorDomain, code, std::move(description));
}

std::string errnoText(int error) { return std::strerror(error); }

// Why a line past its limit is refused, as the log says it.
std::string overlongLine(std::size_t limit, bool closesLink) {
  return "command line longer than " + std::to_string(limit) + " bytes refused" +
         (closesLink ? ", closing the link" : ", the rest of it dropped");
}

// "192.0.2.1:5000", "[2001:db8::1]:5000".
std::string describeAddress(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(v4.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6.sin6_port));
  }
  return "?";
}

std::uint16_t portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return 0;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Client {
  enum class State { Open = 1, Closing = 2, Draining = 3, Closed = 4 };

  Client(std::uint64_t id, FileDescriptor socket, std::string peer, std::unique_ptr<LineSession> session,
         LineFramer::Limits lineLimits, platform::Clock::TimePoint firstCommandDeadline)
      : id(id),
        socket(std::move(socket)),
        peer(std::move(peer)),
        session(std::move(session)),
        framer(std::move(lineLimits)),
        firstCommandDeadline(firstCommandDeadline) {}

  bool waitsForFirstCommand() const { return state == State::Open && !sentCommand; }
  // Its next lines wait for its turn: its work, or its line held.
  bool waitsForTurn() const { return work || !heldLine.empty(); }

  std::size_t pendingBytes() const { return output.size() - sent; }
  // What it owes: its lines not yet answered and its replies not yet taken.
  // Lines answered and replies sent are let go, so a client that waits holds nothing.
  std::size_t heldBytes() const { return framer.pendingBytes() + heldLine.size() + pendingBytes(); }

  std::uint64_t id;  // its work's key in the pool
  FileDescriptor socket;
  std::string peer;
  std::unique_ptr<LineSession> session;
  LineFramer framer;
  ClientBuffer output;
  std::size_t sent = 0;
  std::unique_ptr<ReplyStream> replyRest;  // the reply being made, after what `output` holds
  State state = State::Open;
  bool inputEnded = false;
  SteadyClock::time_point drainDeadline;
  std::size_t drainedBytes = 0;
  platform::Clock::TimePoint firstCommandDeadline;
  bool sentCommand = false;
  bool linesWaiting = false;  // its turn's lines answered, more may be complete
  std::shared_ptr<DeferredReply> work;  // the reply being worked out off this thread; its next lines wait
  // Its next line, waiting (none when empty): a playlist edit before its turn,
  // or a read of the playlist while another client's is made.
  ClientBuffer heldLine;
  // The reply to the line being cut when the node refused it while it came,
  // given in the line's place (none: the line passed its limit).
  std::string refusalReply;
  bool refused = false;  // its input is not read: all clients hold too much, it among the most
  platform::Clock::TimePoint refusedAt;
  // Its playlist line was coming when another's was refused for all clients
  // holding too much: it is refused at once if it holds the most while they still do.
  bool contends = false;
};

// A playlist edit of a client: its line held until its turn, or its work
// under way, or done and waiting for its turn to be applied.
struct PendingEdit {
  enum class State { Held = 1, Working = 2, Done = 3 };
  std::uint64_t client;
  State state;
};

enum class AnswerStop { NeedMore = 1, AtCap = 2, LongReply = 3, Closing = 4, TurnOver = 5, Working = 6, Refused = 7 };

}  // namespace

struct NodeServer::Impl {
  Impl(LineSessionFactory& factory, Options options, LogFunction log)
      : factory(factory), options(options), logLimiter(std::move(log)) {}

  void run(const std::stop_token& stop);
  void acceptClients();
  bool turnAwayClient();
  LineFramer::Limits lineLimits() const;
  void closeSilentClients();
  void publishCounts();
  void boundHeldBytes();
  Client* heaviestClient();
  bool refusePlaylistLine(Client& client, const std::string& why);
  void startWork(Client& client, std::shared_ptr<DeferredReply> work);
  WorkPool& poolOf(const DeferredReply& work) {
    return work.playlistUse() == PlaylistUse::Edits ? *playlistPool : *pool;
  }
  bool abandonWork(Client& client);
  void finishWork();
  Client* finishedReply(std::uint64_t id);
  bool mayEditPlaylist(const Client& client) const;
  void holdEdit(Client& client, ClientBuffer line);
  void takeEditTurn(const Client& client, const LineReply& reply);
  void applyEdits();
  void answerHeldLines();
  Client* openClient(std::uint64_t id);
  void readFrom(Client& client);
  void service(Client& client);
  AnswerStop answerLines(Client& client);
  std::optional<AnswerStop> answer(Client& client, ClientBuffer line);
  bool addReply(Client& client, LineReply reply);
  void continueReply(Client& client);
  bool roomForReplies(const Client& client) const;
  std::size_t heldBytesAllowed(const Client& client) const;
  bool readable(const Client& client) const;
  void flush(Client& client);
  void close(Client& client, const std::string& why);
  void wake();
  void log(const std::string& message) { logLimiter.log(message); }

  LineSessionFactory& factory;
  Options options;
  LogRateLimiter logLimiter;  // server thread once started
  FileDescriptor listener;
  FileDescriptor wakeEvent;
  FileDescriptor spareDescriptor;  // given up to turn a client away when no descriptor is left
  bool acceptPaused = false;       // not even that worked: accept again once a client leaves
  std::optional<platform::ClockObserver> clockObserver;  // wakes the loop when a test's clock moves
  std::atomic<std::size_t> clientCount{0};
  std::atomic<std::size_t> longReplies{0};
  std::atomic<std::size_t> clientsAwaitingWork{0};
  std::atomic<std::size_t> bufferedBytes{0};
  std::atomic<std::size_t> peakBufferedBytes{0};
  std::unique_ptr<WorkPool> pool;  // made by start, gone with stop
  // Playlists read from their lines have a thread of their own, so they never wait behind pictures decoded.
  std::unique_ptr<WorkPool> playlistPool;
  bool workEnded = true;           // at the last stop, all work ended in time
  // The playlist edits taken and not yet applied, oldest first: each is
  // applied once those before it are, and while no work reads the playlist.
  std::deque<PendingEdit> edits;
  std::set<std::uint64_t> playlistReaders;  // clients whose work reads the playlist, queued or running
  // Clients whose next line would read the playlist too, oldest first: they
  // wait for that work, then share what it kept.
  std::deque<std::uint64_t> heldReads;
  std::uint64_t lastClientID = 0;
  std::size_t refusedClients = 0;
  bool heldPastMark = false;  // at the last turn's end, all clients held more than three quarters of the bound
  std::size_t heldReplyBytes = 0;  // unsent reply bytes of all clients: at the turn's start, plus what it made
  std::size_t turnPartBytes = 0;   // parts of long replies made in this turn
  std::size_t turn = 0;
  std::string part;                // scratch for the parts of long replies
  sockaddr_storage boundAddress{};
  std::vector<std::unique_ptr<Client>> clients;  // server thread only once started
  std::unique_ptr<platform::Thread> thread;
};

void NodeServer::Impl::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeEvent.get(), &one, sizeof one);
}

// Its queued work is dropped (true); work already running is asked to stop
// and ends unheeded, counted as reading or editing the playlist until it ends.
bool NodeServer::Impl::abandonWork(Client& client) {
  const std::shared_ptr<DeferredReply> work = std::exchange(client.work, nullptr);
  if (!work || !poolOf(*work).cancel(client.id)) return false;
  playlistReaders.erase(client.id);
  std::erase_if(edits, [&](const PendingEdit& edit) { return edit.client == client.id; });
  return true;
}

void NodeServer::Impl::close(Client& client, const std::string& why) {
  if (client.state == Client::State::Closed) return;
  if (!why.empty()) log("client " + client.peer + ": " + why);
  abandonWork(client);
  std::erase_if(edits, [&](const PendingEdit& edit) {
    return edit.client == client.id && edit.state == PendingEdit::State::Held;
  });
  std::erase(heldReads, client.id);
  if (client.refused) --refusedClients;
  client.socket.reset();
  client.state = Client::State::Closed;
}

void NodeServer::Impl::acceptClients() {
  while (true) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    FileDescriptor socket(
        ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (socket.get() < 0) {
      if (errno == EMFILE || errno == ENFILE) {
        if (turnAwayClient()) continue;
        return;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        log("accept failed: " + errnoText(errno));
      }
      return;
    }
    const std::string peer = describeAddress(address);
    const int on = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    log("client " + peer + ": connected");
    clients.push_back(std::make_unique<Client>(++lastClientID, std::move(socket), peer, factory.newSession(peer),
                                               lineLimits(),
                                               platform::Clock::current().now() + options.firstCommandLimit));
  }
}

// Out of file descriptors: the spare one makes room to accept the waiting
// client and close it at once, rather than leave it hanging in the backlog;
// the spare is taken again once that client's descriptor is free. True when
// one was turned away; when the spare cannot be taken again (another thread
// took the descriptor meanwhile), accepting pauses until a client leaves.
bool NodeServer::Impl::turnAwayClient() {
  spareDescriptor.reset();
  FileDescriptor socket(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  const bool turnedAway = socket.get() >= 0;
  socket.reset();
  spareDescriptor = FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (turnedAway) log("turned a client away: no file descriptor left");
  if (spareDescriptor.get() < 0) {
    acceptPaused = true;
    return false;
  }
  return turnedAway;
}

// A line may take maxLineBytes, one whose command carries a playlist maxPlaylistLineBytes.
LineFramer::Limits NodeServer::Impl::lineLimits() const {
  return {options.maxLineBytes, options.maxPlaylistLineBytes,
          [&factory = factory](std::string_view command) { return factory.carriesPlaylist(command); }};
}

void NodeServer::Impl::closeSilentClients() {
  const platform::Clock::TimePoint now = platform::Clock::current().now();
  for (const std::unique_ptr<Client>& client : clients) {
    if (client->waitsForFirstCommand() && now >= client->firstCommandDeadline) {
      close(*client, "closed, no command within " +
                         std::to_string(std::chrono::ceil<std::chrono::seconds>(options.firstCommandLimit).count()) +
                         " s");
    }
  }
}

void NodeServer::Impl::publishCounts() {
  std::size_t bytes = 0;
  std::size_t replies = 0;
  std::size_t awaitingWork = 0;
  heldReplyBytes = 0;
  turnPartBytes = 0;
  for (const std::unique_ptr<Client>& client : clients) {
    bytes += client->heldBytes();
    heldReplyBytes += client->pendingBytes();
    if (client->replyRest) ++replies;
    if (client->waitsForTurn()) ++awaitingWork;
  }
  clientsAwaitingWork.store(awaitingWork);
  clientCount.store(clients.size());
  longReplies.store(replies);
  bufferedBytes.store(bytes);
  if (bytes > peakBufferedBytes.load()) peakBufferedBytes.store(bytes);
}

Client* NodeServer::Impl::heaviestClient() {
  Client* heaviest = nullptr;
  for (const std::unique_ptr<Client>& client : clients) {
    if (client->state == Client::State::Closed || client->heldBytes() == 0) continue;
    if (!heaviest || client->heldBytes() > heaviest->heldBytes()) heaviest = client.get();
  }
  return heaviest;
}

// The memory of all clients' buffers (their commands not yet answered,
// their replies not yet taken) is bounded by maxHeldBytes. Past three quarters of
// it, only clients holding nothing are read, and the client holding most
// has no more of its input read until all hold less; one that still
// holds the most kRefusedGrace later loses its playlist line, or is closed
// when it holds none. The playlist lines still coming beside one lost so
// contend: past three quarters again, the client holding the most loses such
// a line at once, without a grace of its own, so playlists that do not fit
// together are refused within moments of each other, not a grace apart. Past the bound itself the clients holding
// most lose theirs, or are closed, at once until the rest are under it. Once
// all hold less than half the bound, every client is read again.
void NodeServer::Impl::boundHeldBytes() {
  std::size_t total = 0;
  for (const std::unique_ptr<Client>& client : clients) {
    if (client->state != Client::State::Closed) total += client->heldBytes();
  }
  auto why = [&](const std::string& what, const Client& client) {
    return what + ", it holds the most (" + std::to_string(client.heldBytes()) + " bytes) of the " +
           std::to_string(total) + " bytes of commands and replies all clients hold, past the node's bound of " +
           std::to_string(total > options.maxHeldBytes ? options.maxHeldBytes : options.maxHeldBytes / 4 * 3);
  };
  while (total > options.maxHeldBytes) {
    Client* heaviest = heaviestClient();
    if (!heaviest) break;
    const std::size_t held = heaviest->heldBytes();
    if (!refusePlaylistLine(*heaviest, why("its playlist line refused", *heaviest))) {
      close(*heaviest, why("closed", *heaviest));
    }
    total -= held - (heaviest->state == Client::State::Closed ? 0 : heaviest->heldBytes());
  }
  const platform::Clock::TimePoint now = platform::Clock::current().now();
  heldPastMark = total > options.maxHeldBytes / 4 * 3;
  if (heldPastMark) {
    Client* heaviest = heaviestClient();
    if (heaviest && heaviest->contends && heaviest->framer.holdsLongLine()) {
      // The playlists coming beside one refused did not fit: each that holds
      // the most past the mark again goes at once, so all that must be
      // refused are answered within moments rather than a grace apart.
      refusePlaylistLine(*heaviest, why("its playlist line refused, coming beside one refused before", *heaviest));
    } else if (heaviest && !heaviest->refused) {
      heaviest->refused = true;
      heaviest->refusedAt = now;
      ++refusedClients;
      log("client " + heaviest->peer + ": " + why("its commands are no longer read", *heaviest));
    } else if (heaviest && now - heaviest->refusedAt >= kRefusedGrace) {
      const std::string refusedFor = ", its commands refused for " + std::to_string(kRefusedGrace.count()) + " s";
      if (refusePlaylistLine(*heaviest, why("its playlist line refused" + refusedFor, *heaviest))) {
        for (const std::unique_ptr<Client>& client : clients) client->contends = client->framer.holdsLongLine();
      } else {
        close(*heaviest, why("closed" + refusedFor, *heaviest));
      }
    }
  } else if (refusedClients > 0 && total < options.maxHeldBytes / 2) {
    for (const std::unique_ptr<Client>& client : clients) {
      if (!std::exchange(client->refused, false)) continue;
      client->linesWaiting = true;  // the lines it sent before are answered from the next turn
    }
    refusedClients = 0;
    log("clients hold " + std::to_string(total) + " bytes of commands and replies: every client is read again");
  }
}

// A playlist line the client is sending, or that waits for its turn, is not
// dropped unanswered: when the node must let go of what the client holds,
// that line is answered "ERROR" in its place (the log says why) and the
// client is served on. False when it holds no such line (a playlist queued
// behind a shorter line not yet answered is not one: closing the client
// drops it).
bool NodeServer::Impl::refusePlaylistLine(Client& client, const std::string& why) {
  if (client.state != Client::State::Open) return false;
  if (!client.heldLine.empty() && factory.carriesPlaylist(commandWord(client.heldLine))) {
    // Its next line: the replies before it are out already.
    std::erase_if(edits, [&](const PendingEdit& edit) {
      return edit.client == client.id && edit.state == PendingEdit::State::Held;
    });
    clearClientBuffer(client.heldLine);
    addReply(client, {client.session->replyToRefusedLine(why), nullptr});
  } else if (client.framer.holdsLongLine()) {
    client.framer.refuseLine();
    client.refusalReply = client.session->replyToRefusedLine(why);
  } else {
    return false;
  }
  // What it holds now is let go: its commands are read again, the lines after it answered from the next turn.
  if (std::exchange(client.refused, false)) --refusedClients;
  client.contends = false;
  client.linesWaiting = true;
  return true;
}

// Past three quarters of the bound for all clients, only those that hold
// nothing are read, so the others cannot take the node past it. A client
// waiting for its turn (its work, or its line held) is read only while one
// more read keeps it within its allowance: the rest waits in the link, and
// waiting never closes it.
bool NodeServer::Impl::readable(const Client& client) const {
  // A refused line's rest is dropped as it comes, so its client is read whatever all hold.
  if (client.refused || (heldPastMark && client.heldBytes() > 0 && !client.framer.dropsLine())) return false;
  return !client.waitsForTurn() || client.heldBytes() + kReadChunkBytes <= heldBytesAllowed(client);
}

// A client may hold a line waiting for its turn (that line is within its own
// limit), a whole line of the kind it is sending, and the replies it has not
// taken.
std::size_t NodeServer::Impl::heldBytesAllowed(const Client& client) const {
  return client.heldLine.size() +
         std::max(options.maxClientHeldBytes, client.framer.lineLimit() + kMaxPendingReplyBytes + kReadChunkBytes);
}

// Over the cap for all clients, only a client that holds no reply bytes is
// served, so a short question is always answered.
bool NodeServer::Impl::roomForReplies(const Client& client) const {
  return heldReplyBytes < options.maxHeldReplyBytes || client.pendingBytes() == 0;
}

// Answers one line, or holds it when it edits the playlist before its turn
// or reads the playlist while such work is under way; the reason the
// client's lines stop there, if they do.
std::optional<AnswerStop> NodeServer::Impl::answer(Client& client, ClientBuffer line) {
  const std::string_view word = commandWord(line);
  const bool edit = factory.editsPlaylist(word);
  if (edit && !mayEditPlaylist(client)) {
    holdEdit(client, std::move(line));
    return AnswerStop::Working;
  }
  if (!playlistReaders.empty() && factory.readsPlaylist(word)) {
    if (std::find(heldReads.begin(), heldReads.end(), client.id) == heldReads.end()) heldReads.push_back(client.id);
    client.heldLine = std::move(line);
    return AnswerStop::Working;
  }
  LineReply reply = client.session->replyToLine(std::move(line));
  if (edit || (reply.work && reply.work->playlistUse() == PlaylistUse::Edits)) takeEditTurn(client, reply);
  if (reply.work) {
    startWork(client, std::move(reply.work));
    return AnswerStop::Working;
  }
  if (addReply(client, std::move(reply))) return AnswerStop::LongReply;
  return std::nullopt;
}

// Adds the reply to what the client is sent; true when its rest is still to be made.
bool NodeServer::Impl::addReply(Client& client, LineReply reply) {
  client.output += reply.bytes;
  heldReplyBytes += reply.bytes.size();
  if (!reply.rest) return false;
  client.replyRest = std::move(reply.rest);
  turnPartBytes += reply.bytes.size();
  return true;
}

// Answers complete lines, in order, until there is none, the replies waiting
// reach a cap, the turn's lines are answered, or a reply is long: its rest
// comes before the next line.
AnswerStop NodeServer::Impl::answerLines(Client& client) {
  client.linesWaiting = false;
  if (client.work) return AnswerStop::Working;
  if (client.refused) return AnswerStop::Refused;
  if (!client.heldLine.empty()) {
    if (const std::optional<AnswerStop> stop = answer(client, std::exchange(client.heldLine, {}))) return *stop;
  }
  for (std::size_t answered = 0; client.state == Client::State::Open; ++answered) {
    if (client.pendingBytes() >= kMaxPendingReplyBytes || !roomForReplies(client)) return AnswerStop::AtCap;
    if (answered == kTurnLines) {
      client.linesWaiting = true;
      return AnswerStop::TurnOver;
    }
    LineFramer::Next next = client.framer.next();
    switch (next.outcome) {
      case LineFramer::Outcome::Line: {
        client.sentCommand = true;
        client.contends = false;  // its line came whole
        if (const std::optional<AnswerStop> stop = answer(client, std::move(next.line))) return *stop;
        break;
      }
      case LineFramer::Outcome::NeedMore:
        return AnswerStop::NeedMore;
      case LineFramer::Outcome::Refused: {
        // A playlist too long for the node, or refused while the node held too
        // much: its reply says so and the client is served on.
        client.sentCommand = true;
        std::string reply = std::exchange(client.refusalReply, {});
        if (reply.empty()) {
          reply = client.session->replyToRefusedLine(overlongLine(options.maxPlaylistLineBytes, false));
        }
        client.output += reply;
        heldReplyBytes += reply.size();
        break;
      }
      case LineFramer::Outcome::TooLong:
        client.output += client.session->replyToRefusedLine(overlongLine(options.maxLineBytes, true));
        client.state = Client::State::Closing;
        return AnswerStop::Closing;
    }
  }
  return AnswerStop::Closing;
}

// A client may edit the playlist when no work reads it and every edit taken
// before is applied, or its own held edit is the next.
bool NodeServer::Impl::mayEditPlaylist(const Client& client) const {
  if (!playlistReaders.empty()) return false;
  return edits.empty() ||
         (edits.front().client == client.id && edits.front().state == PendingEdit::State::Held);
}

// The line waits for its turn; it keeps its place when tried again early.
void NodeServer::Impl::holdEdit(Client& client, ClientBuffer line) {
  client.heldLine = std::move(line);
  const bool queued = std::any_of(edits.begin(), edits.end(),
                                  [&](const PendingEdit& edit) { return edit.client == client.id; });
  if (!queued) edits.push_back({client.id, PendingEdit::State::Held});
}

// The client's edit was answered: done, or under way in its place.
void NodeServer::Impl::takeEditTurn(const Client& client, const LineReply& reply) {
  const bool working = reply.work && reply.work->playlistUse() == PlaylistUse::Edits;
  const bool itsTurn = !edits.empty() && edits.front().client == client.id;
  if (itsTurn && working) {
    edits.front().state = PendingEdit::State::Working;
  } else if (itsTurn) {
    edits.pop_front();
  } else if (working) {
    edits.push_back({client.id, PendingEdit::State::Working});
  }
}

// The client's next lines wait until the work's reply is made.
void NodeServer::Impl::startWork(Client& client, std::shared_ptr<DeferredReply> work) {
  client.work = work;
  if (work->playlistUse() == PlaylistUse::Reads) playlistReaders.insert(client.id);
  poolOf(*work).add(client.id, [work = std::move(work)](std::stop_token stop) { work->run(std::move(stop)); });
}

Client* NodeServer::Impl::openClient(std::uint64_t id) {
  const auto found = std::find_if(clients.begin(), clients.end(),
                                  [id](const std::unique_ptr<Client>& client) { return client->id == id; });
  return found != clients.end() && (*found)->state == Client::State::Open ? found->get() : nullptr;
}

// Applies the edits that are next while no work reads the playlist: a
// playlist read from its line is appended, a held line answered (and the
// client's lines after it). Edits of clients that left are passed over.
void NodeServer::Impl::applyEdits() {
  while (!edits.empty() && playlistReaders.empty()) {
    const PendingEdit next = edits.front();
    if (next.state == PendingEdit::State::Working) return;
    Client* client = openClient(next.client);
    if (next.state == PendingEdit::State::Done || !client) {
      edits.pop_front();
      if (next.state == PendingEdit::State::Done && finishedReply(next.client) && client) service(*client);
      continue;
    }
    service(*client);
    // Its line was not answered (its input is refused for now): tried again next turn.
    if (!edits.empty() && edits.front().client == next.client && edits.front().state == next.state) return;
  }
}

// Work that ended: its reply goes out as if just answered, then the client's
// next lines are answered. A playlist read from its line is appended in its
// turn (applyEdits).
void NodeServer::Impl::finishWork() {
  for (const std::uint64_t id : playlistPool->takeFinished()) {
    for (PendingEdit& edit : edits) {
      if (edit.client == id && edit.state == PendingEdit::State::Working) edit.state = PendingEdit::State::Done;
    }
  }
  for (const std::uint64_t id : pool->takeFinished()) {
    playlistReaders.erase(id);
    if (Client* client = finishedReply(id)) service(*client);
  }
  answerHeldLines();
}

// Once no work reads the playlist, the reads that waited for it are
// answered (one may start such work again: those after it wait on), then
// the edits whose turn it is are applied.
void NodeServer::Impl::answerHeldLines() {
  while (!heldReads.empty() && playlistReaders.empty()) {
    const std::uint64_t id = heldReads.front();
    heldReads.pop_front();
    if (Client* client = openClient(id)) service(*client);
  }
  applyEdits();
}

// The reply of the client's work that ended, added to its output; null when it left.
Client* NodeServer::Impl::finishedReply(std::uint64_t id) {
  const auto found = std::find_if(clients.begin(), clients.end(),
                                  [id](const std::unique_ptr<Client>& client) { return client->id == id; });
  if (found == clients.end() || !(*found)->work) return nullptr;
  Client& client = **found;
  addReply(client, std::exchange(client.work, nullptr)->finish());
  return &client;
}

// One more part of the client's long reply.
void NodeServer::Impl::continueReply(Client& client) {
  part.clear();
  const platform::Result<bool> done = client.replyRest->writeSome(part, kReplyPartBytes);
  if (!done) {
    close(client, "closed, its reply could not be finished: " + done.error().localizedDescription);
    return;
  }
  client.output += part;
  heldReplyBytes += part.size();
  turnPartBytes += part.size();
  if (*done) client.replyRest.reset();
  if (part.capacity() > kLargestKeptPartBytes) std::string().swap(part);
}

void NodeServer::Impl::flush(Client& client) {
  while (client.pendingBytes() > 0) {
    const ssize_t written = ::send(client.socket.get(), client.output.data() + client.sent, client.pendingBytes(),
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      close(client, "closed (" + errnoText(errno) + ")");
      return;
    }
    client.sent += static_cast<std::size_t>(written);
  }
  // What was sent is let go once it makes up half of what the buffer holds.
  if (client.pendingBytes() > 0) {
    if (client.sent > 0 && client.sent >= client.output.size() / 2) {
      eraseClientBufferFront(client.output, std::exchange(client.sent, 0));
    }
    return;
  }
  clearClientBuffer(client.output);
  client.sent = 0;
  if (client.state == Client::State::Closing) {
    // The refusal is out: stop sending, and read what the client still sends
    // so that closing does not reset the link before the refusal arrives.
    ::shutdown(client.socket.get(), SHUT_WR);
    client.state = Client::State::Draining;
    client.drainDeadline = SteadyClock::now() + kDrainLimit;
  }
}

// Sends what the client can take and makes more while it takes it: lines
// answered, and parts of a long reply while the turn has room for them.
void NodeServer::Impl::service(Client& client) {
  while (client.state == Client::State::Open || client.state == Client::State::Closing) {
    bool more = false;  // there is more to make once this is sent
    bool partHeld = false;
    if (client.replyRest) {
      // A cap holds back the making of the next part, never the sending of
      // what is made: only sending lowers what is held.
      partHeld = turnPartBytes >= kTurnPartBytes || client.pendingBytes() >= kReplyPartBytes || !roomForReplies(client);
      if (!partHeld) continueReply(client);
      more = client.replyRest == nullptr;  // the lines after it
    } else if (client.state == Client::State::Open) {
      more = answerLines(client) == AnswerStop::AtCap;
    }
    if (client.state == Client::State::Closed) return;
    flush(client);
    if (client.state == Client::State::Closed || client.pendingBytes() > 0 || partHeld) break;
    if (!more && !client.replyRest) break;
  }
  if (client.state == Client::State::Open && client.inputEnded && client.pendingBytes() == 0 && !client.replyRest &&
      !client.linesWaiting && !client.waitsForTurn()) {
    close(client, "left");
  }
}

void NodeServer::Impl::readFrom(Client& client) {
  std::array<char, kReadChunkBytes> buffer;
  const ssize_t received = ::recv(client.socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (received < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
    close(client, "closed (" + errnoText(errno) + ")");
    return;
  }
  if (client.state == Client::State::Draining) {
    client.drainedBytes += static_cast<std::size_t>(received);
    if (received == 0 || client.drainedBytes > kMaxDrainedBytes) close(client, "");
    return;
  }
  if (received == 0) {
    client.inputEnded = true;
    // A client that closes has its work dropped if it has not started, and
    // stopped if it runs, but for a playlist it sent: that edit is made and answered.
    if (client.work && client.work->playlistUse() != PlaylistUse::Edits) {
      const bool dropped = abandonWork(client);
      close(client, dropped ? "left, its waiting work dropped" : "left, its work under way stopped");
      return;
    }
  } else {
    client.framer.append(std::string_view(buffer.data(), static_cast<std::size_t>(received)));
  }
  service(client);
  if (client.state == Client::State::Open && client.heldBytes() > heldBytesAllowed(client)) {
    close(client, "closed, it holds " + std::to_string(client.heldBytes()) +
                      " bytes of commands and replies: it does not read its replies");
  }
}

void NodeServer::Impl::run(const std::stop_token& stop) {
  std::vector<pollfd> polled;
  while (!stop.stop_requested()) {
    polled.clear();
    polled.push_back({wakeEvent.get(), POLLIN, 0});
    polled.push_back({acceptPaused ? -1 : listener.get(), POLLIN, 0});
    auto timeout = kLongestPoll;
    const SteadyClock::time_point now = SteadyClock::now();
    const platform::Clock::TimePoint clockNow = platform::Clock::current().now();
    for (const std::unique_ptr<Client>& client : clients) {
      if (client->waitsForFirstCommand()) {
        timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(std::max(
                                        client->firstCommandDeadline - clockNow, platform::Clock::Duration::zero())));
      }
      short events = 0;
      switch (client->state) {
        case Client::State::Open:
          // Lines left from its turn are answered first, in the next turn, before more is read.
          if (client->linesWaiting) timeout = std::chrono::milliseconds::zero();
          if (!client->inputEnded && !client->linesWaiting && readable(*client)) events |= POLLIN;
          if (client->pendingBytes() > 0 || client->replyRest) events |= POLLOUT;
          break;
        case Client::State::Closing:
          events = POLLOUT;
          break;
        case Client::State::Draining:
          events = POLLIN;
          timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(
                                          std::max(client->drainDeadline - now, SteadyClock::duration::zero())));
          break;
        case Client::State::Closed:
          break;
      }
      polled.push_back({client->socket.get(), events, 0});
    }

    const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(timeout.count()));
    if (ready < 0 && errno != EINTR) {
      log("poll failed: " + errnoText(errno));
      break;
    }
    if (polled[0].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t read = ::read(wakeEvent.get(), &count, sizeof count);
    }
    finishWork();
    // Clients accepted now are polled from the next turn on: the indexes
    // below cover only those polled in this one.
    const std::size_t polledClients = polled.size() - 2;
    if (polled[1].revents & POLLIN) acceptClients();

    const SteadyClock::time_point after = SteadyClock::now();
    ++turn;
    for (std::size_t k = 0; k < polledClients; ++k) {
      const std::size_t i = (turn + k) % polledClients;
      Client& client = *clients[i];
      const short events = polled[i + 2].revents;
      if (client.state == Client::State::Closed) continue;
      const bool linesWaiting = client.linesWaiting;
      if (events & (POLLIN | POLLHUP | POLLERR)) readFrom(client);
      if (client.state != Client::State::Closed && ((events & POLLOUT) || linesWaiting)) service(client);
      if (client.state == Client::State::Draining && after >= client.drainDeadline) close(client, "");
    }
    closeSilentClients();
    boundHeldBytes();
    answerHeldLines();  // those whose turn came as clients closed
    if (std::erase_if(clients, [](const std::unique_ptr<Client>& client) {
          return client->state == Client::State::Closed;
        }) > 0) {
      acceptPaused = false;
    }
    publishCounts();
  }
  clients.clear();
  publishCounts();
}

NodeServer::NodeServer(LineSessionFactory& factory, Options options, LogFunction log)
    : impl_(std::make_unique<Impl>(factory, options, std::move(log))) {}

NodeServer::~NodeServer() { stop(); }

platform::Status NodeServer::start(const std::string& address, std::uint16_t port) {
  if (impl_->thread) return serverError(NodeServerErrorCode::AlreadyStarted, "the server runs already");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int result = ::getaddrinfo(address.empty() ? nullptr : address.c_str(), service.c_str(), &hints, &found);
      result != 0) {
    return serverError(NodeServerErrorCode::AddressUnusable, address + ": " + ::gai_strerror(result));
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);

  std::string failure = "no usable address";
  for (const addrinfo* candidate = addresses.get(); candidate; candidate = candidate->ai_next) {
    FileDescriptor socket(
        ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, candidate->ai_protocol));
    if (socket.get() < 0) {
      failure = errnoText(errno);
      continue;
    }
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(socket.get(), candidate->ai_addr, candidate->ai_addrlen) != 0 ||
        ::listen(socket.get(), kListenBacklog) != 0) {
      failure = errnoText(errno);
      continue;
    }
    socklen_t length = sizeof impl_->boundAddress;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&impl_->boundAddress), &length);
    impl_->listener = std::move(socket);
    break;
  }
  if (impl_->listener.get() < 0) {
    return serverError(NodeServerErrorCode::ListenFailed,
                       "cannot listen on " + address + ":" + service + ": " + failure);
  }
  impl_->wakeEvent = FileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (impl_->wakeEvent.get() < 0) {
    impl_->listener.reset();
    return serverError(NodeServerErrorCode::ListenFailed, "no wake-up event: " + errnoText(errno));
  }
  impl_->spareDescriptor = FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  Impl* impl = impl_.get();
  impl_->pool = std::make_unique<WorkPool>("com.dirarovazovo.standin.work", impl_->options.workers,
                                           [impl] { impl->wake(); });
  impl_->playlistPool = std::make_unique<WorkPool>("com.dirarovazovo.standin.lists", 1, [impl] { impl->wake(); });
  impl_->clockObserver.emplace([impl](platform::ClockObserver::Event, platform::Clock&, platform::Clock&) {
    impl->wake();
  });
  impl_->thread = std::make_unique<platform::Thread>("com.dirarovazovo.standin.server",
                                                     [impl](std::stop_token stop) { impl->run(stop); });
  return platform::Status::success();
}

std::string NodeServer::listeningAddress() const { return describeAddress(impl_->boundAddress); }

std::uint16_t NodeServer::port() const { return portOf(impl_->boundAddress); }

bool NodeServer::stop() {
  if (!impl_->thread) return impl_->workEnded;
  impl_->thread->requestStop();
  impl_->wake();
  impl_->thread.reset();  // joins
  // Both asked to stop before either is waited for.
  impl_->pool->requestStop();
  impl_->playlistPool->requestStop();
  const platform::Clock::TimePoint deadline = platform::Clock::current().now() + WorkPool::kStopLimit;
  const bool playlistWorkEnded = impl_->playlistPool->stop(deadline);
  impl_->workEnded = impl_->pool->stop(deadline) && playlistWorkEnded;
  impl_->pool.reset();
  impl_->playlistPool.reset();
  impl_->edits.clear();
  impl_->playlistReaders.clear();
  impl_->heldReads.clear();
  impl_->clockObserver.reset();
  impl_->listener.reset();
  impl_->wakeEvent.reset();
  impl_->spareDescriptor.reset();
  impl_->acceptPaused = false;
  return impl_->workEnded;
}

std::size_t NodeServer::clientCountForTesting() const { return impl_->clientCount.load(); }

std::size_t NodeServer::longRepliesForTesting() const { return impl_->longReplies.load(); }

std::size_t NodeServer::clientsAwaitingWorkForTesting() const { return impl_->clientsAwaitingWork.load(); }

std::size_t NodeServer::bufferedBytesForTesting() const { return impl_->bufferedBytes.load(); }

std::size_t NodeServer::peakBufferedBytesForTesting() const { return impl_->peakBufferedBytes.load(); }

}  // namespace standin
