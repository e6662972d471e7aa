/*
 * Opens WebSocket clients to devices and carries their events and text messages to one delegate
 * and a message log. open() parses the URL, pairs a client with a Session and files the Session
 * under a new id before it connects. The client's callbacks then go through the Session's
 * withOwner, which finds the sessions object and the delegate of the moment, or drops the event
 * once the Session is detached. Closing and failing both end in sessionEnded, which removes the
 * entry and reports the end once.
 */
#include "control/devicehttp/DeviceWebSocketSessions.h"

#include <functional>

#include <nlohmann/json.hpp>

#include "control/websocket/CVNClientWebSocket.h"
#include "foundation/log/CVNLogController.h"

namespace control {

namespace {

struct WebSocketURL {
  std::string host;
  std::uint16_t port = 80;
  std::string path;  // without the leading "/"
};

// Splits the URL at the first "/" and the authority at its last ":". After the scheme,
// "box:8080/a/b" gives host "box", port 8080 and path "a/b"; plain "box" gives port 80 and an
// empty path. The scheme must be in lower case.
std::optional<WebSocketURL> parseWebSocketURL(const std::string& url) {
  constexpr std::string_view scheme = "ws://";
  if (url.rfind(scheme, 0) != 0) return std::nullopt;
  const std::string rest = url.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  WebSocketURL parsed;
  parsed.path = slash == std::string::npos ? "" : rest.substr(slash + 1);
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    // Digits alone, and five at most, keep std::stoul from throwing. Five digits can still exceed
    // a port, as 65536 does, so the range is tested before the cast, which would otherwise wrap it
    // to 0.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    const unsigned long number = std::stoul(port);
    if (number == 0 || number > 65535) return std::nullopt;
    parsed.port = static_cast<std::uint16_t>(number);
    authority.resize(colon);
  }
  // Reached with no host at all, for example when the authority is just ":80".
  if (authority.empty()) return std::nullopt;
  parsed.host = authority;
  return parsed;
}

// {"a", "b"} with "|" gives "a|b". The separator depends on the text so far, so empty parts at the
// front leave no separator behind.
std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

// The fill-in replaces a missing answer, not an empty one: an empty string is returned as it is.
std::string answerOr(std::optional<std::string> answer, const char* fillIn) {
  return answer ? *answer : fillIn;
}

// A session's client: every non-empty text message goes on as sent (JSON or
// not), and pings start with the connection and repeat every 5 s.
class DeviceWebSocketClient final : public CVNClientWebSocket {
 public:
  using MessageHandler = std::function<void(const std::string&)>;
  static std::shared_ptr<DeviceWebSocketClient> create(const WebSocketURL& url, const std::string& protocols,
                                                       const std::string& user, const std::string& password,
                                                       MessageHandler onMessage) {
    // std::make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<DeviceWebSocketClient>(
        new DeviceWebSocketClient(url, protocols, user, password, std::move(onMessage)));
  }
  void handleReceivedData(const CVNSocketData& payload) override { onMessage_(std::string(payload.view())); }

 private:
  DeviceWebSocketClient(const WebSocketURL& url, const std::string& protocols, const std::string& user,
                        const std::string& password, MessageHandler onMessage)
      : CVNClientWebSocket(url.host, url.port, url.path, protocols, user, password), onMessage_(std::move(onMessage)) {
    setPingIntervals(0, 5.0);
  }
  const MessageHandler onMessage_;  // socket queue
};

}  // namespace

// Forwards one client's events to the sessions object until that goes away.
class DeviceWebSocketSessions::Session final : public CVNClientWebSocketDelegate {
 public:
  Session(DeviceWebSocketSessions* owner, std::uint64_t id, std::string description)
      : owner_(owner), id_(id), description_(std::move(description)) {}

  // Takes the lock that withOwner holds during a call, so it waits for a call in progress; after
  // it returns, no event of this session reaches the owner.
  void detach() {
    std::lock_guard guard(ownerLock_);
    owner_ = nullptr;
  }
  std::shared_ptr<CVNClientWebSocket> client;

  // Under the sessions' lock.
  void setProcessingMessages(bool processing) {
    // Acts on a change alone, so repeated resumes or suspends do not reach the client twice. As
    // the flag starts out true, opening with processing on does nothing here, and opening with it
    // off pauses the client.
    if (processing == isProcessingMessages_) return;
    isProcessingMessages_ = processing;
    if (processing) {
      client->resumeReading();
    } else {
      client->pauseReading();
    }
  }
  bool isProcessingMessages_ = true;  // guarded by the sessions' lock

  void socketDidOpen(CVNClientWebSocket&) override {
    withOwner([&](DeviceWebSocketSessions& owner, CVNAuthenticatedURLSessionController_Delegate* delegate) {
      owner.logSimpleMessage("WS Connection did OPEN (" + description_ + ")");
      if (delegate) delegate->webSocketSessionDidOpen(id_);
    });
  }
  // The callback brings no close code, so an orderly close is reported as 1000. The null text is
  // what makes sessionEnded treat it as a close and not as an error.
  void socketDidClose(CVNClientWebSocket&) override {
    withOwner([&](DeviceWebSocketSessions& owner, CVNAuthenticatedURLSessionController_Delegate*) {
      owner.sessionEnded(id_, 1000, nullptr, description_);
    });
  }
  void socketDidLoseConnection(CVNClientWebSocket&) override { completed("The connection was lost."); }
  void socketCouldNotOpen(CVNClientWebSocket&) override { completed("The connection could not be opened."); }
  void socketDidTimeout(CVNClientWebSocket&) override { completed("The connection timed out."); }
  void socketRequiresAuthentication(CVNClientWebSocket&) override { completed("The device refused the login."); }
  // Messages come through the client's message handler instead.
  void socketDidReceiveEvent(CVNClientWebSocket&, const nlohmann::json&) override {}
  void messageReceived(const std::string& text) {
    withOwner([&](DeviceWebSocketSessions& owner, CVNAuthenticatedURLSessionController_Delegate* delegate) {
      if (shouldLogMessage(text)) owner.logSimpleMessage("--> " + description_ + "\n" + text);
      if (delegate && !text.empty()) delegate->webSocketSessionDidReceiveStringMessage(id_, text);
    });
  }

 private:
  // The text makes sessionEnded report an error; on that path the 1006 appears neither in the log
  // line nor in the delegate call.
  void completed(const char* how) {
    withOwner([&](DeviceWebSocketSessions& owner, CVNAuthenticatedURLSessionController_Delegate*) {
      owner.sessionEnded(id_, 1006, how, description_);
    });
  }
  template <typename Call>
  void withOwner(Call&& call) {
    // Held for the call, so the owner's destruction waits for it.
    std::lock_guard guard(ownerLock_);
    if (!owner_) return;
    // Kept for the whole call, so the delegate copied below cannot be replaced from another thread
    // while it is in use. lock_ is held just for the copy, because the call may go on to methods
    // that take lock_ themselves, such as sessionEnded.
    std::lock_guard calls(owner_->delegateCalls_);
    CVNAuthenticatedURLSessionController_Delegate* delegate;
    {
      std::lock_guard ownerGuard(owner_->lock_);
      delegate = owner_->delegate_;
    }
    call(*owner_, delegate);
  }

  std::mutex ownerLock_;
  DeviceWebSocketSessions* owner_;  // guarded by ownerLock_
  const std::uint64_t id_;
  const std::string description_;  // path:protocols
};

// The map is emptied under lock_ but the sessions are detached outside it, since an event in
// progress holds its session's ownerLock_ and may be waiting for lock_. Detaching comes before
// disconnect(), so closes caused here are neither logged nor told to the delegate.
DeviceWebSocketSessions::~DeviceWebSocketSessions() {
  std::map<std::uint64_t, std::shared_ptr<Session>> sessions;
  {
    std::lock_guard guard(lock_);
    sessions.swap(sessions_);
    delegate_ = nullptr;
  }
  for (auto& [id, session] : sessions) {
    session->detach();
    session->client->disconnect();
  }
}

// From inside a delegate call this does not block, as delegateCalls_ is recursive; the call in
// progress goes on with the pointer it has already copied.
void DeviceWebSocketSessions::setDelegate(CVNAuthenticatedURLSessionController_Delegate* delegate) {
  std::lock_guard calls(delegateCalls_);
  std::lock_guard guard(lock_);
  delegate_ = delegate;
}

std::optional<std::uint64_t> DeviceWebSocketSessions::open(const std::string& url,
                                                          const std::vector<std::string>& protocols,
                                                          bool startProcessingMessages, const std::string& user,
                                                          const std::string& password) {
  const std::optional<WebSocketURL> parsed = parseWebSocketURL(url);
  if (!parsed) return std::nullopt;
  std::uint64_t id;
  {
    std::lock_guard guard(lock_);
    // An id is used up even when the connection then fails: if the first open() fails with id 1,
    // the next one gets 2.
    id = nextId_++;
  }
  // The description joins protocols with "|" and the client gets them joined with ", ". Path
  // "events" with protocols "a" and "b" is logged as "events:a|b", while the client receives "a,
  // b".
  auto session = std::make_shared<Session>(this, id, parsed->path + ":" + joined(protocols, "|"));
  // The session owns its client, so a strong pointer in the client's handler would close a cycle
  // and keep both alive for good.
  const std::weak_ptr<Session> weakSession = session;
  session->client = DeviceWebSocketClient::create(*parsed, joined(protocols, ", "), user, password,
                                                  [weakSession](const std::string& text) {
                                                    if (auto alive = weakSession.lock()) alive->messageReceived(text);
                                                  });
  session->client->setAutomaticReconnection(false);
  session->client->setDelegate(session);
  session->setProcessingMessages(startProcessingMessages);  // not shared yet
  {
    // Filed before connect(), so that an end reported while connect() still runs finds its entry.
    // Filed later, that end would be dropped and a dead session would stay in the map.
    std::lock_guard guard(lock_);
    sessions_[id] = session;
  }
  if (!session->client->connect()) {
    std::lock_guard guard(lock_);
    sessions_.erase(id);
    session->detach();
    return std::nullopt;
  }
  return id;
}

// Disconnects from a copy of the list, without lock_, because a close event leads to sessionEnded,
// which takes that lock. The entries stay in sessions_ until their end is reported, so count()
// need not be zero on return.
void DeviceWebSocketSessions::closeAll() {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::lock_guard guard(lock_);
    for (auto& [id, session] : sessions_) sessions.push_back(session);
  }
  for (auto& session : sessions) session->client->disconnect();
}

// Reaches the sessions open now. The setting is not remembered: a session opened later follows its
// own argument to open().
void DeviceWebSocketSessions::setProcessingMessages(bool processing) {
  std::lock_guard guard(lock_);
  for (auto& [id, session] : sessions_) session->setProcessingMessages(processing);
}

std::size_t DeviceWebSocketSessions::count() const {
  std::lock_guard guard(lock_);
  return sessions_.size();
}

// The lookup and erase under one lock let the first end win: a close that follows a lost
// connection finds no entry and is not reported again.
void DeviceWebSocketSessions::sessionEnded(std::uint64_t id, std::int64_t closeCode, const char* how,
                                           const std::string& description) {
  std::shared_ptr<Session> session;
  CVNAuthenticatedURLSessionController_Delegate* delegate;
  {
    std::lock_guard guard(lock_);
    const auto found = sessions_.find(id);
    if (found == sessions_.end()) return;  // ended before
    // Holds the Session until this method returns, because description refers to a string inside
    // it and the erase may drop another owner's last reference.
    session = found->second;
    sessions_.erase(found);
    delegate = delegate_;
  }
  if (how) {
    logSimpleMessage(std::string("WS Connection did COMPLETE with error: ") + how + " (" + description + ")");
    // The four failures share error code 1, so a delegate can tell them apart by the text alone.
    if (delegate) delegate->webSocketSessionDidCompleteWithError(id, platform::Error("CVNWebSocketErrorDomain", 1, how));
  } else {
    logSimpleMessage("WS Connection did CLOSE with code: " + std::to_string(closeCode) + " (" + description + ")");
    if (delegate) delegate->webSocketSessionDidClose(id, closeCode);
  }
}

// A null delegate gives all three fill-ins. Server "Main", no instance name and "box-80" give
// "Main_<unknown instance>_box-80_C-WS".
std::string DeviceWebSocketSessions::logFileName(CVNAuthenticatedURLSessionController_Delegate* delegate) {
  const auto ask = [&](auto question) -> std::optional<std::string> {
    return delegate ? question(*delegate) : std::nullopt;
  };
  return answerOr(ask([](auto& d) { return d.serverName(); }), "<unknown server>") + "_" +
         answerOr(ask([](auto& d) { return d.instanceName(); }), "<unknown instance>") + "_" +
         answerOr(ask([](auto& d) { return d.hostNameAndPortNumberUsingSeparator("-"); }), "<unknown ip and port>") +
         "_C-WS";
}

bool DeviceWebSocketSessions::shouldLogMessage(const std::string& text) {
  if (text.empty()) return false;
  // With exceptions switched off, text that is not JSON parses to a discarded value, which is no
  // object and is therefore logged. is_object() has to come first because value() throws on other
  // types; a missing key yields null, which equals neither string.
  const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  return !(message.is_object() && message.value("path", nlohmann::json()) == "playback" &&
           message.value("event", nlohmann::json()) == "playback_timing_changed");
}

void DeviceWebSocketSessions::logSimpleMessage(const std::string& text) {
  std::lock_guard calls(delegateCalls_);
  CVNAuthenticatedURLSessionController_Delegate* delegate;
  {
    std::lock_guard guard(lock_);
    delegate = delegate_;
  }
  // The name is worked out for each line, so lines move to another file as soon as the delegate's
  // answers change.
  foundation::CVNLogController::sharedLogController()->logSimpleMessage(text, logFileName(delegate));
}

}  // namespace control
