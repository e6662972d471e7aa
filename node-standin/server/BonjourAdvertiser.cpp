/*
 * Registers the node through DNS-SD and handles the daemon's answers on a separate thread. start()
 * opens the connection, then the thread polls its socket and lets DNSServiceProcessResult call
 * registered(). stop() joins the thread before it frees the connection, because the thread uses it
 * without a lock.
 */
#include "node-standin/server/BonjourAdvertiser.h"

#include <arpa/inet.h>
#include <dns_sd.h>
#include <poll.h>

#include "platform/application/DNSServiceDiscovery.h"
#include "platform/dispatch/Thread.h"

namespace standin {
namespace {

// How often the answer thread looks at its stop request while the daemon is quiet.
constexpr int kPollMilliseconds = 250;

}  // namespace

// The callback and the thread both hold a raw pointer to this, so it must stay at one address
// until stop() has joined.
struct BonjourAdvertiser::Impl {
  explicit Impl(LogFunction log) : log(std::move(log)) {}

  // Runs inside DNSServiceProcessResult, so `log` is called on the advertiser's thread.
  static void DNSSD_API registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char* name,
                                   const char* type, const char*, void* context) {
    auto* impl = static_cast<Impl*>(context);
    if (error != kDNSServiceErr_NoError) {
      impl->log("Bonjour: the node is not announced: " + platform::describeDNSServiceError(error));
    } else {
      impl->log(std::string("Bonjour: announced as '") + (name ? name : "") + "' " + (type ? type : ""));
    }
  }

  void run(const std::stop_token& stop) {
    const int fd = DNSServiceRefSockFD(service);
    while (!stop.stop_requested() && fd >= 0) {
      pollfd polled{fd, POLLIN, 0};
      // The timeout bounds the wait in stop(): a quiet poll ends after 250 ms and the stop request
      // is seen. DNSServiceProcessResult would block with nothing to read, so it is called only
      // once poll reports something.
      const int ready = ::poll(&polled, 1, kPollMilliseconds);
      if (ready > 0 && DNSServiceProcessResult(service) != kDNSServiceErr_NoError) {
        log("Bonjour: lost the link to the mDNS daemon");
        break;
      }
    }
  }

  LogFunction log;
  DNSServiceRef service = nullptr;
  std::unique_ptr<platform::Thread> thread;
};

// An empty function is replaced by one that does nothing, so calls to `log` need no check.
BonjourAdvertiser::BonjourAdvertiser(LogFunction log)
    : impl_(std::make_unique<Impl>(log ? std::move(log) : [](const std::string&) {})) {}

BonjourAdvertiser::~BonjourAdvertiser() { stop(); }

platform::Status BonjourAdvertiser::start(const std::string& name, std::uint16_t port) {
  // Ends an earlier registration first, as its handle is about to be overwritten.
  stop();
  const DNSServiceErrorType error =
      DNSServiceRegister(&impl_->service, 0, kDNSServiceInterfaceIndexAny, name.c_str(), kNodeServiceType, nullptr,
                         nullptr, htons(port), 0, nullptr, &Impl::registered, impl_.get());
  if (error != kDNSServiceErr_NoError) {
    impl_->service = nullptr;
    return platform::Error(kBonjourErrorDomain, BonjourErrorCode::RegistrationFailed,
                           "the node is not announced on the network: " + platform::describeDNSServiceError(error));
  }
  Impl* impl = impl_.get();
  impl_->thread = std::make_unique<platform::Thread>("com.dirarovazovo.standin.bonjour",
                                                     [impl](std::stop_token stop) { impl->run(stop); });
  // Success means the request was accepted; whether the name was registered is reported later,
  // through the log.
  return platform::Status::success();
}

void BonjourAdvertiser::stop() {
  impl_->thread.reset();  // requests a stop and joins
  if (impl_->service) {
    DNSServiceRefDeallocate(impl_->service);
    impl_->service = nullptr;
  }
}

}  // namespace standin
