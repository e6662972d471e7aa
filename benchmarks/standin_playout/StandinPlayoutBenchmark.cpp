// The stand-in node's playout, measured as a channel runs it.
// - One channel: the CPU the node's engine (started as the node starts it,
//   with the node's heap settings, in this process) spends per second of
//   playout of an XDCAM-like 1080i50 clip (MPEG-2 4:2:2, 50 Mb/s,
//   interlaced), an H.264 1080i50 one and an H.264 1080p50 one, on the GPU
//   path (nothing drawn over the clip) and on the CPU path, against
//   `ffmpeg -re -i clip -vf format=uyvy422 -f rawvideo -y /dev/null` on the
//   same clips in the same run, the three taken in turn (targets: the GPU
//   path at most 1.0; the CPU path 0.9 for the XDCAM-like clip, 0.8 for
//   H.264). Each side's median of the runs, with what each path lost and its
//   thread switches per second of output against ffmpeg's (target for the
//   XDCAM-like clip: at most 1.5 times). Each engine is given a few seconds
//   black on air after its start before it plays: what its start leaves to
//   run in the background (the GPU path writes its output's targets once) is
//   its start's cost, given apart per path, not its playout's.
// - Idle, black on air: each path's engine with nothing to play.
// - N nodes at once, each a node-standin process playing 1080p50 or 1080i50
//   H.264 20 Mb/s through its engine: per node its CPU per second of playout
//   and what its output lost (black frames, repeated pictures, late pulls,
//   from the node's own log), so a lossy run never passes for a clean one.
//   More nodes than the processors this benchmark may run on are skipped,
//   so it runs on two cores as well as on eight. The length of the play is
//   VZ_STANDIN_PLAY_SECONDS (default 60).
// - Graphics coming on air: the plays of a node with a sample-like project
//   that lost a frame, against the same node without graphics (target: none).
// - The graphics' cost: a 1080i50 node playing with a sample-like project
//   (lower third, clock, ticker) against the same node without graphics,
//   taken in turn in one run (cores each, the difference, losses, load);
//   and a lower third against nothing drawn (target: at most 1.25 times).
// - A one-second Cross Fade every 10 s between two 1080i50 clips for 60 s:
//   what the output lost (target: nothing on four cores).
// - Clip after clip: four 1080i50 clips of 40 s, each cut to the next: cores
//   (and the kernel's share) and page faults per second of the whole play.
// - Text on air: a 1080i50 node with a 500-word text and a ticker across
//   the whole width, against the same node without graphics (cores, page
//   faults per second, losses, load).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
// Long enough for a start's background work beside a busy machine (the GPU
// path's targets take 0.2-0.3 s on a quiet one, up to 2.2 s at load 16-61).
constexpr auto kStartSettle = 3s;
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

// Thread switches, voluntary (a wait) and forced, of every thread there was: what each hop between threads costs.
double threadSwitches(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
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

// Of those, the kernel's: among others its faults and the zeroing of fresh pages.
double processSystemSeconds(pid_t pid) { return procStatSum(pid, 15, 15) / static_cast<double>(::sysconf(_SC_CLK_TCK)); }

// Minor and major page faults of process `pid` so far, from /proc.
double processPageFaults(pid_t pid) { return procStatSum(pid, 10, 12); }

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

// The processors this process may run on (taskset narrows them).
int usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The node program measured: this build's, or the one VZ_STANDIN_PROGRAM names (a build kept from before a
// change, to measure both on the same machine state in turn).
const char* standinProgram() {
  const char* program = std::getenv("VZ_STANDIN_PROGRAM");
  return program && *program ? program : VZ_STANDIN_PROGRAM;
}

int playSeconds() {
  const char* text = std::getenv("VZ_STANDIN_PLAY_SECONDS");
  const int seconds = text ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 60;
}

// ffmpeg decoding a clip to UYVY, in real time ("-re") or flat out: per second of the clip, its CPU, page
// faults and thread switches, one entry a run.
struct Ffmpeg {
  std::string name;
  std::string pace;
  std::vector<double> cores, faults, switches;

  void decode(const std::filesystem::path& clip, int clipSeconds) {
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    const double faultsBefore = pageFaults(RUSAGE_CHILDREN);
    const double switchesBefore = threadSwitches(RUSAGE_CHILDREN);
    testing_support::runCommand("ffmpeg -v error -nostdin " + pace + " -i " + shellQuoted(clip) +
                                " -vf format=uyvy422 -f rawvideo -y /dev/null");
    cores.push_back((cpuSeconds(RUSAGE_CHILDREN) - cpuBefore) / clipSeconds);
    faults.push_back((pageFaults(RUSAGE_CHILDREN) - faultsBefore) / clipSeconds);
    switches.push_back((threadSwitches(RUSAGE_CHILDREN) - switchesBefore) / clipSeconds);
  }

  void report(benchmark::State& state) const {
    state.counters[name + "_cpu_per_s"] = median(cores);
    state.counters[name + "_faults_per_s"] = median(faults);
    state.counters[name + "_switches_per_s"] = median(switches);
  }
};

// One channel on each path against ffmpeg's real-time decode to UYVY, for one
// clip at `rate` frames a second played in `displayMode`: the GPU path (the
// node's default: nothing drawn over the clip), the CPU path, then ffmpeg in
// real time and flat out, in turn in each round. Each path's engine runs only for its start and its play.
void channelAgainstFfmpeg(benchmark::State& state, const std::string& video, const std::string& rate,
                          const std::string& displayMode) {
  // As the node does at start: where large blocks come from decides what each packet's first write costs.
  platform::useFixedHeapThresholds();
  bench::TemporaryFolder folder("vz-standin-channel");
  const auto clip = makeClip(folder.path(), "clip.mov", video, rate, kChannelClipSeconds);
  if (clip.empty()) return state.SkipWithError("ffmpeg did not make the clip");
  struct Path {
    const char* name;
    bool cpuPath;
    std::vector<double> cores, faults, switches, startCpu;
    standin::RunningPlayoutEngine::LostFrames lost;
  };
  std::array<Path, 2> paths{Path{"gpu", false, {}, {}, {}, {}, {}}, Path{"cpu_path", true, {}, {}, {}, {}, {}}};
  Ffmpeg realTime{"ffmpeg", "-re", {}, {}, {}}, flatOut{"ffmpeg_flat_out", "", {}, {}, {}};
  std::vector<double> loads;
  for (auto _ : state) {
    for (int round = 0; round < kChannelRounds; ++round) {
      for (Path& path : paths) {
        testing_support::ScriptedEnginePlayout playout;
        standin::PlayoutEngineSettings settings;
        settings.bundle = VZ_STANDIN_BUNDLE;
        settings.displayModeName = displayMode;
        settings.cpuPath = path.cpuPath;
        const double startBefore = cpuSeconds(RUSAGE_SELF);
        if (const std::string error = playout.start(settings); !error.empty()) return state.SkipWithError(error.c_str());
        std::this_thread::sleep_for(kStartSettle);
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        path.startCpu.push_back(cpuBefore - startBefore);
        const double faultsBefore = pageFaults(RUSAGE_SELF);
        const double switchesBefore = threadSwitches(RUSAGE_SELF);
        const auto played = playout.play({clip}, false, kPlayLimit);
        if (!played.error.empty()) return state.SkipWithError(played.error.c_str());
        path.cores.push_back((cpuSeconds(RUSAGE_SELF) - cpuBefore) / played.seconds);
        path.faults.push_back((pageFaults(RUSAGE_SELF) - faultsBefore) / played.seconds);
        path.switches.push_back((threadSwitches(RUSAGE_SELF) - switchesBefore) / played.seconds);
        const auto lost = playout.engine()->lostFrames();
        path.lost.black += lost.black;
        path.lost.repeated += lost.repeated;
        path.lost.latePulls += lost.latePulls;
      }

      for (Ffmpeg* peer : {&realTime, &flatOut}) peer->decode(clip, kChannelClipSeconds);
      loads.push_back(loadAverage());
    }
  }
  for (const Ffmpeg* peer : {&realTime, &flatOut}) peer->report(state);
  for (const Path& path : paths) {
    const std::string name = path.name;
    state.counters[name + "_cpu_per_s"] = median(path.cores);
    state.counters[name + "_start_cpu_s"] = median(path.startCpu);
    state.counters[name + "_vs_ffmpeg"] = median(realTime.cores) > 0 ? median(path.cores) / median(realTime.cores) : 0;
    state.counters[name + "_vs_ffmpeg_flat_out"] =
        median(flatOut.cores) > 0 ? median(path.cores) / median(flatOut.cores) : 0;
    state.counters[name + "_faults_per_s"] = median(path.faults);
    state.counters[name + "_switches_per_s"] = median(path.switches);
    state.counters[name + "_switches_vs_ffmpeg"] =
        median(realTime.switches) > 0 ? median(path.switches) / median(realTime.switches) : 0;
    state.counters[name + "_switches_vs_ffmpeg_flat_out"] =
        median(flatOut.switches) > 0 ? median(path.switches) / median(flatOut.switches) : 0;
    state.counters[name + "_lost_black"] = static_cast<double>(path.lost.black);
    state.counters[name + "_lost_repeated"] = static_cast<double>(path.lost.repeated);
    state.counters[name + "_late_pulls"] = static_cast<double>(path.lost.latePulls);
  }
  state.counters["load_median"] = median(loads);
}

// Each path's engine started with nothing to play, black on air: its cores
// over VZ_STANDIN_PLAY_SECONDS (default 60), the two in turn.
void BM_IdleBlackOnAir(benchmark::State& state) {
  const int seconds = playSeconds();
  std::map<std::string, std::vector<double>> cores;
  for (auto _ : state) {
    for (int round = 0; round < kChannelRounds; ++round) {
      for (const bool cpuPath : {false, true}) {
        testing_support::ScriptedEnginePlayout playout;
        standin::PlayoutEngineSettings settings;
        settings.bundle = VZ_STANDIN_BUNDLE;
        settings.displayModeName = "1080i50";
        settings.cpuPath = cpuPath;
        if (const std::string error = playout.start(settings); !error.empty()) return state.SkipWithError(error.c_str());
        const double before = cpuSeconds(RUSAGE_SELF);
        const double wall = bench::secondsOf([&] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); });
        cores[cpuPath ? "cpu_path_cores" : "gpu_cores"].push_back((cpuSeconds(RUSAGE_SELF) - before) / wall);
      }
    }
  }
  for (const auto& [name, values] : cores) state.counters[name] = median(values);
  state.counters["load"] = loadAverage();
}

void BM_Channel1080i50XdcamLike(benchmark::State& state) { channelAgainstFfmpeg(state, kXdcamLike, "25", "1080i50"); }
void BM_Channel1080i50H264(benchmark::State& state) { channelAgainstFfmpeg(state, kH264Interlaced, "25", "1080i50"); }
void BM_Channel1080p50H264(benchmark::State& state) { channelAgainstFfmpeg(state, kH264Progressive, "50", "1080p50"); }

struct RunningNode {
  testing_support::StandInNode node;
  double cpuAtStart = 0;
};

// The node's last count of lost frames ("B black, R repeated (L of them late, W held back by the recording)"),
// by cause as the engine counts them (R less L and W repeated for want of a new picture, L late pulls, W the
// recording's); zeros without one.
standin::RunningPlayoutEngine::LostFrames lostFramesLogged(const std::string& log) {
  standin::RunningPlayoutEngine::LostFrames lost;
  const std::regex line(
      R"(output lost frames so far: (\d+) black, (\d+) repeated \((\d+) of them late, (\d+) held back by the recording\))");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    const std::uint64_t late = std::stoull((*it)[3]), heldBack = std::stoull((*it)[4]);
    lost = {std::stoull((*it)[1]), std::stoull((*it)[2]) - late - heldBack, late, heldBack};
  }
  return lost;
}

// Starts the node's playlist: `entries` clips taken in turn from the folder's, chained, each after the
// first coming in by `transition` (none: a cut), the last stopping at its end.
bool startPlaylist(const testing_support::StandInNode& node, int entries = 1, const std::string& transition = "") {
  testing_support::NodeLineClient client(static_cast<std::uint16_t>(node.port));
  if (!client.connected()) return false;
  const auto folders = client.query("fmmediafoldersuniqueids");
  if (!folders || !folders->isArray() || folders->array()->empty()) return false;
  const std::string folder = folders->array()->front().stringOr("");
  const auto items = client.query("fmmediaitemsuniqueids " + folder);
  if (!items || !items->isArray() || items->array()->empty()) return false;
  platform::Array clips;
  for (int entry = 0; entry < entries; ++entry) {
    platform::Dictionary attributes;
    attributes["Clip End Behaviour"] = platform::Value(entry + 1 == entries ? "Stop At End" : "Chain");
    if (entry > 0 && !transition.empty()) attributes["Transition"] = platform::Value(transition);
    const auto& item = (*items->array())[std::size_t(entry) % items->array()->size()];
    clips.push_back(platform::Value(platform::Dictionary{
        {"clipInfoPlaybackUniqueID", platform::Value("P" + std::to_string(entry + 1))},
        {"clipInfoMediaFolderUniqueID", platform::Value(folder)},
        {"clipInfoMediaItemUniqueID", platform::Value(item.stringOr(""))},
        {"clipInfoAttributes", platform::Value(std::move(attributes))},
    }));
  }
  const auto text = platform::writePropertyList(platform::Value(std::move(clips)));
  return text && client.command("pbinitialize") == "OK\r\n" && client.command("pladditems " + text.value()) == "OK\r\n" &&
         client.command("pbplayitem P1") == "OK\r\n";
}

// What one node process cost while it played: cores and page faults per second of the play, and what its
// output lost.
struct NodePlay {
  std::string error;
  double cores = 0;
  double kernelCores = 0;
  double faults = 0;
  standin::RunningPlayoutEngine::LostFrames lost;
};

// A node playing `media` with `arguments` for `seconds`, its playlist started by `start`.
NodePlay playNode(const std::filesystem::path& media, const std::vector<std::string>& arguments, int seconds,
                  const std::function<bool(const testing_support::StandInNode&)>& start) {
  NodePlay play;
  auto node = testing_support::startStandInNode(standinProgram(), media, "Measured Node", "measured-node", 0,
                                                arguments, {}, &play.error);
  if (!node) return play;
  const pid_t pid = node->process->pid();
  const double before = processCpuSeconds(pid), kernelBefore = processSystemSeconds(pid);
  const double faultsBefore = processPageFaults(pid);
  if (!start(*node)) {
    play.error = "the node did not take its playlist";
    return play;
  }
  const auto started = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  play.cores = (processCpuSeconds(pid) - before) / wall;
  play.kernelCores = (processSystemSeconds(pid) - kernelBefore) / wall;
  play.faults = (processPageFaults(pid) - faultsBefore) / wall;
  play.lost = lostFramesLogged(node->process->standardError());
  return play;
}

void addLost(standin::RunningPlayoutEngine::LostFrames& sum, const standin::RunningPlayoutEngine::LostFrames& more) {
  sum.black += more.black;
  sum.repeated += more.repeated;
  sum.latePulls += more.latePulls;
  sum.heldBack += more.heldBack;
}

// Two nodes' arguments played in turn, a round at a time, each playing the folder's one clip: per side its
// cores and page faults per second in each round and what it lost in all, with the machine's load after each play.
struct TwoSides {
  std::string error;
  std::array<std::vector<double>, 2> cores, faults;
  std::array<standin::RunningPlayoutEngine::LostFrames, 2> lost;
  std::vector<double> loads;
};

TwoSides playInTurn(const std::filesystem::path& media, int seconds,
                    const std::array<std::vector<std::string>, 2>& arguments) {
  TwoSides sides;
  for (int round = 0; round < kChannelRounds; ++round) {
    for (std::size_t side = 0; side < 2; ++side) {
      const NodePlay play = playNode(media, arguments[side], seconds, [](const auto& node) { return startPlaylist(node); });
      if (!play.error.empty()) {
        sides.error = play.error;
        return sides;
      }
      sides.cores[side].push_back(play.cores);
      sides.faults[side].push_back(play.faults);
      addLost(sides.lost[side], play.lost);
      sides.loads.push_back(loadAverage());
    }
  }
  return sides;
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
      auto node = testing_support::startStandInNode(standinProgram(), media, "Node " + std::to_string(n),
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

// Two 1080i50 H.264 clips of `seconds`, the second's hue turned, in a media folder of `folder`; none when
// ffmpeg did not make them.
std::filesystem::path mediaWithTwoClips(const bench::TemporaryFolder& folder, int seconds) {
  const auto media = folder.path() / "media";
  std::filesystem::create_directories(media);
  if (makeClip(media, "a.mov", kH264Interlaced, "25", seconds).empty() ||
      makeClip(media, "b.mov", kH264Interlaced + " -vf hue=h=120", "25", seconds).empty())
    return {};
  return media;
}

// A 1080i50 project package holding `items` (their XML).
void writeProject(const std::filesystem::path& package, const std::string& title, const std::string& items) {
  std::filesystem::create_directories(package);
  std::ofstream(package / "project.xml")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CGProject title=\"" << title << "\" collectAssets=\"false\" "
      << "width=\"1920\" height=\"1080\" framesPerSeconds=\"25.00\" interlaced=\"true\" uniqueID=\"" << title
      << "\" xsdVersion=\"2.5\"><pauseFrames/><items>" << items << "</items><smiles/><thumbnail/></CGProject>\n";
}

// A sample-like project: a lower third (a band and its text), a digital clock and a ticker, 1080i50.
void writeSampleProject(const std::filesystem::path& package) {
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
  writeProject(package, "Sample",
               "<shape shapeType=\"rectangle\">" + base("Band", 120, 160, 1000, 120) +
                   "<fill type=\"color\"><color red=\"20\" green=\"40\" blue=\"120\" alpha=\"220\"/></fill></shape>"
                   "<textField>" + base("Name", 150, 160, 940, 120) + text("Jane Doe, Correspondent") +
                   "</textField><digitalClock>" + base("Clock", 1560, 940, 300, 90) +
                   text("&lt;!DC:HH:mm:ss!&gt;") + "</digitalClock><ticker>" + base("Ticker", 0, 20, 1920, 90) +
                   text("Markets close higher    Weather: sunny spells later    Traffic is light on the ring road") +
                   "<speed>120</speed></ticker>");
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
  TwoSides sides;
  for (auto _ : state) {
    sides = playInTurn(media, seconds,
                       {std::vector<std::string>{"--display-mode", "1080i50"},
                        std::vector<std::string>{"--display-mode", "1080i50", "--graphics", package.string()}});
    if (!sides.error.empty()) return state.SkipWithError(sides.error.c_str());
  }
  const double without = median(sides.cores[0]), with = median(sides.cores[1]);
  state.counters["cores_without_graphics"] = without;
  state.counters["cores_with_graphics"] = with;
  state.counters["graphics_cores"] = with - without;
  state.counters["lost_black_with"] = static_cast<double>(sides.lost[1].black);
  state.counters["lost_repeated_with"] = static_cast<double>(sides.lost[1].repeated);
  state.counters["lost_black_without"] = static_cast<double>(sides.lost[0].black);
  state.counters["lost_repeated_without"] = static_cast<double>(sides.lost[0].repeated);
  state.counters["load_median"] = median(sides.loads);
  state.counters["cores_online"] = static_cast<double>(::sysconf(_SC_NPROCESSORS_ONLN));
}

// Graphics coming on air: a 1080i50 node started with the sample-like project, its playlist started at once,
// against the same node without graphics, in turn, each for a few seconds; the plays in which the output lost a
// frame, out of each side's (target: none with graphics, as without; run beside a busy process per core).
void BM_GraphicsComingOnAir1080i50(benchmark::State& state) {
  constexpr int kPlays = 10, kSeconds = 4;
  bench::TemporaryFolder folder("vz-standin-on-air");
  const auto media = mediaWithInterlacedClip(folder, kSeconds + 2);
  if (media.empty()) return state.SkipWithError("ffmpeg did not make the clip");
  const auto package = folder.path() / "Sample.cg3";
  writeSampleProject(package);
  const std::array<std::vector<std::string>, 2> arguments{
      std::vector<std::string>{"--display-mode", "1080i50"},
      std::vector<std::string>{"--display-mode", "1080i50", "--graphics", package.string()}};
  std::array<int, 2> losing{0, 0};
  std::array<standin::RunningPlayoutEngine::LostFrames, 2> lost;
  for (auto _ : state) {
    for (int play = 0; play < kPlays; ++play) {
      for (std::size_t side = 0; side < 2; ++side) {
        const NodePlay played = playNode(media, arguments[side], kSeconds, [](const auto& node) { return startPlaylist(node); });
        if (!played.error.empty()) return state.SkipWithError(played.error.c_str());
        if (played.lost.black || played.lost.repeated || played.lost.latePulls) ++losing[side];
        addLost(lost[side], played.lost);
      }
    }
  }
  state.counters["plays"] = kPlays;
  state.counters["plays_losing_without_graphics"] = losing[0];
  state.counters["plays_losing_with_graphics"] = losing[1];
  state.counters["lost_black_with_graphics"] = static_cast<double>(lost[1].black);
  state.counters["late_pulls_with_graphics"] = static_cast<double>(lost[1].latePulls);
  state.counters["lost_black_without_graphics"] = static_cast<double>(lost[0].black);
  state.counters["load"] = loadAverage();
}

// A package of one text item holding no text: nothing is drawn over the clip.
void writeEmptyProject(const std::filesystem::path& package) {
  writeProject(package, "Empty",
               "<textField><uniqueID>Empty</uniqueID><displayName>Empty</displayName><origin x=\"120\" y=\"160\"/>"
               "<size width=\"940\" height=\"120\"/><beginTime>0</beginTime><stayForever>true</stayForever>"
               "<fontName>DejaVu Sans Bold</fontName><fontSize>56</fontSize><text></text></textField>");
}

// A lower third: a band of 1000 x 120 and its text (5.8 % of a 1080 raster), still.
void writeLowerThirdProject(const std::filesystem::path& package) {
  writeProject(package, "LowerThird",
               "<shape shapeType=\"rectangle\"><uniqueID>Band</uniqueID><displayName>Band</displayName>"
               "<origin x=\"120\" y=\"160\"/><size width=\"1000\" height=\"120\"/><beginTime>0</beginTime>"
               "<stayForever>true</stayForever><fill type=\"color\"><color red=\"20\" green=\"40\" blue=\"120\" "
               "alpha=\"220\"/></fill></shape>"
               "<textField><uniqueID>Name</uniqueID><displayName>Name</displayName><origin x=\"150\" y=\"160\"/>"
               "<size width=\"940\" height=\"120\"/><beginTime>0</beginTime><stayForever>true</stayForever>"
               "<fontName>DejaVu Sans Bold</fontName><fontSize>56</fontSize>"
               "<fillColor red=\"255\" green=\"255\" blue=\"255\" alpha=\"255\"/><hTextAlign>left</hTextAlign>"
               "<vTextAlign>middle</vTextAlign><text>Jane Doe, Correspondent</text></textField>");
}

// One 1080i50 channel with a lower third on air against the same channel with nothing drawn (a package of
// one empty text item), each a node on its default path, taken in turn (target: at most 1.25 times).
void BM_LowerThirdCost1080i50(benchmark::State& state) {
  const int seconds = playSeconds();
  bench::TemporaryFolder folder("vz-standin-lower-third");
  const auto media = mediaWithInterlacedClip(folder, seconds);
  if (media.empty()) return state.SkipWithError("ffmpeg did not make the clip");
  const auto empty = folder.path() / "Empty.cg3", lowerThird = folder.path() / "LowerThird.cg3";
  writeEmptyProject(empty);
  writeLowerThirdProject(lowerThird);
  TwoSides sides;
  for (auto _ : state) {
    sides = playInTurn(media, seconds,
                       {std::vector<std::string>{"--display-mode", "1080i50", "--graphics", empty.string()},
                        std::vector<std::string>{"--display-mode", "1080i50", "--graphics", lowerThird.string()}});
    if (!sides.error.empty()) return state.SkipWithError(sides.error.c_str());
  }
  const double nothing = median(sides.cores[0]), drawn = median(sides.cores[1]);
  state.counters["cores_nothing_drawn"] = nothing;
  state.counters["cores_lower_third"] = drawn;
  state.counters["lower_third_vs_nothing"] = nothing > 0 ? drawn / nothing : 0;
  state.counters["lost_black_lower_third"] = static_cast<double>(sides.lost[1].black);
  state.counters["lost_repeated_lower_third"] = static_cast<double>(sides.lost[1].repeated);
  state.counters["lost_black_nothing"] = static_cast<double>(sides.lost[0].black);
  state.counters["load_median"] = median(sides.loads);
}

// A one-second Cross Fade every 10 s between two 1080i50 H.264 clips for 60 s, on the node's default path:
// what its output lost (target: nothing on four cores; run under taskset to give it four).
void BM_CrossFadeEvery10s1080i50(benchmark::State& state) {
  constexpr int kClipSeconds = 11, kEntries = 6;
  bench::TemporaryFolder folder("vz-standin-cross-fade");
  const auto media = mediaWithTwoClips(folder, kClipSeconds);
  if (media.empty()) return state.SkipWithError("ffmpeg did not make the clips");
  NodePlay play;
  for (auto _ : state) {
    play = playNode(media, {"--display-mode", "1080i50"}, kEntries * (kClipSeconds - 1),
                    [](const auto& node) { return startPlaylist(node, kEntries, "Cross Fade"); });
    if (!play.error.empty()) return state.SkipWithError(play.error.c_str());
  }
  state.counters["cores"] = play.cores;
  state.counters["processors"] = usableProcessors();
  state.counters["lost_black"] = static_cast<double>(play.lost.black);
  state.counters["lost_repeated"] = static_cast<double>(play.lost.repeated);
  state.counters["late_pulls"] = static_cast<double>(play.lost.latePulls);
  state.counters["load"] = loadAverage();
}

// A 1080i50 node playing a playlist of clips of 40 s, each cut to the next, on its default path: cores, the
// kernel's share of them, and page faults per second of the whole play (a huge page's fault counts one, the
// kernel's share shows its zeroing). Each clip's session fills a pool of pictures; from the third clip on,
// the pool can reuse the memory the clip before last gave back, if that was still kept after a clip's length.
void BM_ClipAfterClip1080i50(benchmark::State& state) {
  constexpr int kClipSeconds = 40, kEntries = 4;
  bench::TemporaryFolder folder("vz-standin-clip-after-clip");
  const auto media = mediaWithTwoClips(folder, kClipSeconds);
  if (media.empty()) return state.SkipWithError("ffmpeg did not make the clips");
  NodePlay play;
  for (auto _ : state) {
    play = playNode(media, {"--display-mode", "1080i50"}, kEntries * kClipSeconds,
                    [](const auto& node) { return startPlaylist(node, kEntries); });
    if (!play.error.empty()) return state.SkipWithError(play.error.c_str());
  }
  state.counters["cores"] = play.cores;
  state.counters["kernel_cores"] = play.kernelCores;
  state.counters["faults_per_s"] = play.faults;
  state.counters["lost_black"] = static_cast<double>(play.lost.black);
  state.counters["lost_repeated"] = static_cast<double>(play.lost.repeated);
  state.counters["late_pulls"] = static_cast<double>(play.lost.latePulls);
  state.counters["load"] = loadAverage();
}

BENCHMARK(BM_Channel1080i50XdcamLike)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Channel1080i50H264)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Channel1080p50H264)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GraphicsCost1080i50)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_GraphicsComingOnAir1080i50)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LowerThirdCost1080i50)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CrossFadeEvery10s1080i50)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ClipAfterClip1080i50)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IdleBlackOnAir)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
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

// One 1080i50 node with the text project on air against the same node without graphics, taken in turn in one run:
// cores and page faults per second of playout each, and what the output lost with the text on air.
void BM_TextOnAir1080i50(benchmark::State& state) {
  const int seconds = playSeconds();
  bench::TemporaryFolder folder("vz-standin-text");
  const auto media = mediaWithInterlacedClip(folder, seconds);
  if (media.empty()) return state.SkipWithError("ffmpeg did not make the clip");
  const auto package = folder.path() / "Text.cg3";
  writeTextOnAirProject(package);
  TwoSides sides;
  for (auto _ : state) {
    sides = playInTurn(media, seconds,
                       {std::vector<std::string>{"--display-mode", "1080i50"},
                        std::vector<std::string>{"--display-mode", "1080i50", "--graphics", package.string()}});
    if (!sides.error.empty()) return state.SkipWithError(sides.error.c_str());
  }
  const auto& [plainCores, textCores] = sides.cores;
  const auto& [plainFaults, textFaults] = sides.faults;
  const auto& [plainLost, textLost] = sides.lost;
  state.counters["cores_without_text"] = median(plainCores);
  state.counters["cores_with_text"] = median(textCores);
  state.counters["text_cores"] = median(textCores) - median(plainCores);
  state.counters["faults_per_s_without_text"] = median(plainFaults);
  state.counters["faults_per_s_with_text"] = median(textFaults);
  state.counters["lost_black_with_text"] = static_cast<double>(textLost.black);
  state.counters["lost_repeated_with_text"] = static_cast<double>(textLost.repeated);
  state.counters["late_pulls_with_text"] = static_cast<double>(textLost.latePulls);
  state.counters["lost_black_without_text"] = static_cast<double>(plainLost.black);
  state.counters["late_pulls_without_text"] = static_cast<double>(plainLost.latePulls);
  state.counters["load_median"] = median(sides.loads);
}

BENCHMARK(BM_TextOnAir1080i50)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
