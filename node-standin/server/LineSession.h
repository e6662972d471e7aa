#pragma once
// LineSession: what the server asks of the protocol for one client. The
// server frames the client's bytes into lines and sends back whatever the
// session answers; it knows nothing of the commands.
//
// A long reply need not be made at once: its rest comes as a ReplyStream,
// which the server asks for a part at a time as the client takes the bytes,
// so one client's long reply neither holds up the others nor sits whole in
// memory.
//
// Slow work (a picture decoded, a folder listed) is not done in the answer:
// the session hands it back as a DeferredReply, which the server runs on a
// worker and finishes on its own thread; the client's further lines wait for
// it, so its replies keep the order of its commands. Work that reads the
// playlist (a long one written for a reply) or edits it (a long one read
// from its line) says so, and so do lines that edit it: the server applies
// edits in the order it took them, and none while work reads the playlist.
//
// One session per client connection, created when the client connects and
// destroyed when it leaves; called on the server thread only, as are the
// streams it hands out and the deferred replies' finish.

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "node-standin/server/ClientBuffer.h"
#include "platform/Error.h"

namespace standin {

// The size of the parts the server asks a stream for.
inline constexpr std::size_t kReplyPartBytes = 64 * 1024;
// The part of a reply a session makes with the command: a short reply is
// whole in it, and a long one's start costs the loop's turn little.
inline constexpr std::size_t kFirstReplyPartBytes = 4 * 1024;

class ReplyStream {
 public:
  virtual ~ReplyStream() = default;
  // Appends the next part to `out`: at least `bytes`, unless the reply ends
  // first. True once the reply is complete. An error when it cannot be
  // finished: the client cannot tell a cut reply from a whole one, so the
  // server closes the link.
  virtual platform::Result<bool> writeSome(std::string& out, std::size_t bytes) = 0;
};

class DeferredReply;

// What a line's work does with the playlist.
enum class PlaylistUse {
  None = 1,
  // `run` reads the playlist: no edit is applied until it is finished.
  Reads = 2,
  // `finish` changes the playlist, after the edits taken before it and while
  // no work reads it; `run` reads nothing that changes meanwhile.
  Edits = 3,
};

struct LineReply {
  std::string bytes;                  // sent first (empty only with `work`)
  std::unique_ptr<ReplyStream> rest;  // none when `bytes` is the whole reply
  std::shared_ptr<DeferredReply> work{};  // when set, the reply is what it finishes as
};

class DeferredReply {
 public:
  virtual ~DeferredReply() = default;
  // On a worker: touches nothing that the server's thread uses meanwhile.
  // `stop` is requested when the client leaves or the node stops: the work
  // may then end early, its reply unused.
  virtual void run(std::stop_token stop) = 0;
  // On the server's thread once `run` has returned, while the client is
  // still there: the reply. Never called for a client that left.
  virtual LineReply finish() = 0;
  virtual PlaylistUse playlistUse() const { return PlaylistUse::None; }
};

class LineSession {
 public:
  virtual ~LineSession() = default;
  // The reply to one command line (handed over: a long one may go to a worker).
  virtual LineReply replyToLine(ClientBuffer line) = 0;
  // The reply to a line the server refused unread, `why` as the log says it
  // (a line past its limit, or the node holding too much): the server then
  // closes the link, or, for a line that carries a playlist, drops the rest
  // of the line and goes on with the lines after it.
  virtual std::string replyToRefusedLine(const std::string& why) = 0;
};

class LineSessionFactory {
 public:
  virtual ~LineSessionFactory() = default;
  // `peer` names the client in log lines ("127.0.0.1:50412").
  virtual std::unique_ptr<LineSession> newSession(const std::string& peer) = 0;
  // Whether lines of `command` carry a playlist, so they may be longer.
  virtual bool carriesPlaylist(std::string_view /*command*/) const { return false; }
  // Whether lines of `command` change the playlist: such a line waits while
  // an edit taken before it is not yet applied or work reads the playlist.
  virtual bool editsPlaylist(std::string_view /*command*/) const { return false; }
  // Whether lines of `command` may read the playlist on a worker: while such
  // work is under way, another client's line waits for it and is then
  // answered, from what it made when that was kept, rather than made again.
  virtual bool readsPlaylist(std::string_view /*command*/) const { return false; }
};

}  // namespace standin
