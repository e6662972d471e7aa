// cg-script [--bundle NAME] COMMAND [PROJECT-ID]: sends one command line to
// the graphics scripting channel of the program whose bundle is NAME (the
// stand-in node's by default) and prints the answer. Exit 0 for "OK" and a
// list, 1 for "DISABLED", an error or a channel that cannot be reached, 2 for
// a wrong command line.

#include <iostream>
#include <string>
#include <vector>

#include "graphics/projects/scripting/GraphicsScriptingChannel.h"
#include "graphics/projects/scripting/GraphicsScriptingClient.h"

namespace {

constexpr const char* kDefaultBundleName = "Stand-in Node";

int usage() {
  std::cerr << "usage: cg-script [--bundle NAME] play|pause|stop|close|cc-on|cc-off|new-item PROJECT-ID\n"
               "       cg-script [--bundle NAME] list\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string bundleName = kDefaultBundleName;
  if (arguments.size() >= 2 && arguments[0] == "--bundle") {
    bundleName = arguments[1];
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  if (arguments.empty() || arguments.size() > 2) return usage();
  const std::string line = arguments.size() == 1 ? arguments[0] : arguments[0] + " " + arguments[1];

  const auto path = graphics::projects::graphicsScriptingSocketPath(bundleName);
  if (!path) {
    std::cerr << "cg-script: no runtime folder (XDG_RUNTIME_DIR) or no usable bundle name\n";
    return 1;
  }
  const platform::Result<std::string> answer = graphics::projects::sendScriptingCommand(*path, line);
  if (!answer) {
    std::cerr << "cg-script: " << answer.error().localizedDescription << '\n';
    return 1;
  }
  std::cout << answer.value() << '\n';
  const bool listed = line == "list";
  return listed || answer.value() == "OK" ? 0 : 1;
}
