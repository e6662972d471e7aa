/*
 * Tests how the node's command line is turned into options, without starting a node or touching
 * the paths named. Each case hands parseNodeOptions the arguments as a vector and gets back a
 * result that holds either the options or an error. The first test checks the fields and the
 * questions derived from them, such as whether an engine output is asked for; the second checks
 * that faulty lines are refused. An option that is accepted alone may be refused beside another,
 * so the two tests are best read together.
 */
#include <gtest/gtest.h>

#include "node-standin/server/NodeOptions.h"

namespace standin {
namespace {

TEST(NodeOptionsTest, ReadsTheCommandLine) {
  // The brackets keep the colons of the IPv6 address apart from the one before the port: "[::1]:0"
  // gives the address "::1" and port 0. The fields hold the address without its brackets.
  const platform::Result<NodeOptions> options =
      parseNodeOptions({"--listen", "[::1]:0", "--media", "/srv/a", "--media", "/srv/b", "--name", "Studio A",
                        "--password", "pw", "--uid", "ID-1", "--bonjour"});
  ASSERT_TRUE(options.ok()) << options.error().describe();
  EXPECT_EQ(options->listenAddress, "::1");
  // Port 0 is a valid choice and not a missing one; binding to it lets the system pick a free
  // port.
  EXPECT_EQ(options->listenPort, 0);
  // A repeated --media adds a folder, and the order of the command line is kept.
  EXPECT_EQ(options->mediaFolders, (std::vector<std::filesystem::path>{"/srv/a", "/srv/b"}));
  EXPECT_EQ(options->name, "Studio A");
  EXPECT_EQ(options->password, std::optional<std::string>("pw"));
  EXPECT_EQ(options->uniqueID, std::optional<std::string>("ID-1"));
  EXPECT_TRUE(options->bonjour);

  // "-Key value" pairs are defaults of the run, left to the user defaults.
  const platform::Result<NodeOptions> withDefaults = parseNodeOptions(
      {"--media", "m", "-ZiraSources", "<array><dict/></array>", "--listen", "127.0.0.1:0", "-offset", "-3"});
  // "-offset" takes "-3" as its value although that starts with a dash too. Such pairs may stand
  // between the node's own options: --listen is still read after the first pair, and the XML text
  // does not end up among the media folders.
  ASSERT_TRUE(withDefaults.ok()) << withDefaults.error().describe();
  EXPECT_EQ(withDefaults->mediaFolders, (std::vector<std::filesystem::path>{"m"}));

  // The smallest line accepted: one address and one media folder. Its result also serves further
  // down as the one with nothing optional set.
  const platform::Result<NodeOptions> plain = parseNodeOptions({"--media", "m", "--listen", "127.0.0.1:7000"});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->listenAddress, "127.0.0.1");
  EXPECT_EQ(plain->listenPort, 7000);
  // Without --name the node has the default name, whereas an absent password stays an empty
  // optional and so can be told from a given one.
  EXPECT_EQ(plain->name, kDefaultNodeName);
  EXPECT_FALSE(plain->password.has_value());
  EXPECT_FALSE(plain->bonjour);
  EXPECT_FALSE(plain->asksForEngineOutput());
  // Not asking for an engine output is not the same as --no-engine: here both are false.
  EXPECT_FALSE(plain->noEngine);

  const platform::Result<NodeOptions> output =
      parseNodeOptions({"--listen", "127.0.0.1:0", "--media", "m", "--display-mode", "PAL", "--buffer-format", "BGRA",
                        "--output", "/tmp/out.mkv", "--preview", "--paced"});
  ASSERT_TRUE(output.ok()) << output.error().describe();
  // The display mode and buffer format are kept as the text given, and are empty optionals when
  // not given.
  EXPECT_EQ(output->displayModeName, std::optional<std::string>("PAL"));
  EXPECT_EQ(output->bufferFormat, std::optional<std::string>("BGRA"));
  EXPECT_EQ(output->outputFile, std::filesystem::path("/tmp/out.mkv"));
  EXPECT_TRUE(output->preview);
  EXPECT_TRUE(output->paced);
  // Several output options are given together here; --cpu-path and --graphics are each tried alone
  // below.
  EXPECT_TRUE(output->asksForEngineOutput());

  const platform::Result<NodeOptions> cpuPath =
      parseNodeOptions({"--listen", "127.0.0.1:0", "--media", "m", "--cpu-path"});
  ASSERT_TRUE(cpuPath.ok()) << cpuPath.error().describe();
  EXPECT_TRUE(cpuPath->cpuPath);
  // --cpu-path alone is enough to ask for an engine output.
  EXPECT_TRUE(cpuPath->asksForEngineOutput());
  // The output options given earlier do not switch the CPU path on by themselves.
  EXPECT_FALSE(output->cpuPath);

  // 'v210' is made on the GPU path only.
  const platform::Result<NodeOptions> tenBit =
      parseNodeOptions({"--listen", "127.0.0.1:0", "--media", "m", "--buffer-format", "v210"});
  // Accepted because --cpu-path is absent; the second test has the same format refused beside it.
  ASSERT_TRUE(tenBit.ok()) << tenBit.error().describe();
  EXPECT_EQ(tenBit->bufferFormat, std::optional<std::string>("v210"));

  // Graphics packages, in the order given, need the engine.
  const platform::Result<NodeOptions> graphics = parseNodeOptions(
      {"--listen", "127.0.0.1:0", "--media", "m", "--graphics", "first.cg3", "--graphics", "second.cg3"});
  ASSERT_TRUE(graphics.ok()) << graphics.error().describe();
  // The order is compared as well as the names, so collecting the packages in a sorted container
  // would fail here.
  EXPECT_EQ(graphics->graphicsPackages, (std::vector<std::filesystem::path>{"first.cg3", "second.cg3"}));
  EXPECT_TRUE(graphics->asksForEngineOutput());
  // --web splits its value as --listen does: "[::1]:8080" gives "::1" and 8080. The projects and
  // allowed origins may each be repeated and keep their order. The origins are accepted here
  // because --web is on the same line.
  const platform::Result<NodeOptions> web = parseNodeOptions({"--listen", "127.0.0.1:0", "--media", "m", "--web",
                                                              "[::1]:8080", "--graphics-project", "/p/a.cg3",
                                                              "--graphics-project", "/p/b.cg3", "--web-allow-origin",
                                                              "http://127.0.0.1:8000", "--web-allow-origin",
                                                              "https://studio.example"});
  ASSERT_TRUE(web.ok()) << web.error().describe();
  EXPECT_EQ(web->webAllowedOrigins, (std::vector<std::string>{"http://127.0.0.1:8000", "https://studio.example"}));
  EXPECT_EQ(web->webAddress, std::optional<std::string>("::1"));
  EXPECT_EQ(web->webPort, 8080);
  EXPECT_EQ(web->graphicsProjects, (std::vector<std::filesystem::path>{"/p/a.cg3", "/p/b.cg3"}));
  // An empty address is how a line without --web is recognised.
  EXPECT_FALSE(plain->webAddress.has_value());
  // The packages that play by themselves and the controller's projects go together.
  const platform::Result<NodeOptions> both = parseNodeOptions({"--listen", "127.0.0.1:0", "--media", "m", "--graphics",
                                                               "p.cg3", "--graphics-project", "q.cg3", "--web",
                                                               "127.0.0.1:0"});
  ASSERT_TRUE(both.ok()) << both.error().describe();
  // True with both kinds of graphics option given, and false for the smallest line, which has
  // neither.
  EXPECT_TRUE(both->asksForGraphics());
  EXPECT_FALSE(plain->asksForGraphics());
}

// Beyond single malformed values this covers options that exclude or need one another: --no-engine
// beside anything that needs the engine, --cpu-path beside graphics, the web routes or 10-bit
// output, and an allowed origin without --web.
TEST(NodeOptionsTest, RefusesIncompleteOrMalformedCommandLines) {
  // Each row should have one fault and be valid otherwise, or it would be refused for another
  // reason than the one meant. The first two lack a required option. Of the addresses, one has no
  // port, 70000 is above the highest port 65535, "::1:0" has no brackets and "[::1:0" never closes
  // its own. An unknown option with two dashes, such as --verbose, is refused outright, while one
  // with a single dash is refused only when its value is missing, as for "-ZiraSources" at the end
  // of its line.
  const std::vector<std::vector<std::string>> refused = {
      {"--media", "m"},
      {"--listen", "127.0.0.1:0"},
      {"--listen", "127.0.0.1", "--media", "m"},
      {"--listen", "127.0.0.1:70000", "--media", "m"},
      {"--listen", "::1:0", "--media", "m"},
      {"--listen", "[::1:0", "--media", "m"},
      {"--listen", "127.0.0.1:0", "--media"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--uid", "two words"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--name", "line\nend"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--verbose"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--buffer-format", "v216"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--output", ""},
      {"--listen", "127.0.0.1:0", "--media", "m", "--no-engine", "--output", "out.mkv"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--no-engine", "--preview"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--no-engine", "--paced"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--no-engine", "--graphics", "p.cg3"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--no-engine", "--cpu-path"},
      // The CPU path draws nothing and makes no 10-bit pictures.
      {"--listen", "127.0.0.1:0", "--media", "m", "--cpu-path", "--graphics", "p.cg3"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--cpu-path", "--web", "127.0.0.1:0"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--cpu-path", "--buffer-format", "v210"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--graphics", ""},
      {"--listen", "127.0.0.1:0", "--media", "m", "-ZiraSources"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--web", "127.0.0.1"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--web"},
      // An origin is scheme://host[:port], never "*" or a page's address, and only with the web routes.
      {"--listen", "127.0.0.1:0", "--media", "m", "--web-allow-origin", "http://127.0.0.1:8000"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--web", "127.0.0.1:0", "--web-allow-origin", "*"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--web", "127.0.0.1:0", "--web-allow-origin", "http://a/page"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--web", "127.0.0.1:0", "--web-allow-origin", "file://"},
      {"--listen", "127.0.0.1:0", "--media", "m", "--web", "127.0.0.1:0", "--web-allow-origin", "127.0.0.1:8000"},
  };
  for (const std::vector<std::string>& arguments : refused) {
    const platform::Result<NodeOptions> options = parseNodeOptions(arguments);
    // A row wrongly accepted is printed in full, and the loop goes on to the remaining rows.
    EXPECT_FALSE(options.ok()) << ::testing::PrintToString(arguments);
  }
}

}  // namespace
}  // namespace standin
