/*
 * Listens on a TCP port, wraps accepted sockets in connections from a replaceable factory, and
 * lists them until they report their end or make way for a newer one. The listening socket calls
 * back on socketDelegateQueue_, and the connection list is read and changed there without a lock;
 * settings, the Bonjour service and the upgraded sockets are guarded by mutex_ instead. Messages
 * are logged and the factory is run after that mutex is released. start() loads the TLS settings
 * once, opens the listener and then publishes the service, so a changed certificate or key waits
 * for the next start().
 */
#include "control/http/CVNWebServer.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/dispatch/StrandQueue.h"

namespace control {
namespace {

// None means the file could not be opened; an empty file gives an empty string. Binary mode keeps
// DER bytes unchanged.
std::optional<std::string> fileContents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The certificate as PEM, whether the resource holds PEM or DER.
std::optional<std::string> certificatePEM(const std::string& bytes) {
  // PEM is passed on whole, so further certificates in the same text are kept.
  if (bytes.find("-----BEGIN CERTIFICATE-----") != std::string::npos) return bytes;
  const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
  // The parser advances the pointer it is given, hence the separate cursor. The certificate it
  // returns is owned here and must be freed below.
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size()));
  if (!certificate) return std::nullopt;
  BIO* memory = BIO_new(BIO_s_mem());
  std::optional<std::string> pem;
  char* text = nullptr;
  if (memory && PEM_write_bio_X509(memory, certificate) == 1) {
    // The text still belongs to the memory BIO, so it is copied into a string before the BIO is
    // freed.
    const long length = BIO_get_mem_data(memory, &text);
    pem = std::string(text, static_cast<std::size_t>(length));
  }
  // BIO_free accepts null, so a failed BIO_new needs no branch of its own.
  BIO_free(memory);
  X509_free(certificate);
  return pem;
}

}  // namespace

// The socket needs a weak pointer to its delegate, which exists only once a shared_ptr owns the
// server; hence the second step after the constructor. Being weak, it does not keep the server
// alive.
std::shared_ptr<CVNWebServer> CVNWebServer::create(std::int32_t port) {
  auto server = std::shared_ptr<CVNWebServer>(new CVNWebServer(port));
  server->listenSocket_ = CVNSocket::create(std::weak_ptr<CVNSocketDelegate>(server), server->socketDelegateQueue_);
  return server;
}

std::shared_ptr<CVNWebServer> CVNWebServer::create(std::int32_t port, std::string netServiceType,
                                                 std::string netServiceDomain,
                                                 std::optional<std::string> netServiceName,
                                                 std::optional<platform::BonjourPublisher::TXTRecord> txtRecord) {
  auto server = create(port);
  // The server is not running yet, so this only prepares the service; start() publishes it.
  server->updateBonjourServiceWithDomain(std::move(netServiceDomain), std::move(netServiceType),
                                         netServiceName.value_or(CVNWebConnection::defaultBonjourServiceName()),
                                         std::move(txtRecord));
  return server;
}

// Replaces the service with a new one instead of editing it, and stops the old one first. The new
// one is published here only while the server runs. A failure is kept until the lock is released,
// because logMessage() takes the same mutex.
void CVNWebServer::updateBonjourServiceWithDomain(std::string domain, std::string type, std::string name,
                                                  std::optional<platform::BonjourPublisher::TXTRecord> txtRecord) {
  std::optional<platform::Error> failure;
  {
    std::lock_guard guard(mutex_);
    auto service = std::make_unique<platform::BonjourPublisher>(std::move(domain), std::move(type), std::move(name),
                                                                static_cast<std::uint16_t>(port_));
    // Set before publish(), so the record is part of the first announcement.
    if (txtRecord) service->setTXTRecord(std::move(*txtRecord));
    if (netService_) netService_->stop();
    netService_ = std::move(service);
    if (isRunning_) {
      if (auto status = netService_->publish(); !status) failure = status.error();
    }
  }
  if (failure) logMessage("Bonjour: " + failure->localizedDescription);
}

std::optional<std::string> CVNWebServer::netServiceName() const {
  std::lock_guard guard(mutex_);
  return netService_ ? std::optional<std::string>(netService_->name()) : std::nullopt;
}

// Renames by rebuilding the service from its current domain, type and record. These are copied out
// first because updateBonjourServiceWithDomain() takes the mutex itself. Without a service the
// name is dropped.
void CVNWebServer::setNetServiceName(std::string name) {
  std::string domain, type;
  std::optional<platform::BonjourPublisher::TXTRecord> txt;
  {
    std::lock_guard guard(mutex_);
    if (!netService_) return;
    domain = netService_->domain();
    type = netService_->type();
    txt = netService_->txtRecord();
  }
  updateBonjourServiceWithDomain(std::move(domain), std::move(type), std::move(name), std::move(txt));
}

bool CVNWebServer::isNetServicePublished() const {
  std::lock_guard guard(mutex_);
  return netService_ && netService_->isPublished();
}

CVNWebServer::CVNWebServer(std::int32_t port)
    : socketDelegateQueue_(std::make_shared<platform::StrandQueue>("com.dirarovazovo.WebService.socketDelegateQueue")),
      port_(port),
      factory_([](std::shared_ptr<CVNSocket> socket, std::weak_ptr<CVNWebConnectionDelegate> delegate) {
        return CVNWebConnection::create(std::move(socket), std::move(delegate));
      }),
      bundle_(platform::Bundle::main()) {}

CVNWebServer::~CVNWebServer() {
  // The constructor leaves the socket unset and create() fills it in, so it may still be null
  // here.
  if (listenSocket_) listenSocket_->disconnect();
}

// Returns false, with the reason logged, when the TLS settings or the listener fail. A Bonjour
// failure is only logged, as the server can still be reached by its port.
bool CVNWebServer::start() {
  const std::int32_t port = this->port();
  std::optional<platform::Dictionary> settings;
  std::optional<platform::Error> failure;
  // TLS trouble is found before the port is opened, so a server set to use TLS does not fall back
  // to plain connections.
  if (isSSL()) {
    auto made = tlsSettings();
    if (made) {
      settings = *made;
    } else {
      failure = made.error();
    }
  }
  if (!failure) {
    {
      std::lock_guard guard(mutex_);
      // Stored before listening begins, so the first accepted socket already sees it. With TLS off
      // this stores none and clears the settings of an earlier run.
      acceptTLS_ = settings;
    }
    std::string interface;
    {
      std::lock_guard guard(mutex_);
      interface = interface_;
    }
    const auto listenPort = static_cast<std::uint16_t>(port);
    auto status = interface.empty() ? listenSocket_->acceptOnPort(listenPort)
                                    : listenSocket_->acceptOnInterface(interface, listenPort);
    if (!status) failure = status.error();
  }
  {
    std::lock_guard guard(mutex_);
    // A failed start also clears the flag, so later Bonjour changes are not published.
    isRunning_ = !failure;
  }
  if (failure) {
    const std::string reason = failure->localizedDescription.empty() ? "Unknown error" : failure->localizedDescription;
    logMessage("Error: Could not listen on port " + std::to_string(port) + ": " + reason);
    return false;
  }
  // The port taken, which differs from the one asked for when that was 0.
  logMessage("Remote Control is enabled on port: " + std::to_string(listeningPort()));
  std::optional<platform::Error> published;
  {
    std::lock_guard guard(mutex_);
    if (netService_) {
      if (auto status = netService_->publish(); !status) published = status.error();
    }
  }
  if (published) logMessage("Bonjour: " + published->localizedDescription);
  return true;
}

// Closes the listener before withdrawing the service. Connections already accepted are left in the
// list to finish.
void CVNWebServer::stop() {
  listenSocket_->disconnect();
  {
    std::lock_guard guard(mutex_);
    if (netService_) netService_->stop();
    isRunning_ = false;
  }
  logMessage("Remote Control is disabled");
}

// Builds what startTLS() is given for each accepted socket. The paths are copied under the lock
// and the files read after it, so slow storage does not hold up other callers.
platform::Result<platform::Dictionary> CVNWebServer::tlsSettings() const {
  std::shared_ptr<const platform::Bundle> bundle;
  std::filesystem::path keyPath;
  {
    std::lock_guard guard(mutex_);
    bundle = bundle_;
    keyPath = privateKeyPath_;
  }
  const auto fail = [](std::string why) { return platform::Error("CVNWebServer", 1, std::move(why)); };
  auto resource = bundle ? bundle->pathForResource("SSLCertificate", "cer") : std::nullopt;
  auto bytes = resource ? fileContents(*resource) : std::nullopt;
  if (!bytes) return fail("TLS needs the SSLCertificate.cer resource, and there is none");
  auto certificate = certificatePEM(*bytes);
  if (!certificate) return fail("SSLCertificate.cer holds no certificate");
  struct stat info{};
  if (keyPath.empty() || ::stat(keyPath.c_str(), &info) != 0) return fail("TLS needs the private key file, and there is none");
  // Any permission bit for group or others refuses the key: mode 0600 passes, 0640 does not. stat
  // follows symbolic links, so the mode of the target counts.
  if (info.st_mode & (S_IRWXG | S_IRWXO)) return fail("the private key file may be read by others than its owner");
  auto key = fileContents(keyPath);
  if (!key) return fail("the private key file cannot be read");
  // The array holds the key first and the certificate second.
  return platform::Dictionary{
      {"kCFStreamSSLIsServer", platform::Value(true)},
      {"kCFStreamSSLCertificates", platform::Value(platform::Array{platform::Value(*key), platform::Value(*certificate)})}};
}

// Drops the connection that has sent its request most slowly. Those whose request is complete
// report no progress and are spared: with rates of 900, 12 and none, the one at 12 goes. Returns
// false when all are past reading. Must run on the delegate queue.
bool CVNWebServer::makeRoomForANewConnection() {
  const auto now = platform::Clock::current().now();
  auto slowest = connections_.end();
  std::optional<double> slowestProgress;
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    const auto progress = (*it)->readingProgress(now);
    // The strict comparison keeps the first of equals, which is the one accepted earliest, since
    // new connections are added at the end.
    if (progress && (!slowestProgress || *progress < *slowestProgress)) slowest = it, slowestProgress = progress;
  }
  if (slowest == connections_.end()) return false;
  (*slowest)->socket()->disconnect();
  // Removed at once, not when its end is reported, so the list is below the cap before the
  // newcomer is added. The later report then finds nothing to remove.
  connections_.erase(slowest);
  // A copy of the size that other threads can read without going through the queue.
  connectionCount_ = connections_.size();
  return true;
}

void CVNWebServer::socketDidAcceptNewSocket(const std::shared_ptr<CVNSocket>&, const std::shared_ptr<CVNSocket>& newSocket) {
  // Room is made only when the cap is reached; the newcomer is refused only if no listed
  // connection is still reading.
  if (connections_.size() >= kMaximumConnections && !makeRoomForANewConnection()) {
    // Logged once for a run of refusals; the next connection let in resets the flag, so a flood
    // does not fill the log.
    if (!overLimitLogged_) logMessage("Closing new connections: " + std::to_string(kMaximumConnections) + " are open");
    overLimitLogged_ = true;
    newSocket->disconnect();
    return;
  }
  overLimitLogged_ = false;
  ConnectionFactory factory;
  std::optional<platform::Dictionary> settings;
  {
    std::lock_guard guard(mutex_);
    factory = factory_;
    settings = acceptTLS_;
  }
  // Called without the mutex, since a host's factory may call back into the server. It may return
  // null, and then nothing is listed.
  auto connection = factory(newSocket, std::weak_ptr<CVNWebConnectionDelegate>(shared_from_this()));
  if (!connection) return;
  // Comes before start(), so the first read of the request already goes through TLS.
  if (settings) newSocket->startTLS(*settings);
  connections_.push_back(connection);
  connectionCount_ = connections_.size();
  connection->start();
}

void CVNWebServer::connectionDidFinish(CVNWebConnection& connection) {
  std::weak_ptr<CVNWebServer> weak = weak_from_this();
  // Known by its ownership, not its address: a connection already let go of
  // (the one that made room for a newer one) may be freed before this runs,
  // and a new connection made at its address must not be removed for it.
  std::weak_ptr<CVNWebConnection> finished = connection.weak_from_this();
  // Handed off: the connection's thread removes it right after its turn.
  platform::StrandQueue::handOff(*socketDelegateQueue_, [weak, finished] {
    // The queued block holds the server weakly, so it neither prolongs its life nor runs on a
    // destroyed one.
    auto self = weak.lock();
    if (!self) return;
    // Two pointers share an owner when neither orders before the other, and this comparison still
    // works after the connection has been freed.
    std::erase_if(self->connections_,
                  [&finished](const auto& c) { return !c.owner_before(finished) && !finished.owner_before(c); });
    self->connectionCount_ = self->connections_.size();
  });
}

// The delegate is held by a shared_ptr during the call, and called outside the lock so that it may
// use the server's own methods.
void CVNWebServer::logMessage(const std::string& message) {
  std::shared_ptr<CVNWebServerLogDelegate> delegate;
  {
    std::lock_guard guard(mutex_);
    delegate = delegate_.lock();
  }
  if (delegate) delegate->logMessage(message);
}

// An exact, case-sensitive match of the whole origin. A listed "*" does not make other origins
// match here, so callers ask allowsEveryOrigin() as well.
bool CVNWebServer::allowsOrigin(const std::string& origin) const {
  std::lock_guard guard(mutex_);
  return std::find(allowedOrigins_.begin(), allowedOrigins_.end(), origin) != allowedOrigins_.end();
}
bool CVNWebServer::allowsEveryOrigin() const { return allowsOrigin("*"); }

// Closed sockets stay in the list until it is full and are swept out only then, which keeps the
// usual call short. The size is tested again after the sweep, and false means that all the places
// are held by open sockets.
bool CVNWebServer::admitWebSocket(const std::shared_ptr<CVNSocket>& socket) {
  std::lock_guard guard(mutex_);
  if (webSockets_.size() >= kMaximumWebSockets) {
    std::erase_if(webSockets_, [](const std::weak_ptr<CVNSocket>& weak) {
      auto upgraded = weak.lock();
      return !upgraded || upgraded->isDisconnected();
    });
  }
  if (webSockets_.size() >= kMaximumWebSockets) return false;
  webSockets_.push_back(socket);
  return true;
}

void CVNWebServer::setInterface(std::string interface) {
  std::lock_guard guard(mutex_);
  interface_ = std::move(interface);
}

// The port really bound, whereas port() gives the one asked for, which may be 0.
std::uint16_t CVNWebServer::listeningPort() const { return listenSocket_->localPort(); }

std::int32_t CVNWebServer::port() const {
  std::lock_guard guard(mutex_);
  return port_;
}
// A listener already open keeps its port until the next start(). The service is rebuilt because it
// receives its port when constructed.
void CVNWebServer::setPort(std::int32_t port) {
  std::string domain, type, name;
  std::optional<platform::BonjourPublisher::TXTRecord> txt;
  {
    std::lock_guard guard(mutex_);
    port_ = port;
    if (!netService_) return;
    domain = netService_->domain();
    type = netService_->type();
    name = netService_->name();
    txt = netService_->txtRecord();
  }
  updateBonjourServiceWithDomain(std::move(domain), std::move(type), std::move(name), std::move(txt));
}
bool CVNWebServer::isSSL() const {
  std::lock_guard guard(mutex_);
  return isSSL_;
}
// Read by start(), so a change does not affect a server already listening.
void CVNWebServer::setIsSSL(bool isSSL) {
  std::lock_guard guard(mutex_);
  isSSL_ = isSSL;
}
bool CVNWebServer::isRunning() const {
  std::lock_guard guard(mutex_);
  return isRunning_;
}
void CVNWebServer::setDelegate(std::weak_ptr<CVNWebServerLogDelegate> delegate) {
  std::lock_guard guard(mutex_);
  delegate_ = std::move(delegate);
}
// Applies to sockets accepted from now on; connections already made are kept.
void CVNWebServer::setConnectionFactory(ConnectionFactory factory) {
  std::lock_guard guard(mutex_);
  factory_ = std::move(factory);
}
void CVNWebServer::setAllowedOrigins(std::vector<std::string> origins) {
  std::lock_guard guard(mutex_);
  allowedOrigins_ = std::move(origins);
}
void CVNWebServer::setBundle(std::shared_ptr<const platform::Bundle> bundle) {
  std::lock_guard guard(mutex_);
  bundle_ = std::move(bundle);
}
void CVNWebServer::setPrivateKeyPath(std::filesystem::path path) {
  std::lock_guard guard(mutex_);
  privateKeyPath_ = std::move(path);
}
std::size_t CVNWebServer::connectionCount() const { return connectionCount_.load(); }

std::size_t CVNWebServer::connectionsWaitingForHead() const {
  std::size_t waiting = 0;
  // The list has no lock, so the count is taken on the queue that owns it, with a wait limited to
  // 10 s.
  socketDelegateQueue_->syncHere(
      [&] { waiting = std::ranges::count_if(connections_, [](const auto& c) { return c->waitingForHeadSince().has_value(); }); },
      std::chrono::seconds(10));
  return waiting;
}

}  // namespace control
