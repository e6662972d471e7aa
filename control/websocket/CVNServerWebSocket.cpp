/*
 * Turns a socket that has carried an HTTP upgrade request into the server end of a WebSocket. A
 * factory hands over socket, request and subprotocol; start() then writes the 101 answer and
 * begins the base class's frame reading, or disconnects when no accept key can be made. The socket
 * reports its end back here, which frees buffered input and tells the delegate.
 */
#include "control/websocket/CVNServerWebSocket.h"

#include "foundation/digests/Digests.h"
#include "platform/plist/Base64.h"

namespace control {

std::optional<std::string> webSocketAcceptKey(std::string_view key) {
  // The key is hashed as the text received, not decoded from Base64 first; the 20-byte digest
  // encodes to 28 characters.
  auto digest = foundation::sha1DigestOfString(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  if (!digest) return std::nullopt;
  return platform::base64Encode(*digest);
}

std::shared_ptr<CVNServerWebSocket> CVNServerWebSocket::create(std::shared_ptr<CVNSocket> socket,
                                                               std::optional<HTTPMessage> request, std::string protocol) {
  auto webSocket = std::shared_ptr<CVNServerWebSocket>(new CVNServerWebSocket());
  adopt(webSocket, std::move(socket), std::move(request), std::move(protocol));
  return webSocket;
}

void CVNServerWebSocket::adopt(const std::shared_ptr<CVNServerWebSocket>& webSocket, std::shared_ptr<CVNSocket> socket,
                               std::optional<HTTPMessage> request, std::string protocol) {
  webSocket->socket_ = std::move(socket);
  webSocket->message_ = std::move(request);
  webSocket->protocol_ = std::move(protocol);
  webSocket->socketQueue_ = webSocket->socket_->delegateQueue();
  // Comes last, because socket callbacks can reach the object from here on and need its fields
  // set.
  webSocket->socket_->synchronouslySetDelegate(std::static_pointer_cast<CVNSocketDelegate>(webSocket));
}

void CVNServerWebSocket::start() {
  const HTTPMessage empty = HTTPMessage::emptyRequest();
  // Without a stored request the empty one stands in; it yields no key, so the handshake ends in
  // stop().
  const HTTPMessage& request = message_ ? *message_ : empty;
  HTTPMessage response = HTTPMessage::response(101);
  response.setHeaderField("Upgrade", "websocket");
  response.setHeaderField("Connection", "Upgrade");
  if (auto origin = request.headerField("Origin")) response.setHeaderField("WebSocket-Origin", *origin);
  if (auto host = request.headerField("Host")) response.setHeaderField("WebSocket-Location", "http://" + *host + request.path());
  if (!protocol_.empty()) response.setHeaderField("Sec-WebSocket-Protocol", protocol_);
  auto key = request.headerField("Sec-WebSocket-Key");
  std::optional<std::string> accept = key ? webSocketAcceptKey(*key) : std::nullopt;
  if (!accept) {
    stop();
    return;
  }
  response.setHeaderField("Sec-WebSocket-Accept", *accept);
  // Written straight to the socket, since sendData would wrap the HTTP answer in a frame.
  socket_->writeData(makeBytes(response.serialize()), -1, 0);
  readNextFrame();
}

void CVNServerWebSocket::stop() {
  if (socket_) socket_->disconnect();
}

std::string CVNServerWebSocket::clientHostName() {
  std::lock_guard guard(mutex_);
  // Once a name is held, later calls return it without asking the socket.
  if (!clientHostName_ && socket_) clientHostName_ = socket_->connectedHost();
  return clientHostName_.value_or(std::string());
}

std::shared_ptr<CVNServerWebSocketDelegate> CVNServerWebSocket::delegate() const {
  std::lock_guard guard(mutex_);
  return delegate_.lock();
}

void CVNServerWebSocket::setDelegate(std::weak_ptr<CVNServerWebSocketDelegate> delegate) {
  std::lock_guard guard(mutex_);
  delegate_ = std::move(delegate);
}

void CVNServerWebSocket::socketDidDisconnect(const std::shared_ptr<CVNSocket>&, const std::optional<platform::Error>&) {
  dropPending();
  // delegate() has released mutex_ by now, so the callback may call setDelegate or clientHostName
  // without deadlock.
  if (auto d = delegate()) d->socketDidClose(*this);
}

}  // namespace control
