// The "elapsed_time" messages of four projects playing at 50 fps, sent
// through the node's updates host to ten loopback clients, against the same
// frames' text handed to the same WebSockets' plain sending (the control
// layer alone); counter elapsed_vs_websocket is the ratio of process CPU per
// message, ten reader threads included on both sides.
//
// The JSON a REST client gets for a project with 100 published items:
// JSONDictionary and its one-line text, against nlohmann-json dumping a tree
// of the same content built beforehand. The sides run interleaved; the
// counter json_vs_nlohmann is the ratio of the fastest runs;
// dictionary_only_vs_nlohmann leaves the text out, text_only_vs_nlohmann
// the dictionary.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "benchmarks/BenchmarkSupport.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "node-standin/graphics/CompactJSON.h"
#include "node-standin/graphics/GraphicsWebHost.h"
#include "platform/dispatch/RunLoop.h"

namespace {

using namespace graphics::projects;

constexpr int kItems = 100;
constexpr int kRounds = 200;

class PublishedItem : public graphics::items::CVNCGItem {
 public:
  using CVNCGItem::CVNCGItem;
  bool isPublishable() const override { return true; }
};

std::shared_ptr<CVNCGProjectDocument> makeProject() {
  auto project = CVNCGProjectDocument::create();
  project->setUniqueID("BENCH");
  project->setDuration(30);
  for (int i = 0; i < kItems; ++i) {
    auto item = graphics::items::CVNCGItem::createWithFrame<PublishedItem>({{double(i), 0}, {120, 40}});
    item->setDisplayName("Item " + std::to_string(i));
    item->setIsPublished(true);
    project->addItem(item);
  }
  return project;
}

nlohmann::json treeOf(const platform::Value& value) {
  // The same content, parsed once into nlohmann's own tree.
  return nlohmann::json::parse(standin::compactJSON(value));
}

void BM_ProjectJSON(benchmark::State& state) {
  const auto project = makeProject();
  const nlohmann::json tree = treeOf(platform::Value(project->JSONDictionary()));
  bench::FastestRun ours;
  bench::FastestRun peer;
  bench::FastestRun dictionaryOnly;
  bench::FastestRun textOnly;
  const platform::Value built(project->JSONDictionary());
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      ours.add(bench::secondsOf([&] { bytes = standin::compactJSON(platform::Value(project->JSONDictionary())).size(); }));
      peer.add(bench::secondsOf([&] { benchmark::DoNotOptimize(tree.dump()); }));
      textOnly.add(bench::secondsOf([&] { benchmark::DoNotOptimize(standin::compactJSON(built)); }));
      dictionaryOnly.add(bench::secondsOf([&] { benchmark::DoNotOptimize(project->JSONDictionary()); }));
    }
  }
  state.counters["json_us"] = ours.seconds() * 1e6;
  state.counters["nlohmann_dump_us"] = peer.seconds() * 1e6;
  state.counters["json_vs_nlohmann"] = ours.seconds() / peer.seconds();
  // The bound below the text: building the dictionary alone.
  state.counters["dictionary_only_vs_nlohmann"] = dictionaryOnly.seconds() / peer.seconds();
  state.counters["text_only_vs_nlohmann"] = textOnly.seconds() / peer.seconds();
  state.counters["bytes"] = static_cast<double>(bytes);
}

constexpr int kClients = 10;
constexpr int kProjects = 4;
constexpr int kFrames = 500;  // ten seconds at 50 fps
const std::string kDoneMarker = R"("path":"done")";

double processCPUSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// A loopback updates client read by its own thread, counting the done markers it saw.
class Reader {
 public:
  explicit Reader(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    const std::string upgrade =
        "GET /v1.1/updates HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Protocol: v1.1.CGProjectMainUpdates\r\n\r\n";
    if (::write(fd_, upgrade.data(), upgrade.size()) < 0) return;
    thread_ = std::thread([this] { read(); });
  }
  ~Reader() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int doneCount() const { return done_.load(); }

 private:
  void read() {
    std::string tail;
    char buffer[1 << 16];
    ssize_t got;
    while ((got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) {
      tail.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t at = tail.find(kDoneMarker); at != std::string::npos; at = tail.find(kDoneMarker, at + 1)) {
        ++done_;
      }
      tail.erase(0, tail.size() > kDoneMarker.size() ? tail.size() - kDoneMarker.size() + 1 : 0);
    }
  }
  int fd_ = -1;
  std::thread thread_;
  std::atomic<int> done_{0};
};

bool waitForDone(const std::vector<std::unique_ptr<Reader>>& readers, int count) {
  for (int spins = 0; spins < 20000; ++spins) {
    if (std::all_of(readers.begin(), readers.end(), [&](const auto& reader) { return reader->doneCount() >= count; })) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A live feed comes at the frame rate, not in one burst: the sender waits
// while a client has half its queue waiting, as frames would.
void waitWhileQueued(const standin::GraphicsWebHost& host) {
  const auto clients = host.clients();
  while (std::any_of(clients.begin(), clients.end(), [](const auto& client) {
    return client->queuedCount() > standin::UpdatesWebSocket::kMaximumQueuedMessages / 2;
  })) {
    std::this_thread::yield();
  }
}

void BM_ElapsedFanOut(benchmark::State& state) {
  platform::RunLoop::main().attachCurrentThread();
  standin::GraphicsWebHost host({[] { return true; }, [] { return true; }, {}}, [](const std::string&) {});
  if (!host.start("127.0.0.1", 0).ok()) return state.SkipWithError("the host did not start");
  std::vector<std::shared_ptr<CVNCGProjectDocument>> projects;
  for (int i = 0; i < kProjects; ++i) {
    projects.push_back(CVNCGProjectDocument::create());
    projects.back()->setUniqueID("P" + std::to_string(i));
  }
  std::vector<std::unique_ptr<Reader>> readers;
  for (int i = 0; i < kClients; ++i) readers.push_back(std::make_unique<Reader>(host.port()));
  for (int spins = 0; host.clientCount() < kClients && spins < 10000; ++spins) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::vector<std::string> protocols{graphics::projects::kCGProjectMainUpdatesProtocol};
  const platform::Dictionary done{{"kind", platform::Value("done")}};
  // The same frames' text, for the plain side.
  std::vector<std::string> texts;
  for (int frame = 0; frame < kFrames; ++frame) {
    for (const auto& project : projects) {
      texts.push_back(standin::compactJSON(platform::Value(platform::Dictionary{
          {"path", platform::Value(project->webSocketPath())},
          {"message", platform::Value(project->webSocketInfoDictionaryForProjectChanges(
                          {{"elapsed_time", platform::Value(frame * 0.02)}}))}})));
    }
  }
  texts.push_back(standin::compactJSON(
      platform::Value(platform::Dictionary{{"path", platform::Value("done")}, {"message", platform::Value(done)}})));
  bench::FastestRun ours;
  bench::FastestRun plain;
  int runs = 0;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      double start = processCPUSeconds();
      for (int frame = 0; frame < kFrames; ++frame) {
        waitWhileQueued(host);
        for (const auto& project : projects) {
          host.sendWebSocketMessageWithJSONDictionary(
              project->webSocketInfoDictionaryForProjectChanges({{"elapsed_time", platform::Value(frame * 0.02)}}),
              project->webSocketPath(), protocols);
        }
      }
      host.sendWebSocketMessageWithJSONDictionary(done, "done", protocols);
      if (!waitForDone(readers, ++runs)) return state.SkipWithError("the clients did not get every message");
      ours.add(processCPUSeconds() - start);

      start = processCPUSeconds();
      for (const auto& client : host.clients()) {
        for (const std::string& text : texts) client->sendData(text);
      }
      if (!waitForDone(readers, ++runs)) return state.SkipWithError("the clients did not get every frame");
      plain.add(processCPUSeconds() - start);
    }
  }
  const double messages = double(kFrames * kProjects + 1) * kClients;
  state.counters["elapsed_cpu_us_per_message"] = ours.seconds() / messages * 1e6;
  state.counters["websocket_cpu_us_per_message"] = plain.seconds() / messages * 1e6;
  state.counters["elapsed_vs_websocket"] = ours.seconds() / plain.seconds();
  readers.clear();
  host.stop();
}

}  // namespace

BENCHMARK(BM_ElapsedFanOut)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ProjectJSON)->Unit(benchmark::kMillisecond)->Iterations(1);
