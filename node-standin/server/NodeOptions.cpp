/*
 * Turns the program's arguments into a NodeOptions, or into an error whose text can be shown to
 * the user. One pass over the arguments sets flags and stores values, checking each value's form
 * as it is met with the helpers above the parser. Rules that involve more than one option wait
 * until the pass is over, so the order of options on the command line does not matter to them. The
 * first problem found ends the parse, and the partly filled options are dropped with it.
 */
#include "node-standin/server/NodeOptions.h"

#include "foundation/text/TextEncoding.h"
#include "node-standin/server/CommandLine.h"

namespace standin {
namespace {

// The plain Error returned here converts to both Status and Result, so the address helper and the
// main parser can share it.
platform::Error invalid(std::string description) {
  return platform::Error(kNodeOptionsErrorDomain, NodeOptionsErrorCode::Invalid, std::move(description));
}

// "127.0.0.1:5000", "[::1]:0", for `option` (--listen or --web).
platform::Status parseAddress(const std::string& option, const std::string& text, std::string& address,
                              std::uint16_t& portOut) {
  // The last colon separates the port, since an IPv6 address holds colons of its own: "[::1]:0"
  // splits into "[::1]" and "0". A colon in first place means the address is empty, as in ":5000",
  // and is refused.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return invalid(option + " wants ADDRESS:PORT, not '" + text + "'");
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    // Three characters is the least that leaves something between the brackets, so "[]:80" is
    // refused. For "[::1]" the substr below takes 3 characters from index 1 and gives "::1".
    if (host.size() < 3 || host.back() != ']') return invalid(option + ": unbalanced brackets in '" + text + "'");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    // Without brackets the split is ambiguous: "::1:5000" would give the host "::1", which still
    // holds a colon and ends here.
    return invalid(option + ": put an IPv6 address in brackets, as [::1]:PORT");
  }
  const std::optional<std::uint64_t> port = parseUnsigned(std::string_view(text).substr(colon + 1));
  // The port is parsed into 64 bits and compared before it is narrowed; a cast first would turn
  // 65536 into 0, which means a free port. The outputs are written only after this last check, so
  // a failed parse leaves them as they were.
  if (!port || *port > 65535) return invalid(option + ": '" + text.substr(colon + 1) + "' is not a port");
  address = std::move(host);
  portOut = static_cast<std::uint16_t>(*port);
  return platform::Status::success();
}

// Emptiness is tested first because front() and back() below need at least one character. With
// `oneWord` a blank anywhere fails; otherwise only blanks at the ends do, so "Studio A" passes as
// a name but not as an ID.
bool isProtocolText(const std::string& value, bool oneWord) {
  if (value.empty() || value.find_first_of("\r\n") != std::string::npos) return false;
  if (!foundation::isValidUTF8(value)) return false;
  if (oneWord) return value.find_first_of(" \t") == std::string::npos;
  return value.front() != ' ' && value.front() != '\t' && value.back() != ' ' && value.back() != '\t';
}

// "http://host[:port]" or "https://…": what a browser sends as a page's Origin.
bool isWebOrigin(const std::string& value) {
  const std::size_t scheme = value.find("://");
  if (scheme == std::string::npos) return false;
  const std::string_view name = std::string_view(value).substr(0, scheme);
  const std::string_view host = std::string_view(value).substr(scheme + 3);
  if (name != "http" && name != "https") return false;
  return !host.empty() && host.find_first_of("/?#*@ \t\r\n") == std::string_view::npos &&
         foundation::isValidUTF8(value);
}

}  // namespace

platform::Result<NodeOptions> parseNodeOptions(const std::vector<std::string>& arguments) {
  NodeOptions options;
  bool listenGiven = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      // Returns before the checks for required options, so --help works alone. Arguments before it
      // have already been checked, and a bad one there is reported instead.
      options.help = true;
      return options;
    }
    if (argument == "--bonjour" || argument == "--preview" || argument == "--paced" || argument == "--no-engine" ||
        argument == "--cpu-path") {
      (argument == "--bonjour"    ? options.bonjour
       : argument == "--preview"  ? options.preview
       : argument == "--paced"    ? options.paced
       : argument == "--cpu-path" ? options.cpuPath
                                  : options.noEngine) = true;
      continue;
    }
    // "-Key value" is a default for this run (the argument domain), as the application takes it.
    if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-') {
      if (i + 1 >= arguments.size()) return invalid(argument + " wants a value");
      ++i;
      continue;
    }
    // An option that takes a value must be named here and also have a branch below. Named here
    // only, it would reach the last else and its value would become the unique ID.
    if (argument != "--listen" && argument != "--media" && argument != "--name" && argument != "--password" &&
        argument != "--uid" && argument != "--display-mode" && argument != "--buffer-format" &&
        argument != "--output" && argument != "--graphics" &&
        argument != "--web" && argument != "--web-allow-origin" && argument != "--graphics-project") {
      return invalid("unknown option '" + argument + "'");
    }
    if (i + 1 >= arguments.size()) return invalid(argument + " wants a value");
    // Takes the next argument even when it starts with dashes: "--name --paced" names the node
    // "--paced". Options kept in a list add up when repeated; for the others the last value wins.
    const std::string& value = arguments[++i];
    if (argument == "--listen") {
      if (platform::Status parsed = parseAddress(argument, value, options.listenAddress, options.listenPort); !parsed) {
        return parsed.error();
      }
      listenGiven = true;
    } else if (argument == "--web") {
      // The optional must hold a string before parseAddress can write through the reference to it.
      options.webAddress.emplace();
      if (platform::Status parsed = parseAddress(argument, value, *options.webAddress, options.webPort); !parsed) {
        return parsed.error();
      }
    } else if (argument == "--web-allow-origin") {
      // A page's origin is scheme://host[:port], without a path; "*" would open the routes to every page.
      if (!isWebOrigin(value)) return invalid("--web-allow-origin wants an origin such as http://127.0.0.1:8000");
      options.webAllowedOrigins.push_back(value);
    } else if (argument == "--graphics-project") {
      options.graphicsProjects.emplace_back(value);
    } else if (argument == "--media") {
      options.mediaFolders.emplace_back(value);
    } else if (argument == "--graphics") {
      if (value.empty()) return invalid("--graphics wants a project package");
      options.graphicsPackages.emplace_back(value);
    } else if (argument == "--output") {
      if (value.empty()) return invalid("--output wants a file");
      options.outputFile = value;
    } else if (argument == "--display-mode") {
      // Only emptiness is checked here; the name is stored as given.
      if (value.empty()) return invalid("--display-mode wants a mode name, as 1080p25");
      options.displayModeName = value;
    } else if (argument == "--buffer-format") {
      if (value != "2vuy" && value != "BGRA" && value != "RGBA" && value != "v210") {
        return invalid("--buffer-format is 2vuy, v210, BGRA or RGBA, not '" + value + "'");
      }
      options.bufferFormat = value;
    } else if (!isProtocolText(value, argument == "--uid")) {
      // Names and passwords travel as (the end of) a protocol line, IDs as one word.
      return invalid(argument + (argument == "--uid" ? " wants one word" : " wants text without line ends or "
                                                                           "surrounding blanks"));
    } else if (argument == "--name") {
      options.name = value;
    } else if (argument == "--password") {
      options.password = value;
    } else {
      options.uniqueID = value;
    }
  }
  // A flag records that the option was given, since port 0 is a valid request and cannot stand for
  // a missing one.
  if (!listenGiven) return invalid("--listen ADDRESS:PORT is required");
  if (options.mediaFolders.empty()) return invalid("at least one --media FOLDER is required");
  if (!options.webAllowedOrigins.empty() && !options.webAddress) return invalid("--web-allow-origin needs --web");
  // Opened graphics projects and --web are not among what asksForEngineOutput() counts, so both
  // are accepted together with --no-engine.
  if (options.noEngine && options.asksForEngineOutput()) {
    return invalid("--no-engine plays no video: --display-mode, --buffer-format, --output, --paced, --preview, "
                   "--cpu-path and --graphics need the engine");
  }
  // asksForGraphics() counts --web even when no project is given, so --cpu-path with --web alone
  // is refused. Other buffer formats pass.
  if (options.cpuPath && (options.asksForGraphics() || options.bufferFormat == "v210"))
    return invalid("--cpu-path draws no graphics and makes no v210: --graphics, --graphics-project, --web and "
                   "--buffer-format v210 need the GPU path");
  return options;
}

// The defaults in this text are written by hand: a change to kDefaultNodeName must be made here as
// well.
std::string nodeOptionsUsage() {
  return "usage: node-standin --listen ADDRESS:PORT --media FOLDER [--media FOLDER ...]\n"
         "                    [--name NAME] [--password PASSWORD] [--uid ID] [--bonjour]\n"
         "                    [--display-mode NAME] [--buffer-format 2vuy|v210|BGRA|RGBA] [--output FILE]\n"
         "                    [--paced] [--preview] [--cpu-path] [--graphics PACKAGE ...] [--no-engine]\n"
         "                    [--web ADDRESS:PORT] [--web-allow-origin ORIGIN ...] [--graphics-project PACKAGE ...]\n"
         "  --listen    numeric address and port to listen on; port 0 takes a free one\n"
         "  --media     a folder whose files the node offers as media (repeatable)\n"
         "  --name      node name (default \"Stand-in Node\")\n"
         "  --password  password clients must give to control the node (default: none)\n"
         "  --uid       node unique ID (default: derived from name and media folders)\n"
         "  --bonjour   announce the node as _ruzizevuzazo._tcp. through the mDNS daemon\n"
         "  --display-mode   the output's display mode: PAL, PALAnamorphic (PAL shown 16:9), NTSC, 720p50,\n"
         "                   1080i50, 1080p25, 1080p2997, 1080p50, 1080i5994, 720p5994, 1080p5994, 1080p2398,\n"
         "                   2160p25 (default 1080p25)\n"
         "  --buffer-format  the output's pixel format (default 2vuy; v210 needs the GPU path)\n"
         "  --cpu-path  the output's frames are the clips' own pictures, never drawn on the GPU (which is\n"
         "              otherwise used wherever a device can be made): no graphics, no v210, transitions cut\n"
         "  --graphics  a graphics project package shown over the video from the first PLAYING, the first\n"
         "              given on top, over the opened projects (repeatable)\n"
         "  --output    record what the output plays into FILE (Matroska)\n"
         "  --paced     the output takes each frame once the one before is written, on the clock when it can:\n"
         "              no frame is late or left out however busy the machine (for tests)\n"
         "  --preview   show the output in a window\n"
         "  --no-engine play nothing: the transport follows the clock\n"
         "  --web       serve the graphics projects over REST and WebSocket on ADDRESS:PORT\n"
         "  --web-allow-origin  let browser pages from ORIGIN (as http://127.0.0.1:8000) call the REST\n"
         "                      routes (repeatable)\n"
         "  --graphics-project  open a graphics project package at start (repeatable); with the engine\n"
         "                      its projects are drawn over the video on the GPU path, as with --web\n";
}

}  // namespace standin
