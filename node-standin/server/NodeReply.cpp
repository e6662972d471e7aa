/*
 * Turns a command's Reply into what the server sends: a single word becomes one line, and a
 * property list becomes XML whose first part is made at once and whose rest is left to a stream.
 */
#include "node-standin/server/NodeReply.h"

#include "node-standin/server/CommandLine.h"
#include "platform/plist/PropertyList.h"

namespace standin {
namespace {

// The value's XML a part at a time; holds the value while it is written.
class PropertyListReplyStream final : public ReplyStream {
 public:
  explicit PropertyListReplyStream(std::shared_ptr<const platform::Value> value)
      : value_(std::move(value)), writer_(*value_) {}

  platform::Result<bool> writeSome(std::string& out, std::size_t bytes) override {
    return writer_.writeSome(out, bytes);
  }

 private:
  // Must stay declared before writer_: members are initialised in declaration order, and the
  // writer is built from *value_.
  std::shared_ptr<const platform::Value> value_;
  platform::PropertyListXmlWriter writer_;
};

}  // namespace

std::string_view replyWordFor(const platform::Error& error) {
  if (error.is(kNodeCommandErrorDomain, NodeCommandErrorCode::Locked)) return kLockedWord;
  return kErrorWord;
}

std::string plainReplyBytes(std::string_view word) { return std::string(word) + "\r\n"; }

platform::Result<LineReply> lineReply(const Reply& reply) {
  if (const std::string* word = std::get_if<std::string>(&reply.body)) return LineReply{plainReplyBytes(*word), {}};
  if (std::holds_alternative<std::shared_ptr<ReplyWork>>(reply.body)) {
    return commandError(NodeCommandErrorCode::Refused, "a reply that waits for work is made by the session");
  }
  auto stream = std::make_unique<PropertyListReplyStream>(std::get<std::shared_ptr<const platform::Value>>(reply.body));
  LineReply first;
  platform::Result<bool> done = stream->writeSome(first.bytes, kFirstReplyPartBytes);
  if (!done) return done.error();
  // A list that fits in the first part leaves `rest` null. Otherwise the same stream is handed on,
  // so its writer continues after the bytes already in `first`.
  if (!*done) first.rest = std::move(stream);
  return first;
}

}  // namespace standin
