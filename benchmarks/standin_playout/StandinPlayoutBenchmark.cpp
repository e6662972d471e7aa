// The stand-in node's playout, measured as a channel runs it.
// - One channel: the CPU the node's engine (started as the node starts it,
//   with the node's heap settings, in this process) spends per second of
//   playout of an XDCAM-like 1080i50 clip (MPEG-2 4:2:2, 50 Mb/s,
//   interlaced), an H.264 1080i50 one and an H.264 1080p50 one, against
//   `ffmpeg -re -i clip -vf format=uyvy422 -f rawvideo -y /dev/null` on the
//   same clips in the same run, the two sides taken in turn (targets: 0.9
//   for the XDCAM-like clip, 0.8 for H.264). Each side's median of the runs.
// - N nodes at once, each a node-standin process playing 1080p50 or 1080i50
//   H.264 20 Mb/s through its engine: per node its CPU per second of playout
//   and what its output lost (black frames, repeated pictures, late pulls,
//   from the node's own log), so a lossy run never passes for a clean one.
//   More nodes than the processors this benchmark may run on are skipped,
//   so it runs on two cores as well as on eight. The length of the play is
//   VZ_STANDIN_PLAY_SECONDS (default 60).
// - The graphics' cost: a 1080i50 node playing with a sample-like project
//   (lower third, clock, ticker) against the same node without graphics,
//   taken in turn in one run (cores each, the difference, losses, load).
// - Text on air: a 1080i50 node with a 500-word text and a ticker across
//   the whole width, against the same node without graphics (cores, page
//   faults per second, losses, load).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/BenchmarkSupport.h"
#include "node-standin/engine/PlayoutEngine.h"
#include "platform/application/ProcessHeap.h"
#include "platform/plist/PropertyList.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/MediaFixtures.h"
#include "tests/common/NodeLineClient.h"
#include "tests/node-standin/support/ScriptedEnginePlayout.h"

namespace {

using namespace std::chrono_literals;
using testing_support::shellQuoted;

constexpr int kChannelClipSeconds = 10;
constexpr int kChannelRounds = 3;
constexpr auto kPlayLimit = 300s;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double cpuSeconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// First writes to fresh memory: each costs many times the write in a virtual
// machine, and unlike CPU time their count does not follow the machine's load.
double pageFaults(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

// The sum of two numeric fields of /proc/<pid>/stat (counted from 1, as proc(5) does).
double procStatSum(pid_t pid, int first, int second) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  double sum = 0;
  for (int index = 3; index <= second && fields >> field; ++index) {
    if (index == first || index == second) sum += std::stod(field);
  }
  return sum;
}

// CPU seconds of process `pid` so far (user and system), from /proc.
double processCpuSeconds(pid_t pid) { return procStatSum(pid, 14, 15) / static_cast<double>(::sysconf(_SC_CLK_TCK)); }

double loadAverage() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

std::filesystem::path makeClip(const std::filesystem::path& folder, const std::string& name, const std::string& video,
                               const std::string& rate, int seconds) {
  const auto path = folder / name;
  testing_support::runCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=s=1920x1080:r=" + rate +
                              " -f lavfi -i sine=frequency=440:sample_rate=48000 -t " + std::to_string(seconds) +
                              " -ac 2 " + video + " -c:a pcm_s16le " + shellQuoted(path));
  return std::filesystem::exists(path) ? path : std::filesystem::path();
}

const std::string kXdcamLike =
    "-c:v mpeg2video -pix_fmt yuv422p -b:v 50M -minrate 50M -maxrate 50M -bufsize 17825792 -g 12 -bf 2 "
    "-flags +ilme+ildct -top 1 -f mov";
const std::string kH264Interlaced = "-c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v 20M -maxrate 20M -bufsize 20M "
                                    "-flags +ilme+ildct -x264-params tff=1 -f mov";
const std::string kH264Progressive =
    "-c:v libx264 -preset veryfast -pix_fmt yuv420p -b:v 20M -maxrate 20M -bufsize 20M -f mov";

// One channel against ffmpeg's real-time decode to UYVY, for one clip at
// `rate` frames a second played in `displayMode`.
void channelAgainstFfmpeg(benchmark::State& state, const std::string& video, const std::string& rate,
                          const std::string& displayMode) {
  // As the node does at start: where large blocks come from decides what each packet's first write costs.
  platform::useFixedHeapThresholds();
  bench::TemporaryFolder folder("vz-standin-channel");
  const auto clip = makeClip(folder.path(), "clip.mov", video, rate, kChannelClipSeconds);
  if (clip.empty()) return state.SkipWithError("ffmpeg did not make the clip");
  testing_support::ScriptedEnginePlayout playout;
  standin::PlayoutEngineSettings settings;
  settings.bundle = VZ_STANDIN_BUNDLE;
  settings.displayModeName = displayMode;
  if (const std::string error = playout.start(settings); !error.empty()) return state.SkipWithError(error.c_str());
  std::vector<double> ours, theirs, loads, ourFaults, theirFaults;
  standin::RunningPlayoutEngine::LostFrames lost;
  for (auto _ : state) {
    for (int round = 0; round < kChannelRounds; ++round) {
      const double cpuBefore = cpuSeconds(RUSAGE_SELF);
      const double faultsBefore = pageFaults(RUSAGE_SELF);
      const auto played = playout.play({clip}, false, kPlayLimit);
      if (!played.error.empty()) return state.SkipWithError(played.error.c_str());
      ours.push_back((cpuSeconds(RUSAGE_SELF) - cpuBefore) / played.seconds);
      ourFaults.push_back((pageFaults(RUSAGE_SELF) - faultsBefore) / played.seconds);
      lost = playout.engine()->lostFrames();

      const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
      const double childFaultsBefore = pageFaults(RUSAGE_CHILDREN);
      const double wall = bench::secondsOf([&] {
        testing_support::runCommand("ffmpeg -v error -nostdin -re -i " + shellQuoted(clip) +
                                    " -vf format=uyvy422 -f rawvideo -y /dev/null");
      });
      theirs.push_back((cpuSeconds(RUSAGE_CHILDREN) - childBefore) / wall);
      theirFaults.push_back((pageFaults(RUSAGE_CHILDREN) - childFaultsBefore) / wall);
      loads.push_back(loadAverage());
    }
  }
  state.counters["node_cpu_per_s"] = median(ours);
  state.counters["ffmpeg_cpu_per_s"] = median(theirs);
  state.counters["cpu_vs_ffmpeg"] = median(theirs) > 0 ? median(ours) / median(theirs) : 0;
  state.counters["node_faults_per_s"] = median(ourFaults);
  state.counters["ffmpeg_faults_per_s"] = median(theirFaults);
  state.counters["lost_black"] = static_cast<double>(lost.black);
  state.counters["lost_repeated"] = static_cast<double>(lost.repeated);
  state.counters["late_pulls"] = static_cast<double>(lost.latePulls);
  state.counters["load_median"] = median(loads);
}

void BM_Channel1080i50XdcamLike(benchmark::State& state) { channelAgainstFfmpeg(state, kXdcamLike, "25", "1080i50"); }
void BM_Channel1080i50H264(benchmark::State& state) { channelAgainstFfmpeg(state, kH264Interlaced, "25", "1080i50"); }
void BM_Channel1080p50H264(benchmark::State& state) { channelAgainstFfmpeg(state, kH264Progressive, "50", "1080p50"); }

// The processors this process may run on (taskset narrows them).
int usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

int playSeconds() {
  const char* text = std::getenv("VZ_STANDIN_PLAY_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 60;
}

struct RunningNode {
  testing_support::StandInNode node;
  double cpuAtStart = 0;
};

// The node's last count of lost frames ("B black, R repeated, L late pulls"), zeros without one.
standin::RunningPlayoutEngine::LostFrames lostFramesLogged(const std::string& log) {
  standin::RunningPlayoutEngine::LostFrames lost;
  const std::regex line(R"(output lost frames so far: (\d+) black, (\d+) repeated, (\d+) late pulls)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    lost = {std::stoull((*it)[1]), std::stoull((*it)[2]), std::stoull((*it)[3])};
  }
  return lost;
}

// Starts the node's playlist: the folder's one clip, stopping at its end.
bool startPlaylist(const testing_support::StandInNode& node) {
  testing_support::NodeLineClient client(static_cast<std::uint16_t>(node.port));
  if (!client.connected()) return false;
  const auto folders = client.query("fmmediafoldersuniqueids");
  if (!folders || !folders->isArray() || folders->array()->empty()) return false;
  const std::string folder = folders->array()->front().stringOr("");
  const auto items = client.query("fmmediaitemsuniqueids " + folder);
  if (!items || !items->isArray() || items->array()->empty()) return false;
  const platform::Value clip(platform::Dictionary{
      {"clipInfoPlaybackUniqueID", platform::Value("P1")},
      {"clipInfoMediaFolderUniqueID", platform::Value(folder)},
      {"clipInfoMediaItemUniqueID", platform::Value(items->array()->front().stringOr(""))},
      {"clipInfoAttributes", platform::Value(platform::Dictionary{{"Clip End Behaviour", platform::Value("Stop At End")}})},
  });
  const auto text = platform::writePropertyList(platform::Value(platform::Array{clip}));
  return text && client.command("pbinitialize") == "OK\r\n" && client.command("pladditems " + text.value()) == "OK\r\n" &&
         client.command("pbplayitem P1") == "OK\r\n";
}

// range(0): the number of nodes; range(1): 1 for 1080i50, else 1080p50.
void BM_NodesAtOnce(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  const bool interlaced = state.range(1) == 1;
  if (nodes > usableProcessors()) {
    return state.SkipWithError(("a node a processor: only " + std::to_string(usableProcessors()) + " here").c_str());
  }
  const int seconds = playSeconds();
  bench::TemporaryFolder folder("vz-standin-nodes");
  const auto media = folder.path() / "media";
  std::filesystem::create_directories(media);
  if (makeClip(media, "clip.mov", interlaced ? kH264Interlaced : kH264Progressive, interlaced ? "25" : "50", seconds)
          .empty())
    return state.SkipWithError("ffmpeg did not make the clip");
  std::vector<double> cpuPerNode;
  std::vector<double> losing;
  standin::RunningPlayoutEngine::LostFrames allLost;
  const std::string mode = interlaced ? "1080i50" : "1080p50";
  for (auto _ : state) {
    std::vector<RunningNode> running;
    for (int n = 0; n < nodes; ++n) {
      std::string error;
      auto node = testing_support::startStandInNode(VZ_STANDIN_PROGRAM, media, "Node " + std::to_string(n),
                                                    "node-" + std::to_string(n), 0, {"--display-mode", mode}, {},
                                                    &error);
      if (!node) return state.SkipWithError(error.c_str());
      running.push_back({std::move(*node), 0});
    }
    for (auto& node : running) {
      node.cpuAtStart = processCpuSeconds(node.node.process->pid());
      if (!startPlaylist(node.node)) return state.SkipWithError("a node did not take its playlist");
    }
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds + 3));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    int lossy = 0;
    for (auto& node : running) {
      cpuPerNode.push_back((processCpuSeconds(node.node.process->pid()) - node.cpuAtStart) / wall);
      const auto lost = lostFramesLogged(node.node.process->standardError());
      if (lost.black || lost.repeated || lost.latePulls) ++lossy;
      allLost.black += lost.black;
      allLost.repeated += lost.repeated;
      allLost.latePulls += lost.latePulls;
    }
    losing.push_back(lossy);
  }
  state.counters["nodes"] = nodes;
  state.counters["processors"] = usableProcessors();
  state.counters["nodes_losing_frames"] = median(losing);
  state.counters["lost_black"] = static_cast<double>(allLost.black);
  state.counters["lost_repeated"] = static_cast<double>(allLost.repeated);
  state.counters["late_pulls"] = static_cast<double>(allLost.latePulls);
  state.counters["cpu_per_node"] = median(cpuPerNode);
  state.counters["load"] = loadAverage();
}

// A folder holding "media" with one 1080i50 H.264 clip of `seconds`; empty when ffmpeg made none.
std::filesystem::path mediaWithInterlacedClip(const bench::TemporaryFolder& folder, int seconds) {
  const auto media = folder.path() / "media";
  std::filesystem::create_directories(media);
  return makeClip(media, "clip.mov", kH264Interlaced, "25", seconds).empty() ? std::filesystem::path() : media;
}

// A sample-like project: a lower third (a band and its text), a digital clock and a ticker, 1080i50.
void writeSampleProject(const std::filesystem::path& package) {
  std::filesystem::create_directories(package);
  const auto base = [](const char* id, int x, int y, int width, int height) {
    return std::string("<uniqueID>") + id + "</uniqueID><displayName>" + id + "</displayName><origin x=\"" +
           std::to_string(x) + "\" y=\"" + std::to_string(y) + "\"/><size width=\"" + std::to_string(width) +
           "\" height=\"" + std::to_string(height) + "\"/><beginTime>0</beginTime><stayForever>true</stayForever>";
  };
  const auto text = [](const char* words) {
    return std::string("<fontName>DejaVu Sans Bold</fontName><fontSize>56</fontSize>"
                       "<fillColor red=\"255\" green=\"255\" blue=\"255\" alpha=\"255\"/>"
                       "<strokeColor red=\"0\" green=\"0\" blue=\"0\" alpha=\"255\"/><strokeWidth>2</strokeWidth>"
                       "<hTextAlign>left</hTextAlign><vTextAlign>middle</vTextAlign><text>") +
           words + "</text>";
  };
  std::ofstream(package / "project.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CGProject title=\"Sample\" collectAssets=\"false\" "
         "width=\"1920\" height=\"1080\" framesPerSeconds=\"25.00\" interlaced=\"true\" uniqueID=\"S\" "
         "xsdVersion=\"2.5\"><pauseFrames/><items>"
      << "<shape shapeType=\"rectangle\">" << base("Band", 120, 160, 1000, 120)
      << "<fill type=\"color\"><color red=\"20\" green=\"40\" blue=\"120\" alpha=\"220\"/></fill></shape>"
      << "<textField>" << base("Name", 150, 160, 940, 120) << text("Jane Doe, Correspondent") << "</textField>"
      << "<digitalClock>" << base("Clock", 1560, 940, 300, 90) << text("&lt;!DC:HH:mm:ss!&gt;") << "</digitalClock>"
      << "<ticker>" << base("Ticker", 0, 20, 1920, 90)
      << text("Markets close higher    Weather: sunny spells later    Traffic is light on the ring road")
      << "<speed>120</speed></ticker></items><smiles/><thumbnail/></CGProject>\n";
}

// One 1080i50 channel with the sample-like project on air against the same channel without graphics, the two
// taken in turn in one run: each a node process playing an H.264 clip, its CPU per second of playout (cores);
// the graphics' cost is the difference. The output's losses and the machine's load come with the figures.
void BM_GraphicsCost1080i50(benchmark::State& state) {
  const int seconds = playSeconds();
  bench::TemporaryFolder folder("vz-standin-graphics");
  const auto media = mediaWithInterlacedClip(folder, seconds);
  if (media.empty()) return state.SkipWithError("ffmpeg did not make the clip");
  const auto package = folder.path() / "Sample.cg3";
  writeSampleProject(package);
  std::vector<double> without, with, loads;
  standin::RunningPlayoutEngine::LostFrames lostWithout, lostWith;
  using LostFrames = standin::RunningPlayoutEngine::LostFrames;
  const auto playOnce = [&](bool graphics, std::vector<double>& cores, LostFrames& lost) {
    std::vector<std::string> arguments{"--display-mode", "1080i50"};
    if (graphics) arguments.insert(arguments.end(), {"--graphics", package.string()});
    std::string error;
    auto node = testing_support::startStandInNode(VZ_STANDIN_PROGRAM, media, "Graphics Node", "graphics-node", 0,
                                                  arguments, {}, &error);
    if (!node) return error;
    const double before = processCpuSeconds(node->process->pid());
    if (!startPlaylist(*node)) return std::string("the node did not take its playlist");
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    cores.push_back((processCpuSeconds(node->process->pid()) - before) / wall);
    const auto logged = lostFramesLogged(node->process->standardError());
    lost.black += logged.black;
    lost.repeated += logged.repeated;
    lost.latePulls += logged.latePulls;
    loads.push_back(loadAverage());
    return std::string();
  };
  for (auto _ : state) {
    for (int round = 0; round < kChannelRounds; ++round) {
      for (const bool graphics : {false, true}) {
        if (const std::string error = playOnce(graphics, graphics ? with : without, graphics ? lostWith : lostWithout);
            !error.empty())
          return state.SkipWithError(error.c_str());
      }
    }
  }
  state.counters["cores_without_graphics"] = median(without);
  state.counters["cores_with_graphics"] = median(with);
  state.counters["graphics_cores"] = median(with) - median(without);
  state.counters["lost_black_with"] = static_cast<double>(lostWith.black);
  state.counters["lost_repeated_with"] = static_cast<double>(lostWith.repeated);
  state.counters["lost_black_without"] = static_cast<double>(lostWithout.black);
  state.counters["lost_repeated_without"] = static_cast<double>(lostWithout.repeated);
  state.counters["load_median"] = median(loads);
  state.counters["cores_online"] = static_cast<double>(::sysconf(_SC_NPROCESSORS_ONLN));
}

BENCHMARK(BM_Channel1080i50XdcamLike)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Channel1080i50H264)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Channel1080p50H264)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GraphicsCost1080i50)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_NodesAtOnce)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->ArgNames({"nodes", "interlaced"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// A 500-word text item over most of the picture and a ticker of the same words across its whole width.
void writeTextOnAirProject(const std::filesystem::path& package) {
  std::filesystem::create_directories(package);
  std::string words;
  for (int i = 0; i < 500; ++i) words += "word" + std::to_string((i * 37) % 211) + (i % 12 == 11 ? "\n" : " ");
  std::string tickerWords = words;  // one line
  std::replace(tickerWords.begin(), tickerWords.end(), '\n', ' ');
  const auto item = [](const char* kind, const char* id, int y, int height, int fontSize, const std::string& text,
                       const char* extra) {
    return "<" + std::string(kind) + "><uniqueID>" + id + "</uniqueID><displayName>" + id +
           "</displayName><origin x=\"0\" y=\"" + std::to_string(y) + "\"/><size width=\"1920\" height=\"" +
           std::to_string(height) + "\"/><beginTime>0</beginTime><stayForever>true</stayForever>" +
           "<fontName>DejaVu Sans</fontName><fontSize>" + std::to_string(fontSize) +
           "</fontSize><fillColor red=\"255\" green=\"255\" blue=\"255\" alpha=\"255\"/>"
           "<strokeColor red=\"0\" green=\"0\" blue=\"0\" alpha=\"255\"/><strokeWidth>2</strokeWidth><text>" +
           text + "</text>" + extra + "</" + kind + ">";
  };
  std::ofstream(package / "project.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CGProject title=\"Text\" collectAssets=\"false\" "
         "width=\"1920\" height=\"1080\" framesPerSeconds=\"25.00\" interlaced=\"true\" uniqueID=\"T\" "
         "xsdVersion=\"2.5\"><pauseFrames/><items>"
      << item("textField", "Text", 120, 960, 26, words, "")
      << item("ticker", "Ticker", 0, 100, 64, tickerWords, "<speed>240</speed>")
      << "</items><smiles/><thumbnail/></CGProject>\n";
}

// Minor and major page faults of process `pid` so far, from /proc.
double processPageFaults(pid_t pid) { return procStatSum(pid, 10, 12); }

// One 1080i50 node with the text project on air against the same node without graphics, taken in turn in one run:
// cores and page faults per second of playout each, and what the output lost with the text on air.
void BM_TextOnAir1080i50(benchmark::State& state) {
  const int seconds = playSeconds();
  bench::TemporaryFolder folder("vz-standin-text");
  const auto media = mediaWithInterlacedClip(folder, seconds);
  if (media.empty()) return state.SkipWithError("ffmpeg did not make the clip");
  const auto package = folder.path() / "Text.cg3";
  writeTextOnAirProject(package);
  struct Side {
    std::vector<double> cores, faults;
    standin::RunningPlayoutEngine::LostFrames lost;
  } plain, text;
  std::vector<double> loads;
  for (auto _ : state) {
    for (int round = 0; round < kChannelRounds; ++round) {
      for (Side* side : {&plain, &text}) {
        std::vector<std::string> arguments{"--display-mode", "1080i50"};
        if (side == &text) arguments.insert(arguments.end(), {"--graphics", package.string()});
        std::string error;
        auto node = testing_support::startStandInNode(VZ_STANDIN_PROGRAM, media, "Text Node", "text-node", 0,
                                                      arguments, {}, &error);
        if (!node) return state.SkipWithError(error.c_str());
        const pid_t pid = node->process->pid();
        const double cpuBefore = processCpuSeconds(pid), faultsBefore = processPageFaults(pid);
        if (!startPlaylist(*node)) return state.SkipWithError("the node did not take its playlist");
        const auto started = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        side->cores.push_back((processCpuSeconds(pid) - cpuBefore) / wall);
        side->faults.push_back((processPageFaults(pid) - faultsBefore) / wall);
        const auto logged = lostFramesLogged(node->process->standardError());
        side->lost.black += logged.black;
        side->lost.repeated += logged.repeated;
        side->lost.latePulls += logged.latePulls;
        loads.push_back(loadAverage());
      }
    }
  }
  state.counters["cores_without_text"] = median(plain.cores);
  state.counters["cores_with_text"] = median(text.cores);
  state.counters["text_cores"] = median(text.cores) - median(plain.cores);
  state.counters["faults_per_s_without_text"] = median(plain.faults);
  state.counters["faults_per_s_with_text"] = median(text.faults);
  state.counters["lost_black_with_text"] = static_cast<double>(text.lost.black);
  state.counters["lost_repeated_with_text"] = static_cast<double>(text.lost.repeated);
  state.counters["late_pulls_with_text"] = static_cast<double>(text.lost.latePulls);
  state.counters["lost_black_without_text"] = static_cast<double>(plain.lost.black);
  state.counters["late_pulls_without_text"] = static_cast<double>(plain.lost.latePulls);
  state.counters["load_median"] = median(loads);
}

BENCHMARK(BM_TextOnAir1080i50)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
