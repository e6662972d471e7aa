/*
 * Carries notifications as D-Bus signals through GLib, on a connection of its own. connect() opens
 * the connection, subscribes in a fresh main context and then starts the thread that iterates that
 * context. An arriving signal goes from onSignal to deliver, which reads its arguments and calls
 * the observers registered for its member. post() emits on the same connection from the caller's
 * thread. The observer map is shared by the bus thread and the callers, under the mutex.
 */
#include "engine/vudododuva/DistributedNotificationCenter.h"

#include <gio/gio.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "engine/vudododuva/VudodoDuvaProtocol.h"
#include "platform/plist/PropertyList.h"
#include "platform/dispatch/Thread.h"

namespace engine::vudododuva {
namespace {

inline constexpr const char* kNotificationsErrorDomain = "engine.vudododuva.notifications";
enum class BusError { NoBus = 1, PostFailed = 2, BadUserInfo = 3 };

// D-Bus member names cannot hold dots, so "a.b.Start" becomes "Start" and a name without a dot is
// used whole. Names that differ only before the last dot therefore reach the same observers.
std::string memberOf(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Takes over `error`: its text is copied into the result before it is freed, so callers must not
// touch it afterwards.
platform::Error gError(BusError code, const std::string& what, GError* error) {
  platform::Error result(kNotificationsErrorDomain, code, what + ": " + (error ? error->message : "unknown"));
  if (error) g_error_free(error);
  return result;
}

}  // namespace

struct DistributedNotificationCenter::Impl {
  struct Entry {
    std::string member;
    std::shared_ptr<Observer> observer;
  };

  GDBusConnection* connection = nullptr;
  GMainContext* context = nullptr;
  guint subscription = 0;
  std::atomic<bool> stopping{false};
  std::unique_ptr<platform::Thread> thread;

  std::mutex mutex;
  std::uint64_t nextToken = 1;               // guarded by mutex
  std::map<std::uint64_t, Entry> observers;  // guarded by mutex

  // The order matters. The flag is set before the wakeup, so the loop sees it when its wait ends;
  // a wakeup that comes before the wait makes the next iteration return at once. The thread is
  // gone before the subscription, connection and context it uses are released. The null checks let
  // connect() drop a half-built Impl on failure.
  ~Impl() {
    stopping = true;
    if (context) g_main_context_wakeup(context);
    thread.reset();
    if (subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (context) g_main_context_unref(context);
  }

  // Each iteration blocks until there is something to dispatch, so an idle bus costs no processor
  // time; only the wakeup in the destructor gets a quiet loop to look at `stopping` again.
  void run() {
    g_main_context_push_thread_default(context);
    while (!stopping) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
  }

  void deliver(const char* member, GVariant* parameters) {
    // g_variant_get needs a format that matches the value, so a signal with other arguments is
    // dropped before it is unpacked.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return;
    const gchar* object = nullptr;
    const gchar* userInfoText = nullptr;
    // "&s" yields pointers into `parameters` rather than copies: nothing to free, but they must
    // not outlive this call.
    g_variant_get(parameters, "(&s&s)", &object, &userInfoText);
    const platform::Result<std::optional<platform::Dictionary>> read = readNotificationUserInfo(userInfoText);
    if (!read.ok()) return;
    const std::optional<platform::Dictionary>& userInfo = *read;
    // The observers are collected under the lock and called after it is released, so one may add
    // or remove observers without a deadlock. The shared pointers keep a removed observer alive
    // through its call; one removed from another thread at this moment may still get the signal in
    // hand.
    std::vector<std::shared_ptr<Observer>> matching;
    {
      std::lock_guard lock(mutex);
      for (const auto& [token, entry] : observers)
        if (entry.member == member) matching.push_back(entry.observer);
    }
    const std::string objectName(object);
    for (const auto& observer : matching) (*observer)(objectName, userInfo ? &*userInfo : nullptr);
  }

  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member,
                       GVariant* parameters, gpointer self) {
    static_cast<Impl*>(self)->deliver(member, parameters);
  }
};

DistributedNotificationCenter::DistributedNotificationCenter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DistributedNotificationCenter::~DistributedNotificationCenter() = default;

platform::Result<std::unique_ptr<DistributedNotificationCenter>> DistributedNotificationCenter::connect() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return gError(BusError::NoBus, "No session bus", error);
  auto impl = std::make_unique<Impl>();
  // A new connection, not the process-wide one of g_bus_get, so that closing it in ~Impl cuts off
  // nobody else. The message-bus flag makes GLib register with the bus and get a unique name.
  impl->connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!impl->connection) return gError(BusError::NoBus, "Cannot connect to the session bus", error);
  // With this on, GLib would end the whole process when the bus goes away.
  g_dbus_connection_set_exit_on_close(impl->connection, FALSE);

  // Signals are dispatched in the context that is thread-default when subscribing.
  impl->context = g_main_context_new();
  g_main_context_push_thread_default(impl->context);
  // The null sender and member let one subscription take every signal of this interface and path;
  // deliver sorts them by member.
  impl->subscription = g_dbus_connection_signal_subscribe(impl->connection, nullptr, kBusInterface, nullptr,
                                                          kBusObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                          &Impl::onSignal, impl.get(), nullptr);
  g_main_context_pop_thread_default(impl->context);
  // The thread starts last, when all that run() uses is set. The plain pointer stays good because
  // moving the unique_ptr does not move the Impl, and ~Impl ends the thread first.
  Impl* raw = impl.get();
  impl->thread = std::make_unique<platform::Thread>("com.dirarovazovo.VudodoDuva.bus",
                                                    [raw](std::stop_token) { raw->run(); });
  return std::unique_ptr<DistributedNotificationCenter>(new DistributedNotificationCenter(std::move(impl)));
}

platform::Status DistributedNotificationCenter::post(const std::string& name, const std::string& object,
                                                     const platform::Dictionary* userInfo, bool deliverImmediately) {
  std::string userInfoText;
  if (userInfo) {
    auto written = platform::writePropertyList(platform::Value(*userInfo));
    if (!written.ok()) return written.error();
    userInfoText = std::move(*written);
  }
  const std::string safeObject = platform::propertyListSafeText(object);  // the bus carries only valid UTF-8
  GError* error = nullptr;
  // The null destination makes this a broadcast. The call queues the message without waiting for
  // it to be written, and takes over the new tuple, so there is nothing to release here.
  if (!g_dbus_connection_emit_signal(impl_->connection, nullptr, kBusObjectPath, kBusInterface,
                                     memberOf(name).c_str(),
                                     g_variant_new("(ss)", safeObject.c_str(), userInfoText.c_str()), &error))
    return gError(BusError::PostFailed, "Cannot post " + name, error);
  if (deliverImmediately) {
    // Waits only for the write to the local bus socket, never for a reply.
    if (!g_dbus_connection_flush_sync(impl_->connection, nullptr, &error))
      return gError(BusError::PostFailed, "Cannot deliver " + name, error);
  }
  return platform::Status::success();
}

std::uint64_t DistributedNotificationCenter::addObserver(const std::string& name, Observer observer) {
  std::lock_guard lock(impl_->mutex);
  // Tokens only grow, and the map is ordered by them, so observers of one member are called in the
  // order they were added.
  const std::uint64_t token = impl_->nextToken++;
  impl_->observers[token] = {memberOf(name), std::make_shared<Observer>(std::move(observer))};
  return token;
}

void DistributedNotificationCenter::removeObserver(std::uint64_t token) {
  std::lock_guard lock(impl_->mutex);
  impl_->observers.erase(token);
}

// nextToken is left alone, so a token from before the clearing can never remove an observer added
// later.
void DistributedNotificationCenter::removeAllObservers() {
  std::lock_guard lock(impl_->mutex);
  impl_->observers.clear();
}

}  // namespace engine::vudododuva
