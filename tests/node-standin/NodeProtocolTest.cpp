/*
 * Sends command lines to a node over its port and checks the replies, from single commands to
 * playback, media folders, locking and several clients at once. Each test starts its own node
 * first, because clients connect to the port that the running server gives. A client then either
 * sends a command and takes its one-line reply, asks a query and gets the parsed property list, or
 * sends raw bytes and reads the replies itself where line endings or partial lines matter. Time
 * comes from a clock the tests move by hand, so playback positions and folder rescans follow exact
 * steps instead of real waiting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "platform/text/Utf8.h"
#include "tests/node-standin/StandinNodeFixture.h"

namespace standin {
namespace {

using namespace testing_node;

// The lines end in LF, CR LF and LF CR in turn, all on one connection. Replies are read in order,
// so a second byte of an ending taken for an empty command of its own would put its answer in
// front of the next reply and fail the check there.
TEST_F(NodeProtocolTest, AnswersEachLineEndingWithPlainAndPropertyListReplies) {
  startNode();
  TestClient client(server_->port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.command("version"), "200\r\n");
  client.send("nodename\n");
  EXPECT_EQ(client.readReply(false), "Studio A\r\n");
  client.send("nodeuniqueid\r\n");
  EXPECT_EQ(client.readReply(false), "NODE-ID\r\n");

  client.send("pbstatus\n\r");
  // The flag picks how the end of a reply is found: false for a one-line reply, true for a
  // property list, which spans many lines and ends with its closing tag.
  const std::string reply = client.readReply(true);
  EXPECT_TRUE(reply.starts_with("<?xml ver"));
  EXPECT_TRUE(reply.ends_with("</plist>\n"));
  const Value status = platform::readPropertyList(reply).value();
  EXPECT_EQ(status["status"].stringOr(""), "NOT_INITIALIZED");
  // The fallbacks here and in the later tests are mostly the opposite of what is expected, so a
  // missing key fails the check instead of passing by default.
  EXPECT_EQ(status["isAuthenticated"].booleanOr(false), true);
  EXPECT_EQ(status["slaveMode"].booleanOr(true), false);
  EXPECT_TRUE(status["currentDateTime"].isDate());
  EXPECT_TRUE(status["lockedClips"].isArray());
  EXPECT_TRUE(status["outputFailure"].isNone()) << "only once the output failed";
  // Set while the client is connected: the next status on the same connection must carry the
  // failure, not an earlier answer.
  setOutputFailure("the recording stopped: No space left on device");
  EXPECT_EQ(client.query("pbstatus").value()["outputFailure"].stringOr(""),
            "the recording stopped: No space left on device");
}

// All the bad lines go over one connection, so each reply also shows that the line before did not
// end it. The cases cover unknown names, wrong case, missing, surplus and out-of-range arguments,
// broken documents, and bytes that are not text. The line with a NUL is built with its length, 8,
// because a plain C string would stop after "with".
TEST_F(NodeProtocolTest, RefusesBadInputAndKeepsServingTheClient) {
  startNode();
  TestClient client(server_->port());
  const std::string refused[] = {
      "nosuchcommand",
      "PBSTATUS",
      "plsetloopmode 2",
      "plsetloopmode",
      "plsetchainmode 1 1",
      "plremoveitematindex -1",
      "fmmediafolderinfo NO-SUCH-FOLDER",
      "fmmediaitemschangessince NO-SUCH-FOLDER 0i",
      "pladditems <?xml this is not a property list",
      "pladditems <?xml version=\"1.0\"?><plist version=\"1.0\"><string>x</string></plist>",
      "pbplayitem",  // not initialized yet
      "pbscrubtotime nan",
      "bad \xff\xfe text",
      std::string("with\0nul", 8),
      // Cut for the log where a two-byte character straddles the excerpt's end.
      "y" + std::string(58, 'x') + [] { std::string e; for (int i = 0; i < 100; ++i) e += "\xC3\xA9"; return e; }(),
  };
  // The last line starts with 59 one-byte characters, so its two-byte characters take bytes 60 and
  // 61, 62 and 63, and so on. A cut after an even number of bytes from 60 on therefore falls
  // inside a character, which the log check below would find as invalid UTF-8.
  for (const std::string& line : refused) {
    SCOPED_TRACE(line);
    EXPECT_EQ(client.command(line), "ERROR\r\n");
  }
  // The log quotes what was sent, as valid UTF-8 whatever it was.
  for (const std::string& line : logLines()) EXPECT_TRUE(platform::isValidUtf8(line)) << line;
  // The reply is a plain ERROR, not a property list, so the query yields no value.
  EXPECT_EQ(client.query("fmmediaiteminfo NO-SUCH-FOLDER NO-ITEM"), std::nullopt);  // short enough to end an XML wait
  EXPECT_EQ(client.command("version"), "200\r\n");
}

// A client may send any real in a clip; the node takes none that no clip can
// have, whichever command carries it, and names the key it refused.
TEST_F(NodeProtocolTest, RefusesNumbersNoClipCanHaveAtEveryCommandThatTakesThem) {
  startNode();
  TestClient client(server_->port());
  // The playlist must hold clips first: with none at index 0, the replace command below would fail
  // for its index and not for the number in the clip.
  ASSERT_EQ(client.command("pladditems " + clipsText()), "OK\r\n");
  // Playback commands are refused until this has run, which would hide the reason the bad seconds
  // below are refused.
  ASSERT_EQ(client.command("pbinitialize"), "OK\r\n");
  // Taken after the valid clips went in, so any later difference could only come from a line that
  // should have been refused.
  const std::string before = client.command("pllastchangenumber");
  auto clip = [&](platform::Dictionary extra) {
    platform::Dictionary clip{{"clipInfoMediaFolderUniqueID", Value(folderID())},
                              {"clipInfoMediaItemUniqueID", Value(itemID("a.mov"))},
                              {"clipInfoHasInPoint", Value(true)},
                              {"clipInfoInPointInSeconds", Value(1.0)},
                              {"clipInfoHasOutPoint", Value(true)},
                              {"clipInfoOutPointInSeconds", Value(2.0)}};
    // A key in extra replaces the valid one, as when a NaN out point takes the place of 2.0; other
    // keys are added. The dictionary is taken by value, so moving from it leaves the table of
    // cases intact for the second call.
    for (auto& [key, value] : extra) clip[key] = std::move(value);
    return Value(std::move(clip));
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    platform::Dictionary extra;
    // The end of the expected log line. It gives the path to the value, with a dot for a nested
    // dictionary and an index from zero for an array, so [1] is the second language.
    const char* named;
  } badClips[] = {
      {{{"clipInfoOutPointInSeconds", Value(nan)}}, "clipInfoOutPointInSeconds is not a finite number"},
      {{{"clipInfoInPointInSeconds", Value(-inf)}}, "clipInfoInPointInSeconds is not a finite number"},
      {{{"clipInfoFramesPerSecond", Value(inf)}}, "clipInfoFramesPerSecond is not a finite number"},
      {{{"clipInfoDisplayVideoSizeWidth", Value(nan)}}, "clipInfoDisplayVideoSizeWidth is not a finite number"},
      {{{"clipInfoMetadata", Value(platform::Dictionary{{"rating", Value(nan)}})}},
       "clipInfoMetadata.rating is not a finite number"},
      {{{"clipInfoLanguages", Value(platform::Array{Value("en"), Value(inf)})}},
       "clipInfoLanguages[1] is not a finite number"},
      {{{"clipInfoMediaFileDurationInSeconds", Value(-1e308)}},
       "clipInfoMediaFileDurationInSeconds is a negative duration"},
      {{{"clipInfoAttributes", Value(platform::Dictionary{{"Transition Duration", Value("-3")}})}},
       "clipInfoAttributes.Transition Duration is a negative duration"},
      {{{"clipInfoAttributes", Value(platform::Dictionary{{"Transition Duration", Value("inf")}})}},
       "clipInfoAttributes.Transition Duration is not a finite number"},
      {{{"clipInfoAttributes", Value(platform::Dictionary{{"Audio Volume", Value("nan")}})}},
       "clipInfoAttributes.Audio Volume is not a finite number"},
  };
  for (const auto& bad : badClips) {
    SCOPED_TRACE(bad.named);
    clock_.advance(1s);  // past the log's rate limit
    const std::string one = platform::writePropertyList(clip(bad.extra)).value();
    // The valid clip comes first, so a node that added clips as it read them would have taken one
    // before reaching the bad one; the change number compared at the end would show it.
    const std::string list =
        platform::writePropertyList(Value(platform::Array{clip({}), clip(bad.extra)})).value();
    for (const std::string& line : {"pladditems " + list, "pladditem " + one, "plinsertitematindex 0 " + one,
                                    "plreplaceitematindex 0 " + one}) {
      EXPECT_EQ(client.command(line), "ERROR\r\n") << line.substr(0, 20);
    }
    const std::vector<std::string> log = logLines();
    EXPECT_TRUE(std::ranges::any_of(log, [&](const std::string& l) { return l.ends_with(bad.named); }));
  }
  // Seconds given as words: finite and not negative, or refused.
  for (const char* seconds : {"nan", "inf", "-inf", "-1", "1e308", "-0.5"}) {
    // 1e308 is finite and positive but is among the values that must not be answered OK, so being
    // a finite number is not enough.
    for (const std::string& command : {std::string("pbplayitem P1 "), std::string("pbcueitem P1 "),
                                       std::string("pbscrubtotime "),
                                       "fmmediaitemthumbnail " + folderID() + " " + itemID("a.mov") + " "}) {
      EXPECT_NE(client.command(command + seconds), "OK\r\n") << command << seconds;
    }
  }
  EXPECT_EQ(client.command("pllastchangenumber"), before) << "nothing refused reached the playlist";

  // Points past the clip (a 4 s file) count as none, as the application's final points do.
  const struct {
    double in;
    double out;
    double duration;
  } pastTheClip[] = {{-1e308, 1e308, 4.0}, {-0.5, 3.0, 3.0}, {10.0, 2.0, 2.0}, {1.0, -2.0, 3.0}, {1.0, 4.0, 3.0},
                     {3.0, 2.0, 0.0}};
  // The file runs from 0 to 4 s. With -0.5 and 3 the in point is dropped, leaving 0 to 3; with 10
  // and 2 it is dropped too, leaving 0 to 2; with 1 and -2 the out point is dropped, leaving 1 to
  // 4, which is 3 s. With 3 and 2 both lie in the file but in the wrong order, and the length is
  // 0, not -1.
  for (const auto& points : pastTheClip) {
    // A document's derived length may be negative; the node sets its own.
    const double length = std::clamp(points.out - points.in, -9.0, 9.0);
    // For the first pair the subtraction overflows to infinity and the clamp makes it 9.0, so no
    // infinite number is sent. Lengths such as -8 from 10 and 2 do go out and must be accepted,
    // unlike a negative media file duration.
    const std::string one = platform::writePropertyList(clip({{"clipInfoInPointInSeconds", Value(points.in)},
                                                              {"clipInfoOutPointInSeconds", Value(points.out)},
                                                              {"clipInfoDurationInSeconds", Value(length)}}))
                                .value();
    ASSERT_EQ(client.command("plreplaceitematindex 0 " + one), "OK\r\n");
    const Value first = client.query("plplaylist").value().array()->front();
    // The fallback is -1 because 0 is a valid expectation here, for the last pair.
    EXPECT_DOUBLE_EQ(first["clipInfoDurationInSeconds"].realOr(-1), points.duration) << points.in << " " << points.out;
    EXPECT_DOUBLE_EQ(first["clipInfoInPointInSeconds"].realOr(0), points.in) << "the client's values stay";
  }
}

// Loads two clips, then plays, pauses, resumes and stops them while the clock is moved by hand.
// The steps build on each other: each expected position follows from where the one before left
// playback.
TEST_F(NodeProtocolTest, PlaylistTransferThenPlaybackFollowsTheClock) {
  startNode();
  TestClient client(server_->port());
  const std::string before = client.command("pllastchangenumber");
  for (const char* line : {"plclearall", "plsetuniqueid PLAYLIST-1", "plsetloopmode 0", "plsetchainmode 1",
                           "plsetcuemode 0"}) {
    EXPECT_EQ(client.command(line), "OK\r\n") << line;
  }
  EXPECT_EQ(client.command("pladditems " + clipsText()), "OK\r\n");
  EXPECT_NE(client.command("pllastchangenumber"), before);

  const std::optional<Value> playlist = client.query("plplaylist");
  ASSERT_TRUE(playlist && playlist->isArray());
  ASSERT_EQ(playlist->array()->size(), 2u);
  const Value& first = playlist->array()->front();
  EXPECT_EQ(first["clipInfoPlaybackUniqueID"].stringOr(""), "P1");
  EXPECT_DOUBLE_EQ(first["clipInfoDurationInSeconds"].realOr(0), 3.0);  // 4 s file from its 1 s in point
  EXPECT_EQ(first["clipInfoOnline"].booleanOr(false), true);
  EXPECT_EQ(first["clipInfoRelativePathToMediaItem"].stringOr(""), "a.mov");

  EXPECT_EQ(client.query("pbstatus").value()["status"].stringOr(""), "NOT_INITIALIZED");
  EXPECT_EQ(client.command("pbinitialize"), "OK\r\n");
  // The offset counts from the clip's in point: 0.5 s into a 3 s clip leaves 2.5 s to play.
  EXPECT_EQ(client.command("pbplayitem P1 0.500000"), "OK\r\n");
  clock_.advance(3500ms);  // P1 ends after 2.5 s and chains into P2
  Value status = client.query("pbstatus").value();
  EXPECT_EQ(status["status"].stringOr(""), "PLAYING");
  EXPECT_EQ(status["playlistUniqueID"].stringOr(""), "PLAYLIST-1");
  EXPECT_EQ(status["clipPlaybackUniqueID"].stringOr(""), "P2");
  // Of the 3.5 s passed, P1 used 2.5, so P2 is 1.0 s in.
  EXPECT_DOUBLE_EQ(status["position"].realOr(-1), 1.0);
  EXPECT_EQ(status["chainMode"].booleanOr(false), true);
  EXPECT_EQ(status["lockedClips"], Value(platform::Array{Value("P2")}));

  EXPECT_EQ(client.command("pbpause"), "OK\r\n");
  // Time passing during the pause must not count as playback.
  clock_.advance(10s);
  EXPECT_EQ(client.query("pbstatus").value()["status"].stringOr(""), "PAUSED");
  EXPECT_EQ(client.command("pbstartscheduler"), "OK\r\n");  // how clients resume without a schedule
  clock_.advance(10s);  // P2 ("Normal") ends the block: stopped on its last frame
  status = client.query("pbstatus").value();
  EXPECT_EQ(status["status"].stringOr(""), "STOPPED");
  EXPECT_EQ(status["clipPlaybackUniqueID"].stringOr(""), "P2");
  // Running on from 1.0 for 10 s would give 11.0; the position is held at the clip's end instead.
  EXPECT_DOUBLE_EQ(status["position"].realOr(-1), 5.0);

  // Index 0 is P1, not P2, the clip playback stopped on.
  EXPECT_EQ(client.command("plremoveitematindex 0"), "OK\r\n");
  EXPECT_EQ(client.query("plplaylist").value().array()->size(), 1u);
}

// The change number counts what happened to the folder: the two files found at the start make it
// 2, and a third file makes it 3 once the folder is scanned again.
TEST_F(NodeProtocolTest, MediaFoldersAnswerIDsInfoChangesAndThumbnails) {
  startNode();
  TestClient client(server_->port());
  const std::optional<Value> folders = client.query("fmmediafoldersuniqueids");
  ASSERT_TRUE(folders);
  EXPECT_EQ(*folders, Value(platform::Array{Value(folderID())}));
  EXPECT_EQ(client.query("fmmediafolderinfo " + folderID()).value()["absolutePath"].stringOr(""),
            media_.path().string());
  EXPECT_EQ(client.query("fmmediaitemsuniqueids " + folderID()).value().array()->size(), 2u);
  EXPECT_EQ(client.command("fmlastchangenumber " + folderID()), "2\r\n");

  const Value info = client.query("fmmediaiteminfo " + folderID() + " " + itemID("b.mov")).value();
  EXPECT_EQ(info["clipInfoRelativePathToMediaItem"].stringOr(""), "b.mov");
  EXPECT_DOUBLE_EQ(info["clipInfoDurationInSeconds"].realOr(0), 6.0);
  EXPECT_EQ(info["clipInfoValidationStatus"].integerOr(0), 2);
  EXPECT_EQ(info["clipInfoNodeUniqueID"].stringOr(""), "NODE-ID");

  // Asks for what came after change 1; of the two additions only the second qualifies.
  const Value changes = client.query("fmmediaitemschangessince " + folderID() + " 1i").value();
  ASSERT_EQ(changes.array()->size(), 1u);
  EXPECT_EQ(changes.array()->front()["changeType"].stringOr(""), "mediaItemChangeTypeAdded");

  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before the next command.
  std::ofstream(media_ / "c.mov") << "c";
  EXPECT_EQ(client.command("fmlastchangenumber " + folderID()), "2\r\n");  // not rescanned yet
  clock_.advance(5s);
  EXPECT_EQ(client.command("fmlastchangenumber " + folderID()), "3\r\n");

  const std::optional<Value> thumbnail =
      client.query("fmmediaitemthumbnail " + folderID() + " " + itemID("a.mov") + " 2.000000");
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(*thumbnail, Value(platform::Data{'I', 'I', 2}));
  EXPECT_EQ(client.query("atattributenames").value().array()->size(), 3u);
  // The attribute's name holds spaces and is sent without quotes, so the node must take the rest
  // of the line as one argument.
  EXPECT_EQ(client.query("atattributeinfo Clip End Behaviour").value()["attributeType"].stringOr(""),
            "MultipleValues");
}

// With a password set, each connection has to unlock for itself, while status stays readable to
// all. The slave mode set by one client shows in the other's status, but its unlocking does not:
// the first belongs to the node, the second to the connection.
TEST_F(NodeProtocolTest, OnlyClientsThatUnlockedMayControlTheNode) {
  startNode("secret");
  TestClient operatorClient(server_->port());
  TestClient viewer(server_->port());
  EXPECT_EQ(operatorClient.query("pbstatus").value()["isAuthenticated"].booleanOr(true), false);
  EXPECT_EQ(operatorClient.command("pbinitialize"), "LOCKED\r\n");
  // A wrong password leaves the connection open, so the right one can follow on it.
  EXPECT_EQ(operatorClient.command("unlock wrong"), "ERROR\r\n");
  EXPECT_EQ(operatorClient.command("unlock secret"), "OK\r\n");
  EXPECT_EQ(operatorClient.query("pbstatus").value()["isAuthenticated"].booleanOr(false), true);
  EXPECT_EQ(operatorClient.command("setslavemode 1"), "OK\r\n");

  EXPECT_EQ(viewer.command("plclearall"), "LOCKED\r\n");
  const Value seen = viewer.query("pbstatus").value();
  EXPECT_EQ(seen["slaveMode"].booleanOr(false), true);
  EXPECT_EQ(seen["isAuthenticated"].booleanOr(true), false);

  EXPECT_EQ(operatorClient.command("lock"), "OK\r\n");
  EXPECT_EQ(operatorClient.command("pbstop"), "LOCKED\r\n");
}

// Each connection gathers its own partial line, while the playlist is shared. The half command
// sent first is completed only after the second client's whole one, so its name is the later write
// and the one both see.
TEST_F(NodeProtocolTest, ServesTwoClientsAtOnce) {
  startNode();
  TestClient first(server_->port());
  TestClient second(server_->port());
  first.send("plsetuni");  // an unfinished line holds up no one
  EXPECT_EQ(second.command("plsetuniqueid FROM-SECOND"), "OK\r\n");
  first.send("queid FROM-FIRST\n\r");
  EXPECT_EQ(first.readReply(false), "OK\r\n");
  EXPECT_EQ(second.query("pbstatus").value()["playlistUniqueID"].stringOr(""), "FROM-FIRST");

  // Commands sent back to back are answered in order.
  second.send("version\n\rnodename\n\rnodeuniqueid\n\r");
  EXPECT_EQ(second.readReply(false), "200\r\n");
  EXPECT_EQ(second.readReply(false), "Studio A\r\n");
  EXPECT_EQ(second.readReply(false), "NODE-ID\r\n");
}

// The line is one byte over the limit and never ended, so the node must refuse it by its length
// without waiting for an ending. Unlike a playlist line past its own limit, it costs the client
// its connection, after a single ERROR; clients already connected and new ones are still served.
TEST_F(NodeProtocolTest, OverlongLineClosesOnlyThatClient) {
  startNode();
  TestClient flooder(server_->port());
  TestClient bystander(server_->port());
  EXPECT_EQ(bystander.command("version"), "200\r\n");
  flooder.send(std::string(kTestLineLimit + 1, 'x'));
  EXPECT_EQ(flooder.readUntilClosed(), "ERROR\r\n");
  EXPECT_EQ(bystander.command("nodename"), "Studio A\r\n");
  TestClient newcomer(server_->port());
  EXPECT_EQ(newcomer.command("version"), "200\r\n");
}

}  // namespace
}  // namespace standin
