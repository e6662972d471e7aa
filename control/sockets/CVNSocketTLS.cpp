// TLS on OpenSSL, driven over the socket's own descriptor through a BIO whose
// read and write are the socket's TLS I/O below. Everything here runs on the
// socket queue.
//
// Settings keys of startTLS, checked in this order:
//   kCFStreamSSLIsServer (boolean), CVNSocketManuallyEvaluateTrust (boolean,
//   clients only), kCFStreamSSLPeerName (string: name indication and host
//   check), kCFStreamSSLCertificates (array of PEM texts or data holding the
//   own certificate, its chain and its private key), CVNSocketSSLPeerID (data:
//   session reuse key), CVNSocketSSLProtocolVersionMin/Max (OpenSSL version
//   numbers, 0 = unset, never below TLS 1.2), CVNSocketSSLSessionOptionFalseStart
//   and ...SendOneByteRecord (checked, no effect here), CVNSocketSSLCipherSuites
//   (IANA numbers), CVNSocketSSLDiffieHellmanParameters (PEM data). Five keys of
//   the desktop's streams are refused outright.
//
// A client checks the server: chain against the default roots (SSL_CERT_FILE
// and SSL_CERT_DIR name others), name against kCFStreamSSLPeerName or the
// connected host, at least TLS 1.2.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "control/sockets/CVNSocket.h"
#include "control/sockets/CVNSocketTrust.h"

namespace control {
namespace {

constexpr std::size_t kTLSReadSize = 32768;
constexpr std::size_t kTLSReadMargin = 16384;
// A packet goes to the engine in slices of at most this size, so a blocked write has to repeat one
// slice and not the whole packet. 100000 bytes leave as three slices of 32768 and one of 1696.
constexpr std::size_t kTLSWriteSlice = 32768;
constexpr int kSSLCertificateFailure = -9807;
constexpr int kSSLFailure = -9800;

constexpr const char* kIsServer = "kCFStreamSSLIsServer";
constexpr const char* kManualTrust = "CVNSocketManuallyEvaluateTrust";
constexpr const char* kPeerName = "kCFStreamSSLPeerName";
constexpr const char* kCertificates = "kCFStreamSSLCertificates";
constexpr const char* kPeerID = "CVNSocketSSLPeerID";
constexpr const char* kVersionMin = "CVNSocketSSLProtocolVersionMin";
constexpr const char* kVersionMax = "CVNSocketSSLProtocolVersionMax";
constexpr const char* kFalseStart = "CVNSocketSSLSessionOptionFalseStart";
constexpr const char* kOneByteRecord = "CVNSocketSSLSessionOptionSendOneByteRecord";
constexpr const char* kCipherSuites = "CVNSocketSSLCipherSuites";
constexpr const char* kDHParameters = "CVNSocketSSLDiffieHellmanParameters";
constexpr const char* kRefusedKeys[] = {"kCFStreamSSLAllowsAnyRoot", "kCFStreamSSLAllowsExpiredRoots",
                                        "kCFStreamSSLValidatesCertificateChain",
                                        "kCFStreamSSLAllowsExpiredCertificates", "kCFStreamSSLLevel"};

// The text of a PEM item given as a string or as data.
std::optional<std::string> pemText(const platform::Value& value) {
  if (auto* text = value.string()) return *text;
  if (auto* data = value.data()) return std::string(data->begin(), data->end());
  return std::nullopt;
}

// What OpenSSL says about its last failure, and its queue emptied.
std::string openSSLReason() {
  // The loop drains the queue and keeps the text of the last entry read. An empty queue gives an
  // empty string, which TLSBridge::status takes as a sign that the engine itself reported nothing.
  std::string reason;
  while (unsigned long code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    reason = text;
  }
  return reason;
}

// Client sessions kept for reuse, by the owner's peer ID.
struct SessionCache {
  std::mutex mutex;
  // One session is held per peer ID, and a newer one replaces it. The shared_ptr is built with
  // SSL_SESSION_free as its deleter, so dropping an entry gives back the reference that the cache
  // took over.
  std::map<platform::Data, std::shared_ptr<SSL_SESSION>> sessions;
  static SessionCache& shared() {
    static SessionCache* cache = new SessionCache();  // alive until the process ends
    return *cache;
  }
};

}  // namespace

// The state of one TLS connection, created by sslStartTLS and dropped by sslEndSession. The
// socket's methods and the TLSBridge callbacks work on the same instance through tls_.
struct CVNSocket::TLSSession {
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  // Encrypted bytes taken from the descriptor that the engine has not asked for yet. The socket's
  // own preBuffer_ holds decrypted bytes once TLS runs, so the two must not be mixed.
  CVNSocketPreBuffer preBuffer{4096};
  // Length of the slice whose write was blocked, or 0 when none is pending. The next SSL_write_ex
  // must repeat exactly this length.
  std::size_t writeCachedLength = 0;
  // How the stream ended, kept from the read that noticed it until sslEndOfStreamError turns it
  // into an error or into a normal end.
  int errCode = 0;
  int lastHandshakeError = 0;
  bool closedAbort = false;  // the descriptor broke or ended under the engine
  bool manualTrust = false;
  std::optional<bool> trustDecision;  // the delegate's answer, for the re-run check
  long verdict = X509_V_OK;            // the library's own check of the peer chain
  std::optional<platform::Data> peerID;
  // SSL_free also releases the BIO, because SSL_set_bio handed it over. The null checks matter
  // when set-up stopped before both objects existed.
  ~TLSSession() {
    if (ssl) SSL_free(ssl);
    if (context) SSL_CTX_free(context);
  }
};

// The C entry points OpenSSL calls, forwarded to the socket.
struct TLSBridge {
  static int read(BIO* bio, char* buffer, int length) {
    // Retry flags from an earlier call must go first, or the engine could take a real end for a
    // mere wait.
    BIO_clear_retry_flags(bio);
    auto* socket = static_cast<CVNSocket*>(BIO_get_data(bio));
    std::size_t processed = 0;
    const int status = socket->sslReadWithBuffer(reinterpret_cast<std::uint8_t*>(buffer), std::size_t(length), processed);
    // Bytes delivered outrank the status. A short read comes back as kSSLWouldBlock with processed
    // above 0, and the engine must still receive those bytes; it calls again for the rest.
    if (processed > 0) return static_cast<int>(processed);
    if (status == kSSLWouldBlock) {
      BIO_set_retry_read(bio);
      return -1;
    }
    // Zero without a retry flag tells the engine that the stream has ended. The reason is kept in
    // closedAbort, which status reads afterwards.
    return 0;
  }
  static int write(BIO* bio, const char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    auto* socket = static_cast<CVNSocket*>(BIO_get_data(bio));
    std::size_t processed = 0;
    const int status =
        socket->sslWriteWithBuffer(reinterpret_cast<const std::uint8_t*>(buffer), std::size_t(length), processed);
    // After a partial send the count is returned and the engine calls again with the remainder.
    // For 1000 of 4000 bytes sent, the next call brings 3000, finds kSocketCanAcceptBytes cleared
    // and reports a retry.
    if (processed > 0) return static_cast<int>(processed);
    if (status == kSSLWouldBlock) {
      BIO_set_retry_write(bio);
      return -1;
    }
    return -1;
  }
  // The engine flushes its output during the handshake and needs a success for it. Nothing is
  // buffered at this level, since each write goes straight to send, so a flush has no work to do.
  static long control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }
  static BIO_METHOD* method() {
    // The method table is built once, on first use, and then shared by the BIOs of all sockets. It
    // carries no state of a connection; that comes from BIO_get_data.
    static BIO_METHOD* method = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "CVNSocket");
      BIO_meth_set_read(m, &TLSBridge::read);
      BIO_meth_set_write(m, &TLSBridge::write);
      BIO_meth_set_ctrl(m, &TLSBridge::control);
      return m;
    }();
    return method;
  }

  // Client certificate check: OpenSSL's verdict, and with manual trust a pause
  // until the delegate has answered.
  static int verify(X509_STORE_CTX* store, void* argument) {
    auto* socket = static_cast<CVNSocket*>(argument);
    // The callback's argument is the socket, so the connection has to be fetched from the store's
    // extra data. It is needed to set the retry mark below.
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    const int verdict = X509_verify_cert(store);
    CVNSocket::TLSSession& tls = *socket->tls_;
    // The verdict is recorded before the delegate is considered, because sslContinueHandshake
    // passes it on to the trust object while the handshake is paused.
    tls.verdict = X509_STORE_CTX_get_error(store);
    if (!tls.manualTrust) return verdict > 0 ? 1 : 0;
    // This is reached when the handshake resumes after the answer and OpenSSL calls the check
    // again. The delegate's decision then replaces the library's verdict, in either direction.
    if (tls.trustDecision) return *tls.trustDecision ? 1 : 0;
    // Success with the retry mark set pauses the handshake until the answer.
    return SSL_set_retry_verify(ssl) == 1 ? 1 : 0;
  }

  // Called by OpenSSL when a client connection has a session that can be reused. Returning 0
  // leaves the reference with OpenSSL, while returning 1 means the callback has taken it over, so
  // the value must match what was done with the pointer.
  static int newSession(SSL* ssl, SSL_SESSION* session) {
    auto* socket = static_cast<CVNSocket*>(SSL_get_app_data(ssl));
    if (!socket || !socket->tls_ || !socket->tls_->peerID) return 0;
    auto& cache = SessionCache::shared();
    std::lock_guard guard(cache.mutex);
    cache.sessions[*socket->tls_->peerID] = std::shared_ptr<SSL_SESSION>(session, SSL_SESSION_free);
    return 1;  // the cache keeps the reference
  }

  // The socket's status for what an engine call answered.
  static int status(CVNSocket& socket, int result, std::string& detail) {
    CVNSocket::TLSSession& tls = *socket.tls_;
    // SSL_get_error depends on the result of the call just made and on this thread's error queue,
    // so no other OpenSSL call may come between the engine call and this one.
    switch (SSL_get_error(tls.ssl, result)) {
      case SSL_ERROR_NONE:
        return 0;
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE:
        return kSSLWouldBlock;
      case SSL_ERROR_WANT_RETRY_VERIFY:
        return kSSLPeerAuthCompleted;
      case SSL_ERROR_ZERO_RETURN:
        return kSSLClosedGraceful;
      default:
        break;
    }
    // The queue is emptied before the cause is chosen, so old entries cannot colour the next
    // engine call even when their text is not used.
    detail = openSSLReason();
    // A broken descriptor is tested first: it explains the failure better than any follow-up error
    // the engine raised because of it.
    if (tls.closedAbort) return kSSLClosedAbort;
    const long verifyResult = SSL_get_verify_result(tls.ssl);
    if (verifyResult != X509_V_OK) {
      detail = X509_verify_cert_error_string(verifyResult);
      return kSSLCertificateFailure;
    }
    // With no queued error and no failed certificate check there is nothing to blame on the
    // protocol, so the connection counts as closed abruptly.
    return detail.empty() ? kSSLClosedAbort : kSSLFailure;
  }
};

void CVNSocket::startTLS(platform::Dictionary settings) {
  auto packet = std::make_unique<CVNSocketSpecialPacket>(CVNSocketSpecialPacket{std::move(settings)});
  async([packet = std::shared_ptr<CVNSocketSpecialPacket>(std::move(packet))](CVNSocket& s) {
    // A call is silently dropped when the socket is not started, when further reads and writes are
    // forbidden, or when a TLS start is already queued.
    if (!(s.flags_ & kStarted) || (s.flags_ & (kForbidReadsWrites | kQueuedTLS))) return;
    // Each queue gets its own copy of the marker, placed behind the packets already waiting there.
    // Plain reads and writes requested before startTLS thus stay ahead of the handshake.
    s.readQueue_.emplace_back(std::make_unique<CVNSocketSpecialPacket>(*packet));
    s.writeQueue_.emplace_back(std::make_unique<CVNSocketSpecialPacket>(*packet));
    s.flags_ |= kQueuedTLS;
    s.maybeDequeueRead();
    s.maybeDequeueWrite();
  });
}

void CVNSocket::maybeStartTLS() {
  // Both direction flags must be set, so a call made while only one queue has reached its marker
  // does nothing.
  if ((flags_ & kStartingReadTLS) && (flags_ & kStartingWriteTLS)) sslStartTLS();
}

void CVNSocket::sslSetUpFailed(std::string message) { closeWithError(socket_errors::otherError(std::move(message))); }

void CVNSocket::sslStartTLS() {
  // Settings are taken from the read marker alone; the write marker is a copy of the same packet.
  // Any other current read means the queues are out of step, and the socket is closed.
  auto* marker = currentRead_ ? std::get_if<std::unique_ptr<CVNSocketSpecialPacket>>(&*currentRead_) : nullptr;
  if (!marker || !*marker) return sslSetUpFailed("Logic error");
  const platform::Dictionary& settings = (*marker)->tlsSettings;
  const auto find = [&](const char* key) -> const platform::Value* {
    auto it = settings.find(key);
    return it == settings.end() ? nullptr : &it->second;
  };
  // The error queue belongs to the thread, not to a connection. Entries left by earlier work could
  // otherwise be reported as a failure of this handshake.
  ERR_clear_error();

  // 1. Side, context, I/O and connection.
  const platform::Value* sideValue = find(kIsServer);
  const bool isServer = sideValue && sideValue->booleanOr(false);
  tls_ = std::make_shared<TLSSession>();
  tls_->context = SSL_CTX_new(isServer ? TLS_server_method() : TLS_client_method());
  if (!tls_->context || !(tls_->ssl = SSL_new(tls_->context))) return sslSetUpFailed("Error in SSLCreateContext");
  // This floor stands before the version keys are read, so it still holds when they are absent or
  // 0.
  SSL_set_min_proto_version(tls_->ssl, TLS1_2_VERSION);
  // A write the descriptor refused is repeated from the packet, which may have moved.
  SSL_set_mode(tls_->ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  BIO* bio = BIO_new(TLSBridge::method());
  if (!bio) return sslSetUpFailed("Error in SSLSetIOFuncs");
  // The BIO and the app data below keep the plain address of the socket and no reference, so the
  // engine must not be driven once the socket is gone.
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  // One BIO serves both directions. The connection takes over its single reference, so it must not
  // be freed here.
  SSL_set_bio(tls_->ssl, bio, bio);
  if (SSL_set_app_data(tls_->ssl, this) != 1) return sslSetUpFailed("Error in SSLSetConnection");
  if (isServer) {
    SSL_set_accept_state(tls_->ssl);
  } else {
    SSL_set_connect_state(tls_->ssl);
    SSL_set_verify(tls_->ssl, SSL_VERIFY_PEER, nullptr);
    // The callback replaces OpenSSL's whole chain check. The name check set up further down still
    // counts, because TLSBridge::verify calls X509_verify_cert itself.
    SSL_CTX_set_cert_verify_callback(tls_->context, &TLSBridge::verify, this);
    // Failing to load the default roots does not stop the set-up. The queue is cleared so that
    // this failure is not mistaken for a later one.
    if (SSL_CTX_set_default_verify_paths(tls_->context) != 1) ERR_clear_error();
  }

  // 2. Manual trust.
  if (const platform::Value* manual = find(kManualTrust); manual && manual->booleanOr(false)) {
    if (isServer) return sslSetUpFailed("Manual trust validation is not supported for server sockets");
    tls_->manualTrust = true;
  }

  // 3. The keys in order.
  std::string peerName;
  if (const platform::Value* value = find(kPeerName)) {
    if (!value->string()) return sslSetUpFailed("Invalid value for kCFStreamSSLPeerName.");
    peerName = *value->string();
    // Name indication is sent only for a name given in the settings. The connected host, used as a
    // fallback below, serves the certificate check alone.
    if (!peerName.empty() && !isServer && SSL_set_tlsext_host_name(tls_->ssl, peerName.c_str()) != 1) {
      return sslSetUpFailed("Error in SSLSetPeerDomainName");
    }
  }
  if (!isServer) {
    // The name checked: the one given, else the host connected to.
    const std::string host = peerName.empty() ? connectedHost() : peerName;
    X509_VERIFY_PARAM* parameters = SSL_get0_param(tls_->ssl);
    // The host is first tried as an IP address, which is matched against the certificate's address
    // entries. If it does not parse, the error this leaves is cleared and the text is treated as a
    // DNS name.
    const bool isAddress = X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) == 1;
    if (!isAddress) {
      ERR_clear_error();
      if (SSL_set1_host(tls_->ssl, host.c_str()) != 1) return sslSetUpFailed("Error in SSLSetPeerDomainName");
    }
  }
  if (const platform::Value* value = find(kCertificates)) {
    if (!value->array() || value->array()->empty()) return sslSetUpFailed("Invalid value for kCFStreamSSLCertificates.");
    std::string pem;
    for (const platform::Value& item : *value->array()) {
      auto text = pemText(item);
      if (!text) return sslSetUpFailed("Invalid value for kCFStreamSSLCertificates.");
      // The added newline keeps the end line of one PEM text from running into the begin line of
      // the next when an item lacks its own.
      pem += *text + "\n";
    }
    // The memory BIO reads from pem in place, so the string must stay unchanged until the BIO is
    // freed.
    BIO* memory = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    STACK_OF(X509_INFO)* items = memory ? PEM_X509_INFO_read_bio(memory, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(memory);
    bool haveCertificate = false, haveKey = false, failed = !items;
    // Order matters for certificates: the first is the socket's own and later ones extend its
    // chain. The key may stand anywhere, and only the first decoded key is used.
    for (int i = 0; items && i < sk_X509_INFO_num(items); ++i) {
      X509_INFO* item = sk_X509_INFO_value(items, i);
      if (item->x509) {
        failed |= (haveCertificate ? SSL_add1_chain_cert(tls_->ssl, item->x509) : SSL_use_certificate(tls_->ssl, item->x509)) != 1;
        haveCertificate = true;
      }
      if (item->x_pkey && item->x_pkey->dec_pkey && !haveKey) {
        failed |= SSL_use_PrivateKey(tls_->ssl, item->x_pkey->dec_pkey) != 1;
        haveKey = true;
      }
    }
    // The connection holds its own references to the certificates and the key, so the parsed list
    // can be released here on success and failure alike.
    if (items) sk_X509_INFO_pop_free(items, X509_INFO_free);
    // A missing certificate or key counts as a bad setting. Parts that are present but rejected,
    // or a key that does not match the certificate, give the other message below.
    if (!haveCertificate || !haveKey) {
      ERR_clear_error();
      return sslSetUpFailed("Invalid value for kCFStreamSSLCertificates.");
    }
    if (failed || SSL_check_private_key(tls_->ssl) != 1) return sslSetUpFailed("Error in SSLSetCertificate");
  }
  if (const platform::Value* value = find(kPeerID)) {
    if (!value->data()) return sslSetUpFailed("Invalid value for CVNSocketSSLPeerID.");
    const platform::Data& id = *value->data();
    if (isServer) {
      // OpenSSL limits the session context to 32 bytes, so a 40-byte ID is cut to its first 32.
      const auto length = std::min<std::size_t>(id.size(), SSL_MAX_SID_CTX_LENGTH);
      if (SSL_set_session_id_context(tls_->ssl, id.data(), static_cast<unsigned>(length)) != 1) {
        return sslSetUpFailed("Error in SSLSetPeerID");
      }
    } else {
      tls_->peerID = id;
      // OpenSSL's internal store is switched off for new sessions; they reach newSession instead,
      // which files them under the peer ID for use by other sockets.
      SSL_CTX_set_session_cache_mode(tls_->context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
      SSL_CTX_sess_set_new_cb(tls_->context, &TLSBridge::newSession);
      auto& cache = SessionCache::shared();
      // Sockets on different queues share this cache. The lock covers the lookup and
      // SSL_set_session, which takes its own reference, so a later replacement in the map does not
      // free the session in use.
      std::lock_guard guard(cache.mutex);
      auto it = cache.sessions.find(id);
      if (it != cache.sessions.end() && SSL_set_session(tls_->ssl, it->second.get()) != 1) {
        return sslSetUpFailed("Error in SSLSetPeerID");
      }
    }
  }
  // Returns false once the socket has been closed with an error, so the caller must stop. A value
  // of 0 leaves the limit alone. TLS 1.2 is 771, so 770 is refused even if OpenSSL would accept
  // it.
  const auto setVersion = [&](const char* key, const char* invalid, const char* refused, bool minimum) {
    const platform::Value* value = find(key);
    if (!value) return true;
    if (!value->isNumber()) return sslSetUpFailed(invalid), false;
    const std::int64_t version = value->integerOr(0);
    if (version == 0) return true;
    const int set = minimum ? SSL_set_min_proto_version(tls_->ssl, static_cast<int>(version))
                            : SSL_set_max_proto_version(tls_->ssl, static_cast<int>(version));
    if (version < TLS1_2_VERSION || set != 1) return sslSetUpFailed(refused), false;
    return true;
  };
  if (!setVersion(kVersionMin, "Invalid value for CVNSocketSSLProtocolVersionMin.", "Error in SSLSetProtocolVersionMin",
                  true) ||
      !setVersion(kVersionMax, "Invalid value for CVNSocketSSLProtocolVersionMax.", "Error in SSLSetProtocolVersionMax",
                  false)) {
    return;
  }
  if (const platform::Value* value = find(kFalseStart); value && !value->boolean()) {
    return sslSetUpFailed("Invalid value for CVNSocketSSLSessionOptionFalseStart.");
  }
  if (const platform::Value* value = find(kOneByteRecord); value && !value->boolean()) {
    return sslSetUpFailed("Invalid value for CVNSocketSSLSessionOptionSendOneByteRecord.");
  }
  if (const platform::Value* value = find(kCipherSuites)) {
    if (!value->array()) return sslSetUpFailed("Invalid value for CVNSocketSSLCipherSuites.");
    std::string tls12, tls13;
    // Each number is split into the two bytes used on the wire and looked up by them. 49199 is
    // 0xC02F, giving the bytes 0xC0 and 0x2F, and its name joins the TLS 1.2 list; 4865, or
    // 0x1301, joins the TLS 1.3 list. Names are joined with colons.
    for (const platform::Value& item : *value->array()) {
      if (!item.isInteger()) return sslSetUpFailed("Invalid value for CVNSocketSSLCipherSuites.");
      const auto number = static_cast<std::uint16_t>(*item.integer());
      const unsigned char bytes[2] = {static_cast<unsigned char>(number >> 8), static_cast<unsigned char>(number)};
      const SSL_CIPHER* cipher = SSL_CIPHER_find(tls_->ssl, bytes);
      if (!cipher) return sslSetUpFailed("Error in SSLSetEnabledCiphers");
      std::string& list = std::strcmp(SSL_CIPHER_get_version(cipher), "TLSv1.3") == 0 ? tls13 : tls12;
      list += (list.empty() ? "" : ":") + std::string(SSL_CIPHER_get_name(cipher));
    }
    // A list naming no suite of one protocol version leaves that version without any.
    if (SSL_set_cipher_list(tls_->ssl, tls12.empty() ? "-ALL" : tls12.c_str()) != 1 && !tls12.empty()) {
      return sslSetUpFailed("Error in SSLSetEnabledCiphers");
    }
    if (SSL_set_ciphersuites(tls_->ssl, tls13.c_str()) != 1) return sslSetUpFailed("Error in SSLSetEnabledCiphers");
    ERR_clear_error();
  }
  if (const platform::Value* value = find(kDHParameters)) {
    auto text = value->data() ? pemText(*value) : std::nullopt;
    if (!text) return sslSetUpFailed("Invalid value for CVNSocketSSLDiffieHellmanParameters.");
    BIO* memory = BIO_new_mem_buf(text->data(), static_cast<int>(text->size()));
    EVP_PKEY* parameters = memory ? PEM_read_bio_Parameters(memory, nullptr) : nullptr;
    BIO_free(memory);
    // On success the connection owns the parameters and they must not be freed here. On failure
    // ownership stays with this code, and EVP_PKEY_free accepts null when nothing was parsed.
    if (!parameters || SSL_set0_tmp_dh_pkey(tls_->ssl, parameters) != 1) {
      EVP_PKEY_free(parameters);
      return sslSetUpFailed("Error in SSLSetDiffieHellmanParams");
    }
  }

  // 4. Keys that would weaken the check.
  for (const char* key : kRefusedKeys) {
    // The mere presence of such a key is enough to refuse, whatever its value, even false.
    if (find(key)) return sslSetUpFailed(std::string("Security option unavailable - ") + key);
  }

  // 5. Bytes read ahead of the plain reads belong to the TLS stream.
  if (const std::size_t ahead = preBuffer_.availableBytes()) {
    tls_->preBuffer.ensureCapacityForWrite(ahead);
    std::memcpy(tls_->preBuffer.writeBuffer(), preBuffer_.readBuffer(), ahead);
    tls_->preBuffer.didWrite(ahead);
    preBuffer_.didRead(ahead);
  }
  tls_->errCode = 0;
  tls_->lastHandshakeError = 0;
  sslContinueHandshake();
}

void CVNSocket::sslContinueHandshake() {
  if (!tls_) return;
  std::string detail;
  // SSL_do_handshake continues where it last stopped, so this method can be entered again after
  // each wait and after the trust answer.
  const int status = TLSBridge::status(*this, SSL_do_handshake(tls_->ssl), detail);
  tls_->lastHandshakeError = status;
  if (status == 0) {
    // The flags change before the queues move on, so packets waiting behind the two markers start
    // on a secure socket. Ending both current packets removes the markers themselves.
    flags_ &= ~(kStartingReadTLS | kStartingWriteTLS);
    flags_ |= kSocketSecure;
    notifyDelegate([](CVNSocketDelegate& d, const std::shared_ptr<CVNSocket>& s) { d.socketDidSecure(s); });
    endCurrentRead();
    endCurrentWrite();
    maybeDequeueRead();
    maybeDequeueWrite();
    return;
  }
  if (status == kSSLWouldBlock) {
    // Only the direction the engine waits for stays armed, so nothing spins.
    if (SSL_want_write(tls_->ssl)) {
      // The clear flag keeps sslWriteWithBuffer from trying the descriptor again until it is
      // reported writable. When the engine waits for input, sslReadWithBuffer has already armed
      // the read source.
      flags_ &= ~kSocketCanAcceptBytes;
      resumeWriteSource();
    } else {
      suspendWriteSource();
    }
    return;
  }
  if (status == kSSLPeerAuthCompleted) {
    std::vector<std::string> chain;
    // The chain is borrowed from the connection and not freed here. Each certificate is turned
    // into PEM text, so the trust object does not depend on the engine's lifetime.
    if (STACK_OF(X509)* peers = SSL_get_peer_cert_chain(tls_->ssl)) {
      for (int i = 0; i < sk_X509_num(peers); ++i) {
        BIO* memory = BIO_new(BIO_s_mem());
        char* text = nullptr;
        if (memory && PEM_write_bio_X509(memory, sk_X509_value(peers, i)) == 1) {
          const long length = BIO_get_mem_data(memory, &text);
          // The text lies inside the memory BIO, so it has to be copied into chain before the BIO
          // is freed.
          chain.emplace_back(text, static_cast<std::size_t>(length));
        }
        BIO_free(memory);
      }
    }
    if (chain.empty()) return closeWithError(socket_errors::sslError(kSSLPeerAuthCompleted));
    const long verdict = tls_->verdict;
    auto trust = std::make_shared<CVNSocketTrust>(std::move(chain), verdict == X509_V_OK,
                                                  verdict == X509_V_OK ? "" : X509_verify_cert_error_string(verdict));
    auto delegate = delegate_.lock();
    if (!delegate || !delegate->handlesTrustEvaluation() || !delegateQueue_) {
      return sslSetUpFailed(
          "CVNSocketManuallyEvaluateTrust specified in tlsSettings, but delegate doesn't implement socket:shouldTrustPeer:");
    }
    // The completion holds the socket weakly, so a delegate that keeps it for long does not keep
    // the socket alive. The index ties the answer to the present state of the socket.
    std::weak_ptr<CVNSocket> weak = weak_from_this();
    const int index = stateIndex_;
    auto queue = socketQueue_;
    auto used = std::make_shared<std::atomic<bool>>(false);
    std::function<void(bool)> completion = [weak, index, queue, used](bool trusted) {
      // Only the first call counts. The exchange is atomic because the delegate may answer from
      // any thread, and the answer then moves to the socket queue.
      if (used->exchange(true)) return;
      queue->async([weak, index, trusted] {
        if (auto self = weak.lock()) self->sslTrustDecided(trusted, index);
      });
    };
    auto self = shared_from_this();
    delegateQueue_->async([delegate, self, trust, completion] { delegate->socketDidReceiveTrust(self, trust, completion); });
    return;
  }
  closeWithError(socket_errors::sslError(status, detail));
}

void CVNSocket::sslTrustDecided(bool trusted, int stateIndex) {
  // A late answer is ignored. If the index was 3 when the delegate was asked, the answer is taken
  // only while stateIndex_ is still 3; it then becomes 4, so nothing else issued for 3 can act.
  if (stateIndex != stateIndex_ || !tls_ || !(flags_ & kStarted)) return;
  ++stateIndex_;
  if (!trusted) return closeWithError(socket_errors::sslError(kSSLPeerBadCert));
  // The handshake resumes inside the certificate check, which now finds this decision and no
  // longer pauses.
  tls_->trustDecision = true;
  sslContinueHandshake();
}

// Serves the engine from the TLS pre-buffer first and then from the descriptor. processed can be
// above 0 even when the status is not 0, so callers must look at it first.
int CVNSocket::sslReadWithBuffer(std::uint8_t* buffer, std::size_t length, std::size_t& processed) {
  processed = 0;
  TLSSession& tls = *tls_;
  // With nothing buffered and nothing announced, the descriptor is not touched; the read source is
  // armed to report new data.
  if (socketFDBytesAvailable_ == 0 && tls.preBuffer.availableBytes() == 0) {
    resumeReadSource();
    return kSSLWouldBlock;
  }
  if (const std::size_t ahead = std::min(length, tls.preBuffer.availableBytes())) {
    std::memcpy(buffer, tls.preBuffer.readBuffer(), ahead);
    tls.preBuffer.didRead(ahead);
    processed = ahead;
    if (processed == length) return 0;
  }
  if (socketFDBytesAvailable_ > 0) {
    const std::size_t missing = length - processed;
    // Take all that was announced in one call; the engine's small reads come from here.
    const bool intoPreBuffer = socketFDBytesAvailable_ > missing;
    std::uint8_t* destination = buffer + processed;
    std::size_t wanted = missing;
    if (intoPreBuffer) {
      tls.preBuffer.ensureCapacityForWrite(socketFDBytesAvailable_);
      destination = tls.preBuffer.writeBuffer();
      wanted = socketFDBytesAvailable_;
    }
    const ssize_t result = ::read(connectedFD(), destination, wanted);
    if (result < 0) {
      const bool wouldBlock = errno == EAGAIN || errno == EWOULDBLOCK;
      // After a failed read the announced count can no longer be relied on. Bytes already copied
      // from the pre-buffer are still delivered, and closedAbort remembers the break for later.
      socketFDBytesAvailable_ = 0;
      if (!wouldBlock) tls.closedAbort = true;
      if (processed == 0) return wouldBlock ? kSSLWouldBlock : kSSLClosedAbort;
    } else if (result == 0) {
      socketFDBytesAvailable_ = 0;
      tls.closedAbort = true;
      if (processed == 0) return kSSLClosedAbort;
    } else {
      const auto got = static_cast<std::size_t>(result);
      // A direct read may fetch more than was announced, as it asks for all that is missing, so
      // the subtraction stops at 0.
      socketFDBytesAvailable_ = socketFDBytesAvailable_ > got ? socketFDBytesAvailable_ - got : 0;
      if (intoPreBuffer) {
        tls.preBuffer.didWrite(got);
        const std::size_t served = std::min(missing, got);
        std::memcpy(buffer + processed, tls.preBuffer.readBuffer(), served);
        tls.preBuffer.didRead(served);
        processed += served;
      } else {
        processed += got;
      }
    }
  }
  // The read source is armed only when the request fell short and both supplies are used up.
  if (processed < length && socketFDBytesAvailable_ == 0 && tls.preBuffer.availableBytes() == 0) resumeReadSource();
  return processed == length ? 0 : kSSLWouldBlock;
}

int CVNSocket::sslWriteWithBuffer(const std::uint8_t* buffer, std::size_t length, std::size_t& processed) {
  processed = 0;
  if (!(flags_ & kSocketCanAcceptBytes)) {
    resumeWriteSource();
    return kSSLWouldBlock;
  }
  // MSG_NOSIGNAL turns a write to a closed peer into an error result, where a SIGPIPE could end
  // the process.
  const ssize_t result = ::send(connectedFD(), buffer, length, MSG_NOSIGNAL);
  if (result <= 0) {
    flags_ &= ~kSocketCanAcceptBytes;
    resumeWriteSource();
    if (result == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return kSSLWouldBlock;
    tls_->closedAbort = true;
    return kSSLClosedAbort;
  }
  processed = static_cast<std::size_t>(result);
  // A short send means the descriptor is full for now, so the flag is cleared and the write source
  // armed although processed reports progress.
  if (processed < length) {
    flags_ &= ~kSocketCanAcceptBytes;
    resumeWriteSource();
    return kSSLWouldBlock;
  }
  return 0;
}

std::size_t CVNSocket::sslBufferedBytes() const {
  if (!tls_) return 0;
  // The sum mixes encrypted bytes still waiting with decrypted bytes of the current record. It is
  // an estimate for sizing buffers, not the exact number of readable bytes.
  return tls_->preBuffer.availableBytes() + static_cast<std::size_t>(std::max(0, SSL_pending(tls_->ssl)));
}

// A pause for the trust decision has a different status, so it does not count as blocked here.
bool CVNSocket::sslHandshakeWouldBlock() const { return tls_ && tls_->lastHandshakeError == kSSLWouldBlock; }

void CVNSocket::sslReadIntoPacket(CVNSocketReadPacket& packet, std::size_t estimated, bool& done, bool& waiting,
                                  bool& eof, std::optional<platform::Error>& error, std::size_t& totalBytesRead) {
  // Up to 32768 estimated bytes the default is 32768; above that a margin is added, so 40000 gives
  // 56384.
  const std::size_t defaultSize = estimated > kTLSReadSize ? estimated + kTLSReadMargin : kTLSReadSize;
  bool intoPreBuffer = false;
  // The packet decides whether decrypted bytes go straight into its own buffer or through
  // preBuffer_ first, and intoPreBuffer carries the answer to the steps below.
  const std::size_t size = packet.optimalReadLengthWithDefault(defaultSize, intoPreBuffer);
  std::uint8_t* destination;
  if (intoPreBuffer) {
    preBuffer_.ensureCapacityForWrite(size);
    destination = preBuffer_.writeBuffer();
  } else {
    packet.ensureCapacityForAdditionalDataOfLength(size);
    destination = packet.writePosition();
  }
  std::size_t bytesRead = 0;
  int status = 0;
  std::string detail;
  // One SSL_read_ex call yields at most one record, so the loop goes on until the space is full or
  // the engine stops. Bytes decrypted before a stop are still delivered below.
  while (status == 0 && bytesRead < size) {
    std::size_t got = 0;
    const int result = SSL_read_ex(tls_->ssl, destination + bytesRead, size - bytesRead, &got);
    status = result == 1 ? 0 : TLSBridge::status(*this, 0, detail);
    bytesRead += got;
  }
  if (status == kSSLWouldBlock) {
    waiting = true;
  } else if (status == kSSLClosedGraceful || status == kSSLClosedAbort) {
    eof = true;
    // The kind of end is kept because eof alone does not tell an orderly close from a broken one;
    // sslEndOfStreamError needs the difference.
    tls_->errCode = status;
  } else if (status != 0) {
    error = socket_errors::sslError(status, detail);
  }
  // Sets an owned buffer to exactly the bytes held. It stands before the early return so that a
  // read that brought nothing also gives up the reserved space.
  if (!intoPreBuffer && packet.bufferOwner) packet.buffer->resize(packet.startOffset + packet.bytesDone + bytesRead);
  if (bytesRead == 0) return;
  if (intoPreBuffer) {
    preBuffer_.didWrite(bytesRead);
    std::size_t length;
    // The packet takes only what it needs from preBuffer_; the rest stays there for the next read.
    if (!packet.term.empty()) {
      length = packet.readLengthForTermWithPreBuffer(preBuffer_, done);
    } else {
      length = packet.readLengthForNonTermWithHint(preBuffer_.availableBytes());
    }
    packet.ensureCapacityForAdditionalDataOfLength(length);
    std::memcpy(packet.writePosition(), preBuffer_.readBuffer(), length);
    preBuffer_.didRead(length);
    packet.bytesDone += length;
    totalBytesRead += length;
  } else if (!packet.term.empty()) {
    // The result is the number of bytes after the terminator, or negative if it was not found.
    // With 100 bytes read and an overflow of 30, the packet keeps 70 and the other 30 move to
    // preBuffer_ for the next read.
    const std::ptrdiff_t overflow = packet.searchForTermAfterPreBuffering(bytesRead);
    std::size_t kept = bytesRead;
    if (overflow >= 0) {
      kept = bytesRead - static_cast<std::size_t>(overflow);
      preBuffer_.ensureCapacityForWrite(static_cast<std::size_t>(overflow));
      std::memcpy(preBuffer_.writeBuffer(), packet.writePosition() + kept, static_cast<std::size_t>(overflow));
      preBuffer_.didWrite(static_cast<std::size_t>(overflow));
      done = true;
    }
    packet.bytesDone += kept;
    totalBytesRead += kept;
  } else {
    packet.bytesDone += bytesRead;
    totalBytesRead += bytesRead;
  }
  // A fixed length ends only when reached exactly, and a read with neither length nor terminator
  // ends with any data. A terminated read that hits maxLength without its terminator either ends
  // there or fails, as endsAtMaxLength says.
  if (packet.readLength > 0) {
    done = packet.bytesDone == packet.readLength;
  } else if (packet.term.empty()) {
    done = true;
  } else if (!done && packet.maxLength > 0 && packet.bytesDone >= packet.maxLength) {
    done = packet.endsAtMaxLength;
    if (!done) error = socket_errors::readMaxedOutError();
  }
}

void CVNSocket::sslFlushSSLBuffers() {
  // Runs only when preBuffer_ is empty, so earlier decrypted bytes are consumed before more are
  // added.
  if (!tls_ || preBuffer_.availableBytes() > 0) return;
  std::size_t estimate = socketFDBytesAvailable_ + sslBufferedBytes();
  while (estimate > 0) {
    preBuffer_.ensureCapacityForWrite(estimate);
    std::size_t got = 0;
    const int result = SSL_read_ex(tls_->ssl, preBuffer_.writeBuffer(), estimate, &got);
    preBuffer_.didWrite(got);
    if (result != 1) {
      std::string detail;
      const int status = TLSBridge::status(*this, result, detail);
      if (status == kSSLClosedGraceful || status == kSSLClosedAbort) tls_->errCode = status;
      break;
    }
    // Estimated anew each round, because decrypting one record may have pulled further bytes from
    // the descriptor.
    estimate = socketFDBytesAvailable_ + sslBufferedBytes();
  }
}

// Encrypts the packet from bytesDone onward and reports in written what was accepted in this call.
// The caller has to add that to bytesDone before calling again, since a blocked slice is repeated
// from there.
void CVNSocket::sslWritePacket(CVNSocketWritePacket& packet, std::size_t& written, bool& waiting,
                               std::optional<platform::Error>& error) {
  std::string detail;
  // A slice the engine took but could not send yet goes out first, with the same bytes.
  if (tls_->writeCachedLength > 0) {
    std::size_t sent = 0;
    const std::size_t cached = tls_->writeCachedLength;
    const int result = SSL_write_ex(tls_->ssl, packet.buffer->data() + packet.bytesDone, cached, &sent);
    const int status = result == 1 ? 0 : TLSBridge::status(*this, result, detail);
    if (status == kSSLWouldBlock) {
      waiting = true;
      return;
    }
    if (status != 0) {
      error = socket_errors::sslError(status, detail);
      return;
    }
    // Partial writes are not enabled on the connection, so success means the whole slice was
    // taken.
    written = cached;
    tls_->writeCachedLength = 0;
    if (packet.bytesDone + written == packet.buffer->size()) return;
  }
  while (packet.bytesDone + written < packet.buffer->size()) {
    const std::size_t slice = std::min(kTLSWriteSlice, packet.buffer->size() - packet.bytesDone - written);
    std::size_t sent = 0;
    const int result = SSL_write_ex(tls_->ssl, packet.buffer->data() + packet.bytesDone + written, slice, &sent);
    const int status = result == 1 ? 0 : TLSBridge::status(*this, result, detail);
    if (status == 0) {
      written += sent;
      continue;
    }
    if (status == kSSLWouldBlock) {
      // The slice is not counted in written although the engine has already encrypted from it.
      // Only its length is remembered, and the next call offers the same bytes again.
      tls_->writeCachedLength = slice;
      waiting = true;
    } else {
      error = socket_errors::sslError(status, detail);
    }
    return;
  }
}

std::optional<platform::Error> CVNSocket::sslEndOfStreamError() const {
  // No recorded status or an orderly close notice is a normal end; any other recorded status
  // becomes an error.
  if (!tls_ || tls_->errCode == 0 || tls_->errCode == kSSLClosedGraceful) return std::nullopt;
  return socket_errors::sslError(tls_->errCode);
}

void CVNSocket::sslEndSession() {
  if (!tls_) return;
  // A close notice, as far as the descriptor takes it now.
  if (flags_ & kSocketSecure) {
    // Without this flag sslWriteWithBuffer would refuse at once and arm the write source. Setting
    // it allows one attempt to send the notice, whose result is ignored, so the descriptor must
    // still be open here.
    flags_ |= kSocketCanAcceptBytes;
    SSL_shutdown(tls_->ssl);
  }
  ERR_clear_error();
  tls_.reset();
}

}  // namespace control
