#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node-standin/server/LineFramer.h"

namespace standin {
namespace {

constexpr const char* kClipXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>k</key>\n"
    "\t<string>v</string>\n</dict>\n</plist>\n";

// Lines of "pladditems" may take `longLimit` bytes, others `limit`.
LineFramer::Limits limits(std::size_t limit, std::size_t longLimit = 0) {
  return {limit, longLimit, [](std::string_view word) { return word == "pladditems"; }};
}

// Feeds the chunks in turn and collects every line handed out, and each refusal.
std::vector<std::string> linesOf(const std::vector<std::string>& chunks, LineFramer::Limits limits) {
  LineFramer framer(std::move(limits));
  std::vector<std::string> lines;
  for (const std::string& chunk : chunks) {
    framer.append(chunk);
    for (LineFramer::Next next = framer.next(); next.outcome != LineFramer::Outcome::NeedMore; next = framer.next()) {
      if (next.outcome == LineFramer::Outcome::TooLong) {
        lines.push_back("<too long>");
        return lines;
      }
      lines.push_back(next.outcome == LineFramer::Outcome::Refused ? "<refused>" : std::string(next.line));
    }
  }
  return lines;
}

// Every line an ordinary one.
std::vector<std::string> linesOf(const std::vector<std::string>& chunks, std::size_t limit = 1024) {
  return linesOf(chunks, LineFramer::Limits{limit});
}

TEST(LineFramerTest, CutsLinesAtEachAcceptedEnding) {
  const std::string xml = kClipXml;
  const std::string xmlLine = "pladditem " + xml.substr(0, xml.size() - 1);  // trimmed as handed out
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } cases[] = {
      {"LF CR", {"pbstatus\n\rversion\n\r"}, {"pbstatus", "version"}},
      {"lone LF and CR LF", {"pbstatus\nversion\r\nnodename\n"}, {"pbstatus", "version", "nodename"}},
      {"ending split across reads", {"pbst", "atus\n", "\rversion\n\r"}, {"pbstatus", "version"}},
      {"blank lines skipped", {"\n\r\r\n  \n\rpbstatus\n\r"}, {"pbstatus"}},
      {"blanks in a line kept", {"unlock  pass word \n\r"}, {"unlock  pass word "}},
      {"unfinished line waits", {"pbstatus\n\rversi"}, {"pbstatus"}},
      {"XML keeps its own line feeds", {"pladditem " + xml + "\n\rpbstatus\n\r"}, {xmlLine, "pbstatus"}},
      {"XML in small pieces",
       {"pladditem <?xm", "l version=\"1.0\"?>\n", "<plist version=\"1.0\">\n<dict>\n", "</dict>\n</pl", "ist>\n",
        "\n\r"},
       {"pladditem <?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n</dict>\n</plist>"}},
      {"LF CR ends even inside XML",
       {"pladditem <?xml broken\n\rpbstatus\n\r"},
       {"pladditem <?xml broken", "pbstatus"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linesOf(c.chunks), c.lines);
  }
}

TEST(LineFramerTest, RefusesALineBeyondTheLimitWithOrWithoutItsEnd) {
  EXPECT_EQ(linesOf({"ok\n\r", std::string(40, 'x')}, 32), (std::vector<std::string>{"ok", "<too long>"}));
  EXPECT_EQ(linesOf({std::string(40, 'x') + "\n\r"}, 32), std::vector<std::string>{"<too long>"});
  // An open XML text that never closes cannot be held forever either.
  EXPECT_EQ(linesOf({"pladditems <?xml\n", std::string(20, 'a') + "\n", std::string(20, 'a') + "\n"}, 32),
            std::vector<std::string>{"<too long>"});
  EXPECT_EQ(linesOf({std::string(32, 'x') + "\n\r"}, 32), std::vector<std::string>{std::string(32, 'x')});
}

// A command that carries a playlist may take a longer line; past that limit
// it is refused, the rest of it dropped as it comes, and the lines after it
// come out. Other lines keep their limit.
TEST(LineFramerTest, PlaylistLinesTakeTheirOwnLimitAndARefusedOneIsDroppedToItsEnd) {
  const std::string list = "<?xml?>\n<plist>\n" + std::string(60, 'a') + "\n</plist>\n";
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } cases[] = {
      {"a playlist past the ordinary limit", {"pladditems " + list + "\n\rversion\n\r"},
       {"pladditems " + list.substr(0, list.size() - 1), "version"}},
      {"its word split across reads", {"\r\npladd", "items " + list, "\n\r"},
       {"pladditems " + list.substr(0, list.size() - 1)}},
      {"another word keeps the ordinary limit", {"pladditem " + list + "\n\r"}, {"<too long>"}},
      {"past its own limit, in pieces",
       {"pladditems <?xml?>\n<plist>\n", std::string(300, 'b') + "\n", std::string(300, 'b') + "</pl",
        "ist>\n", "\n\rversion\n\r"},
       {"<refused>", "version"}},
      {"past its own limit, a lone LF inside", {"pladditems " + std::string(300, 'c') + "\n\rnodename\n\r"},
       {"<refused>", "nodename"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linesOf(c.chunks, limits(32, 256)), c.lines);
  }
}

// A line past a mebibyte leaves in the buffer's own block: it comes out
// whole, and so do the lines before and after it in the same reads.
TEST(LineFramerTest, ALineHandedOverInItsBlockKeepsTheLinesAroundIt) {
  const std::string piece(512 * 1024, 'e');
  const std::string list = "<?xml?>\n<plist>\n" + piece + piece + piece + "\n</plist>";
  const std::vector<std::string> chunks{"version\n\rpladditems <?xml?>\n<plist>\n", piece, piece,
                                        piece + "\n</plist>\n\n\rnodename\n\rpbst", "atus\n\r"};
  EXPECT_EQ(linesOf(chunks, limits(32, 4 * 1024 * 1024)),
            (std::vector<std::string>{"version", "pladditems " + list, "nodename", "pbstatus"}));
}

// A refused line holds no more than a few bytes however long it goes on.
TEST(LineFramerTest, ARefusedLineIsNotKept) {
  LineFramer framer(limits(32, 256));
  framer.append("pladditems <?xml?>\n<plist>\n");
  EXPECT_EQ(framer.next().outcome, LineFramer::Outcome::NeedMore);
  const std::string chunk(64 * 1024, 'd');
  framer.append(chunk);
  EXPECT_EQ(framer.next().outcome, LineFramer::Outcome::Refused);
  for (int i = 0; i < 16; ++i) {
    framer.append(chunk + "\n");
    EXPECT_EQ(framer.next().outcome, LineFramer::Outcome::NeedMore);
    EXPECT_LT(framer.pendingBytes(), 16u);
  }
  framer.append("</plist>\n\n\rversion\n\r");
  const LineFramer::Next next = framer.next();
  EXPECT_EQ(next.outcome, LineFramer::Outcome::Line);
  EXPECT_EQ(next.line, "version");
}

// A long line's limit is known as soon as its word is here, before it is
// cut. Refused by the caller within that limit, waiting whole or still
// coming, its bytes go at once, it comes out refused, and the lines after it
// follow.
TEST(LineFramerTest, ALongLineRefusedWithinItsLimitGoesAtOnceAndTheLinesAfterItFollow) {
  const std::string list = "<?xml?>\n<plist>\n" + std::string(200, 'a') + "\n</plist>\n";
  const std::string playlist = "pladditems " + list.substr(0, list.size() - 1);  // as handed out
  const struct {
    const char* name;
    std::string sent;
    std::string rest;
    std::string before;  // the line before it
  } cases[] = {
      {"whole, behind a line", "version\n\rpladditems " + list + "\n\rnodename\n\r", "", "version"},
      // Its text's last LF ends that line, and LF CR a blank one.
      {"whole, behind a playlist", "pladditems " + list + "\n\rpladditems " + list + "\n\rnodename\n\r", "",
       playlist},
      {"still coming", "version\n\rpladditems " + list.substr(0, 100), list.substr(100) + "\n\rnodename\n\r",
       "version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineFramer framer(limits(32, 256));
    framer.append(c.sent);
    EXPECT_EQ(std::string(framer.next().line), c.before);
    EXPECT_EQ(framer.lineLimit(), 256u);
    ASSERT_TRUE(framer.holdsLongLine());
    framer.refuseLine();
    EXPECT_FALSE(framer.holdsLongLine());
    EXPECT_LT(framer.pendingBytes(), 16u) << "its bytes kept";
    framer.append(c.rest);
    EXPECT_EQ(framer.next().outcome, LineFramer::Outcome::Refused);
    const LineFramer::Next next = framer.next();
    EXPECT_EQ(next.outcome, LineFramer::Outcome::Line);
    EXPECT_EQ(next.line, "nodename");
  }
  LineFramer sending(limits(32, 256));
  sending.append("pladditems <?xm");
  EXPECT_EQ(sending.lineLimit(), 256u) << "known before the line is cut";
}

TEST(LineFramerTest, ManyLinesInOneReadComeOutInOrder) {
  std::string burst;
  for (int i = 0; i < 2000; ++i) burst += "cmd" + std::to_string(i) + "\n\r";
  const std::vector<std::string> lines = linesOf({burst, "last\n\r"}, 64);
  ASSERT_EQ(lines.size(), 2001u);
  EXPECT_EQ(lines[1999], "cmd1999");
  EXPECT_EQ(lines[2000], "last");
}

}  // namespace
}  // namespace standin
