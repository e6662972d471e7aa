#pragma once
// The command line of the node-standin program:
//   node-standin --listen ADDRESS:PORT --media FOLDER [--media FOLDER ...]
//                [--name NAME] [--password PASSWORD] [--uid ID] [--bonjour]
//                [--display-mode NAME] [--buffer-format 2vuy|BGRA|RGBA]
//                [--output FILE] [--paced] [--preview] [--cpu-path] [--graphics PACKAGE ...] [--no-engine]
//                [--web ADDRESS:PORT] [--web-allow-origin ORIGIN ...]
//                [--graphics-project PACKAGE ...]
// ADDRESS is numeric: IPv4 ("127.0.0.1"), or IPv6 in brackets ("[::1]");
// PORT 0 takes a free port. Each --media adds one media folder.
//
// Stateless parsing; reentrant.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace standin {

inline constexpr const char* kNodeOptionsErrorDomain = "NodeOptionsErrorDomain";
enum class NodeOptionsErrorCode { Invalid = 1 };

inline constexpr const char* kDefaultNodeName = "Stand-in Node";

struct NodeOptions {
  std::string listenAddress;  // without brackets
  std::uint16_t listenPort = 0;
  std::vector<std::filesystem::path> mediaFolders;
  std::string name = kDefaultNodeName;
  std::optional<std::string> password;
  std::optional<std::string> uniqueID;
  bool bonjour = false;
  bool help = false;
  // The engine's output; set only when asked for.
  std::optional<std::string> displayModeName;
  std::optional<std::string> bufferFormat;
  std::filesystem::path outputFile;  // empty: nothing is recorded
  std::optional<std::string> webAddress;  // the graphics web host's; none: not served
  std::uint16_t webPort = 0;
  std::vector<std::string> webAllowedOrigins;  // pages that may call the REST routes
  std::vector<std::filesystem::path> graphicsProjects;
  bool preview = false;
  // The output pulls each frame once the one before is written (for tests: none late or left out).
  bool paced = false;
  bool noEngine = false;  // plays on the clock, as a node without video
  bool cpuPath = false;   // the engine's CPU path even where a GPU device can be made
  // Graphics project packages shown over the video; the GPU path draws them.
  std::vector<std::filesystem::path> graphicsPackages;

  // Whether graphics are asked for: the output then draws them.
  bool asksForGraphics() const { return !graphicsPackages.empty() || !graphicsProjects.empty() || webAddress; }
  // Whether an option that only the engine serves was given.
  bool asksForEngineOutput() const {
    return displayModeName || bufferFormat || !outputFile.empty() || preview || paced || cpuPath ||
           !graphicsPackages.empty();
  }
};

platform::Result<NodeOptions> parseNodeOptions(const std::vector<std::string>& arguments);

// The usage text for --help and errors.
std::string nodeOptionsUsage();

}  // namespace standin
