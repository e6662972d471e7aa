/*
 * Turns the socket's delegate callbacks into one blocking call. The calling thread connects,
 * writes the command, asks for the first line and then waits on a future. The reader gathers the
 * following lines on the strand queue and fulfils the matching promise once, either from a
 * finished answer or from a disconnect, whichever comes first.
 */
#include "graphics/projects/scripting/GraphicsScriptingClient.h"

#include <future>
#include <memory>

#include "control/sockets/CVNSocket.h"
#include "control/sockets/CVNSocketDelegate.h"
#include "platform/dispatch/StrandQueue.h"

namespace graphics::projects {
namespace {

platform::Error clientError(const std::string& text) { return platform::Error("GraphicsScriptingClient", 1, text); }

// Reads the answer a line at a time on its strand and hands it over once.
class AnswerReader final : public control::CVNSocketDelegate {
 public:
  AnswerReader(bool isList, double timeoutSeconds) : isList_(isList), timeoutSeconds_(timeoutSeconds) {}

  std::future<platform::Result<std::string>> answer() { return promise_.get_future(); }

  void readLine(control::CVNSocket& socket) {
    // Cannot wrap below zero: another line is requested only while text_ is shorter than the
    // limit.
    const std::size_t room = kScriptingClientMaximumAnswerBytes - text_.size();
    socket.readDataToData(control::CVNSocket::LFData(), timeoutSeconds_, room, 0);
  }

  void socketDidReadData(const std::shared_ptr<control::CVNSocket>& socket, const control::CVNSocketData& data,
                         std::int64_t) override {
    const std::string_view line = data.view();
    // A list ends with an empty line; any other answer is one line.
    const bool whole = !isList_ || line == "\n";
    // The empty line that closes a list is not stored, so two projects leave "a A\nb B\n" here.
    if (!whole || !isList_) text_ += line;
    if (text_.size() >= kScriptingClientMaximumAnswerBytes) {
      finish(clientError("the answer is too long"));
    } else if (!whole) {
      return readLine(*socket);
    } else {
      // A list without projects leaves text_ empty, and pop_back on an empty string is undefined.
      if (!text_.empty()) text_.pop_back();  // the last line end
      finish(std::move(text_));
    }
    socket->disconnect();
  }

  void socketDidDisconnect(const std::shared_ptr<control::CVNSocket>&,
                           const std::optional<platform::Error>& error) override {
    finish(clientError(error ? "the channel did not answer: " + error->localizedDescription
                             : "the channel closed the connection before answering"));
  }

 private:
  void finish(platform::Result<std::string> result) {
    // Disconnecting after an answer may report back here, and a second set_value would throw.
    if (finished_) return;
    finished_ = true;
    promise_.set_value(std::move(result));
  }

  const bool isList_;
  const double timeoutSeconds_;
  std::string text_;
  bool finished_ = false;  // the strand's
  std::promise<platform::Result<std::string>> promise_;
};

}  // namespace

platform::Result<std::string> sendScriptingCommand(const std::filesystem::path& socketPath, const std::string& line,
                                                   double timeoutSeconds) {
  // An embedded line end would put two commands on the wire, while only the first answer would be
  // read.
  if (line.find('\n') != std::string::npos) return clientError("a command is one line");
  auto reader = std::make_shared<AnswerReader>(line == "list", timeoutSeconds);
  auto answer = reader->answer();
  auto socket = control::CVNSocket::create(reader, std::make_shared<platform::StrandQueue>("GraphicsScriptingClient"));
  if (platform::Status connected = socket->connectToUrl(socketPath, timeoutSeconds); !connected) {
    return clientError("cannot reach " + socketPath.string() + ": " + connected.error().localizedDescription);
  }
  socket->writeData(control::makeBytes(line + "\n"), timeoutSeconds, 0);
  // Only the first read starts on the caller's thread; socketDidReadData asks for each further
  // line.
  reader->readLine(*socket);
  platform::Result<std::string> result = answer.get();
  socket->disconnect();
  return result;
}

}  // namespace graphics::projects
