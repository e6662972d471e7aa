#pragma once
// Replies of the node text protocol and their bytes on the wire.
//
// A plain reply is a short word or number followed by CR LF, sent in one
// write (clients take a plain reply as complete after their first read). A
// property-list reply is the XML text as the platform writer lays it out,
// ending in "</plist>\n", the end clients wait for. Its first part is made
// at once; a longer one is made as the client takes it, from the value the
// reply holds (shared, so many clients asking for one playlist cost it once).
//
// A reply that waits for slow work (a picture decoded, a folder listed, a
// long playlist read or written) carries it as ReplyWork: `run` goes to a
// worker, `finish` then makes the reply on the port's thread, the only one
// that changes the node's state. Work that reads the playlist or edits it
// says so (`playlistUse`): the server then applies edits in the order it
// took them, none while the playlist is read.
//
// Refusals: the one table mapping errors to replies is replyWordFor(). Every
// refusal is shorter than ten bytes with its line end, so a client that
// waits for a property list still takes it as the complete answer.
//
// Stateless helpers; reentrant. A reply's stream is used on one thread.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "node-standin/server/LineSession.h"
#include "platform/Error.h"
#include "platform/plist/Value.h"

namespace standin {

inline constexpr std::string_view kOkWord = "OK";
inline constexpr std::string_view kErrorWord = "ERROR";
inline constexpr std::string_view kLockedWord = "LOCKED";

struct ReplyWork;

struct Reply {
  std::variant<std::string, std::shared_ptr<const platform::Value>, std::shared_ptr<ReplyWork>> body;

  static Reply ok() { return {std::string(kOkWord)}; }
  static Reply text(std::string word) { return {std::move(word)}; }
  static Reply propertyList(platform::Value value) {
    return {std::make_shared<const platform::Value>(std::move(value))};
  }
  static Reply propertyList(std::shared_ptr<const platform::Value> value) { return {std::move(value)}; }
  static Reply after(ReplyWork work);
};

struct ReplyWork {
  // On a worker: changes no node state; may end early once `stop` is requested.
  std::function<void(std::stop_token stop)> run;
  std::function<platform::Result<Reply>()> finish;  // on the port's thread, after `run`
  PlaylistUse playlistUse = PlaylistUse::None;
};

inline Reply Reply::after(ReplyWork work) { return {std::make_shared<ReplyWork>(std::move(work))}; }

// "LOCKED" for a client that has not unlocked the node, "ERROR" for anything else.
std::string_view replyWordFor(const platform::Error& error);

// The bytes of a plain reply.
std::string plainReplyBytes(std::string_view word);

// The reply on the wire: its first part, and the rest when there is more.
// An Error when the property list cannot be written (found in the first
// part; later the stream reports it), or for work not yet done.
platform::Result<LineReply> lineReply(const Reply& reply);

}  // namespace standin
