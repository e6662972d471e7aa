/*
 * Turns REST requests under one path root into calls on the projects controller of the current web
 * host, and upgrades WebSocket requests to update clients. A request's path is cut into parts
 * whose count and words choose the route, after a PUT body was parsed and checked. The route then
 * runs as one block on the main queue and hands back a status code with a JSON text. Refusals take
 * the same way as successes, so a route has no other means of reporting. WebSocket clients are
 * started here and then handed to the host.
 */
#include "node-standin/graphics/ProjectsWebConnection.h"

#include <charconv>
#include <cmath>

#include "foundation/text/CVNJSONUtilities.h"
#include "graphics/projects/document/CVNCGProjectWebSocketDelegate.h"
#include "node-standin/graphics/CompactJSON.h"
#include "node-standin/graphics/GraphicsWebHost.h"
#include "platform/dispatch/DispatchQueue.h"

namespace standin {

namespace {

using graphics::projects::render::CVNCGProjectsPlaybackController;
using platform::Array;
using platform::Dictionary;
using platform::Value;

constexpr const char* kRoot = "v1.1/projects";
constexpr std::chrono::seconds kMainQueueWaitLimit{10};

// Status code and text travel together, so the block on the main queue can hand both back in one
// assignment.
struct Answer {
  std::int64_t code = 0;
  std::string body;
};

Answer json(const Value& value) { return {200, compactJSON(value)}; }

Answer success() { return json(Value(Dictionary{{"success", Value(true)}})); }

Answer failure(std::int64_t code, const std::string& error) {
  return {code, compactJSON(Value(Dictionary{{"success", Value(false)}, {"error", Value(error)}}))};
}

// Empty parts are dropped, so leading, doubled and trailing separators do not matter: "/7//items/"
// gives "7" and "items", and an empty text gives no parts. At the last part the missing separator
// counts as the text's end, which moves start past the size and ends the loop.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Counts containers, not values: a plain value is 0, an empty dictionary 1, and {"a": [1]} is 2,
// one for the array and one for the dictionary around it.
std::size_t nesting(const Value& value) {
  std::size_t deepest = 0;
  if (const Array* array = value.array()) {
    for (const Value& element : *array) deepest = std::max(deepest, nesting(element));
  } else if (const Dictionary* dictionary = value.dictionary()) {
    for (const auto& [key, element] : *dictionary) deepest = std::max(deepest, nesting(element));
  } else {
    return 0;
  }
  return deepest + 1;
}

// A finite number, or none.
std::optional<double> finiteNumber(const std::map<std::string, control::CVNWebConnection::Parameter>& parameters,
                                   const std::string& key) {
  auto found = parameters.find(key);
  if (found == parameters.end()) return std::nullopt;
  const auto* text = std::get_if<std::string>(&found->second);
  if (!text) return std::nullopt;
  double number = 0;
  // The whole text must be the number: "1.5" is taken, "1.5s" is not, because the parse ends
  // before the text does. The parser also accepts "inf" and "nan", hence the separate finite
  // check.
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), number);
  if (error != std::errc() || end != text->data() + text->size() || !std::isfinite(number)) return std::nullopt;
  return number;
}

}  // namespace

bool ProjectsWebConnection::respondsToMethod(const std::string& method, const std::string& path) {
  // OPTIONS: a browser's preflight, answered empty with the allowed origin's headers.
  return (method == "GET" || method == "PUT" || method == "POST" || method == "DELETE" || method == "OPTIONS") &&
         path.starts_with(kRoot);
}

std::optional<std::string> ProjectsWebConnection::responseForMethod(const std::string& method,
                                                                    const std::string& path, std::int64_t& code) {
  GraphicsWebHost* host = GraphicsWebHost::current();
  // This comes before the controller is reached through the host, which may be none. The caller's
  // code is left as it was.
  if (!host || !path.starts_with(kRoot) || method == "OPTIONS") return std::nullopt;
  CVNCGProjectsPlaybackController& controller = *host->controller();
  const std::vector<std::string> parts = split(path.substr(std::string(kRoot).size()), '/');
  setOutgoingContentType("application/json");

  std::optional<Dictionary> body;
  // Only a PUT has a body, so the routes below may dereference it only where the method is known
  // to be PUT. Parsing and the depth check come before the main queue is asked, so a bad body
  // takes none of its time.
  if (method == "PUT") {
    std::optional<platform::Error> error;
    body = foundation::CVNJSONUtilities::dictionaryWithJSONData(incomingBody(), &error);
    // The comma sets the caller's code first and then returns the text; the assignment at the end
    // of this function is not reached from here.
    if (!body) return code = 400, failure(400, "Body must be a JSON dictionary").body;
    if (nesting(Value(*body)) > kMaximumNesting) return code = 400, failure(400, "Body nested too deeply").body;
  }

  const auto answerFor = [&]() -> Answer {
    if (parts.empty()) {
      if (method == "GET") {
        Array all;
        for (const auto& project : controller.projects()) all.emplace_back(project->JSONDictionary());
        return json(Value(std::move(all)));
      }
      if (method == "DELETE") {
        const auto params = parameters();
        auto found = params.find("uniqueids");
        const std::string* ids = found == params.end() ? nullptr : std::get_if<std::string>(&found->second);
        if (!ids) return failure(400, "uniqueIDs missing");
        std::string error;
        if (!controller.removeProjectsWithUniqueIDs(split(*ids, ','), &error)) return failure(400, error);
        return success();
      }
      return failure(400, "Action invalid");
    }
    // Tested before the project lookup, so a PUT to "order" is never taken for a project's ID.
    // Other methods on "order" go on to the lookup.
    if (parts.size() == 1 && parts[0] == "order" && method == "PUT") {
      const Value order(*body);
      const Array* ids = order["uniqueIDs"].array();
      const auto index = order["index"].integer();
      // A negative index must be refused before the cast below, which would turn -1 into a huge
      // unsigned number. An index too large is left to the controller to judge.
      if (!ids || !index || *index < 0) return failure(400, "order needs uniqueIDs and index");
      std::vector<std::string> names;
      for (const Value& id : *ids) names.push_back(id.stringOr(""));
      std::string error;
      if (!controller.moveProjectsWithUniqueIDs(names, static_cast<std::size_t>(*index), &error)) {
        return failure(400, error);
      }
      return success();
    }
    const auto project = controller.projectWithUniqueID(parts[0]);
    if (!project) return failure(404, "Project not found");
    if (parts.size() == 1) {
      if (method == "GET") return json(Value(project->JSONDictionary()));
      if (method != "PUT") return failure(400, "Action invalid");
      // The whole dictionary is checked before anything is applied, so a refused PUT changes
      // nothing. Both steps run in the same main queue block, so no other work of that queue comes
      // between them.
      if (auto error = project->canApplyValuesFromRESTDictionary(*body)) return failure(400, *error);
      project->applyValuesFromRESTDictionary(*body);
      return success();
    }
    if (parts.size() == 2 && method == "POST") {
      const std::string& action = parts[1];
      if (action == "play") {
        // Nothing would draw the project, and it would wait to load for ever.
        if (!host->drawsProjects()) return failure(409, "No output draws the projects: the node runs without its engine");
        return project->playRESTCommand(), success();
      }
      if (action == "pause") return project->pauseRESTCommand(), success();
      if (action == "stop") return project->stopRESTCommand(), success();
      if (action == "close") return project->closeRESTCommand(), success();
      if (action == "scrub") {
        const auto position = finiteNumber(parameters(), "position");
        if (!position || !project->scrubToPosition(*position)) return failure(400, "position must be a number");
        return success();
      }
      return failure(400, "Action invalid");
    }
    // Also the end for two-part paths whose method is not POST, such as GET "7/play". Past this
    // line there are at least three parts.
    if (parts.size() < 3 || parts[1] != "items") return failure(400, "Action invalid");
    const auto item = project->publishedItemWithUniqueID(parts[2]);
    if (!item) return failure(404, "Item not found");
    if (parts.size() == 3) {
      if (method == "GET") return json(Value(item->JSONDictionary()));
      if (method != "PUT") return failure(400, "Action invalid");
      std::string error;
      // Same order as for a project: check first, then apply, with the reason for a refusal going
      // back to the client.
      if (!item->canApplyValuesFromRESTDictionary(*body, &error)) return failure(400, error);
      item->applyValuesFromRESTDictionary(*body);
      return success();
    }
    if (parts.size() == 4 && method == "POST") {
      Dictionary arguments;
      // A missing delay leaves the arguments empty, so the item can tell it from a delay of 0; a
      // delay that is present but malformed refuses the command.
      if (parameters().contains("delay")) {
        const auto delay = finiteNumber(parameters(), "delay");
        if (!delay) return failure(400, "delay must be a number");
        arguments["delay"] = Value(*delay);
      }
      std::string error;
      // The command's name goes to the item as it came in the path; the item decides whether it
      // knows it.
      if (!item->handleRestCommand(parts[3], arguments, &error)) return failure(400, error);
      return success();
    }
    return failure(400, "Action invalid");
  };
  // Every answer is made on the main queue, which owns the controller's list
  // and the projects' status, times, paths and names: a read made here would
  // copy them while they are written. The wait is bounded and a request that
  // did not start in time never runs.
  Answer answer;
  // The block writes to this function's locals by reference, which holds only because it cannot
  // start once the wait has been given up. On a timeout the answer is therefore written by this
  // thread alone.
  if (!platform::DispatchQueue::main().sync([&] { answer = answerFor(); }, kMainQueueWaitLimit)) {
    answer = failure(503, "The main queue is busy");
  }
  code = answer.code;
  return answer.body;
}

bool ProjectsWebConnection::respondsToWebSocketProtocol(const std::optional<std::string>& protocol,
                                                        const std::string&) {
  // A request that names no protocol equals neither constant and is refused.
  return protocol == graphics::projects::kCGProjectMainUpdatesProtocol ||
         protocol == graphics::projects::kCGUpdatesProtocol;
}

void ProjectsWebConnection::handleWebSocket(const std::shared_ptr<control::CVNServerWebSocket>&,
                                            const std::string& protocol, const std::string&) {
  GraphicsWebHost* host = GraphicsWebHost::current();
  if (!host) return;
  // The socket passed in is not used: the client is built from this connection's own socket and
  // request, as the kind that limits its queue.
  auto client = UpdatesWebSocket::make(socket(), incomingMessage(), protocol);
  // Started while this function still holds the pointer, which the next line gives away. Updates
  // that arrive before the handshake is written wait in the client's queue.
  client->start();
  host->addClient(std::move(client));
}

}  // namespace standin
