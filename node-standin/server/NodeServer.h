#pragma once
// NodeServer: the node's TCP listener. One thread runs a poll loop over the
// listening socket and every client, so any number of clients are served at
// once and the node's state is only ever touched on that thread. That thread
// only reads commands, routes them and writes replies: work that decodes,
// lists or probes, and a long playlist read from its line or written for a
// reply (a session's DeferredReply) goes to a pool of `workers` threads
// (WorkPool), each client's one at a time, first come first served; its
// reply is finished on the loop's thread once the work is done, and the
// client's next lines wait for it, so its replies keep its command order.
// Other clients are answered meanwhile from the node's state as it is: a
// playlist being read from its line is appended in one step once read, so
// until then they see the playlist without it. Playlist edits (the factory's
// editsPlaylist, and work that edits) are applied in the order they were
// taken, and none while work reads the playlist: a line that edits before its
// turn waits, and so do the client's lines after it; a line that would read
// the playlist again (the factory's readsPlaylist) waits for that work. A
// client that leaves has its work dropped if it has not started, and asked to
// stop if it runs (a client that closes its side while its work waits or runs
// counts as leaving, unless the work is a playlist it sent: that is still made
// and answered).
//
// Per client: bytes are cut into lines (LineFramer) and each line is answered
// by the client's LineSession, replies in the order of the lines. A long
// reply is made a part (kReplyPartBytes) at a time as the client takes it,
// at most 4 parts for all clients in each turn of the loop (each turn
// starts one client further on), so clients asking for long playlists never
// hold up a short answer to another by more than that, however many they
// are.
//
// Guards against bad clients: a line longer than maxLineBytes is answered
// "ERROR" and the link closed (after the reply is sent, the client's further
// bytes are read and dropped for up to two seconds so the reply is not lost
// to a reset); a line whose command carries a playlist (the factory's
// carriesPlaylist) may take maxPlaylistLineBytes, and one longer still is
// answered "ERROR" at once, the rest of it is dropped as it comes and the
// client is served on; replies made and not yet taken stay under 1 MiB per
// client (then its further lines wait) and, for all clients together, under
// maxHeldReplyBytes plus a part per client (then clients that hold some are
// sent it but get no more made, while those that hold none are served).
//
// What a client holds is what it still owes: its lines not yet answered and
// its replies not yet taken. A line is let go once answered and a reply once
// sent, so a client that waits holds nothing. A client that holds more than
// maxClientHeldBytes (or, sending a line, that line's limit and the replies it
// may hold), besides a line held for its turn, is closed, as it sends
// commands without reading the replies. A line held for its turn counts
// against its own limit only, and while a client waits for its turn (its
// work, or its line held) its input is read only as far as that allowance
// takes one more read: the rest waits in the link, so waiting never closes
// it. All clients together hold at most maxHeldBytes (past three quarters of
// it only clients holding nothing are read, and the client holding most is
// refused: its input is no longer read, and if it still holds the most two
// seconds later it loses its playlist line, or is closed when it has none;
// the playlist lines still coming beside one lost so are each lost at once
// when, past three quarters again, their client holds the most, so
// playlists that do not fit together are all refused within moments;
// past the bound the clients holding most lose theirs, or are closed, at
// once; each is logged with what it held). A playlist line lost so, held
// whole for its turn or still coming, is answered "ERROR" in its place and
// the client is served on, and its rest is read and dropped whatever all
// clients hold. A client closed loses the lines it sent and the node had
// not yet answered, a playlist queued behind a shorter one among them. A
// client that sends no command
// within firstCommandLimit (on Clock::current()) is closed, so silent
// connections cannot pile up. There is no cap on clients below the process's
// file-descriptor limit; at that limit every further client is accepted and
// closed at once with a spare descriptor kept for it, so it learns it was
// turned away, while those connected are served on. A client that ends its
// side of the link still gets the replies to the lines it sent, but for work
// that had not started. Buffers go back to the system as the client goes
// (ClientBuffer). Log lines about clients are rate-limited (LogRateLimiter).
// None of this stops the node or touches other clients.
//
// Owned by main (or a test); start and stop from one thread. Socket
// housekeeping (the drain limit above, the poll loop's wake-ups) runs in real
// time; the protocol's own times (the first command's limit, a refused
// client's two seconds) follow Clock::current(). Stopping asks the work that
// runs to stop and waits for it a second at most (WorkPool).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "node-standin/server/LineSession.h"
#include "node-standin/media/MediaFolderIndex.h"
#include "platform/dispatch/Clock.h"
#include "platform/Error.h"

namespace standin {

inline constexpr const char* kNodeServerErrorDomain = "NodeServerErrorDomain";
enum class NodeServerErrorCode { AddressUnusable = 1, ListenFailed = 2, AlreadyStarted = 3 };

class NodeServer {
 public:
  struct Options {
    std::size_t maxLineBytes = 4 * 1024 * 1024;
    // A line that carries a playlist: about 50,000 clips as the application writes them.
    std::size_t maxPlaylistLineBytes = 64 * 1024 * 1024;
    platform::Clock::Duration firstCommandLimit = std::chrono::seconds(60);
    // Raised, while a client sends a line, to that line's limit and the replies it may hold.
    std::size_t maxClientHeldBytes = 16 * 1024 * 1024;
    std::size_t maxHeldReplyBytes = 64 * 1024 * 1024;
    // What all clients together may hold, commands (a playlist's too) and replies.
    std::size_t maxHeldBytes = 128 * 1024 * 1024;
    // Threads for work that decodes, lists or probes.
    std::size_t workers = 4;
  };

  // factory: not owned, outlives the server.
  NodeServer(LineSessionFactory& factory, Options options, LogFunction log);
  ~NodeServer();  // stops
  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;

  // Binds to the numeric address (IPv4, or IPv6 without brackets) and port
  // (0 takes a free one), listens and starts the loop.
  platform::Status start(const std::string& address, std::uint16_t port);
  // "127.0.0.1:5000" or "[::1]:5000" once started.
  std::string listeningAddress() const;
  std::uint16_t port() const;
  // Closes every client and the listener, joins the loop and stops the work.
  // False when some work did not end in time and runs on: the caller then
  // ends the process without destroying what the work uses (WorkPool).
  // Idempotent.
  bool stop();

  // Any thread, as of the loop's last turn: clients connected, those whose
  // long reply is still being made, those whose reply waits for work (queued
  // or running) or whose playlist edit waits for its turn, and the bytes their
  // unanswered lines and unsent replies hold
  // (now, and the most at the end of any turn so far).
  std::size_t clientCountForTesting() const;
  std::size_t longRepliesForTesting() const;
  std::size_t clientsAwaitingWorkForTesting() const;
  std::size_t bufferedBytesForTesting() const;
  std::size_t peakBufferedBytesForTesting() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace standin
