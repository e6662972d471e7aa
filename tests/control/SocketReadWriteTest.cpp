// The read and write queues over a socketpair.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "control/sockets/CVNSocket.h"
#include "platform/dispatch/Clock.h"
#include "tests/control/SocketTestSupport.h"
#include "tests/common/RunLoopWait.h"

namespace control_testing {
namespace {

using namespace std::chrono_literals;

// Each test gets a connected pair: CVNSocket on one end, a raw descriptor the test drives by hand
// on the other. pair_ is declared last so that it is destroyed first, which disconnects the socket
// while its delegate and queue still exist.
class SocketReadWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pair_ = makeSocketPair(delegate_, queue_);
    // makeSocketPair hands back an empty pair on failure. The fatal assertion then skips the test
    // body, where socket() would dereference null.
    ASSERT_TRUE(pair_.socket);
  }
  CVNSocket& socket() { return *pair_.socket; }

  std::shared_ptr<platform::DispatchQueue> queue_ = makeDelegateQueue();
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  SocketPair pair_;
};

TEST_F(SocketReadWriteTest, TerminatorSplitAtEveryOffsetCompletesWithTheTerminator) {
  const std::string message = "GET / HTTP/1.1\r\nHost: a\r\n";
  // The bound is inclusive, so the 25-byte message is cut in 26 ways: at 0 everything comes in the
  // second write, at 25 everything comes in the first. A cut at 15 parts the first CR from its LF.
  for (std::size_t split = 0; split <= message.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    // A fresh delegate for each cut, since events from an earlier round would satisfy waitFor at
    // once.
    auto local = std::make_shared<RecordingDelegate>();
    SocketPair pair = makeSocketPair(local, queue_);
    pair.socket->readDataToData(CVNSocket::CRLFData(), -1, 1);
    pair.socket->readDataToData(CVNSocket::CRLFData(), -1, 2);
    writeAll(pair.peer, message.substr(0, split));
    // The flush between the two writes gives the socket a chance to handle the first part alone,
    // before the rest joins it in the kernel buffer.
    if (split > 0) flushSocketQueue(*pair.socket);
    writeAll(pair.peer, message.substr(split));
    ASSERT_TRUE(local->waitFor("read 2"));
    EXPECT_TRUE(local->has("read 1 GET / HTTP/1.1\r\n"));
    EXPECT_TRUE(local->has("read 2 Host: a\r\n"));
  }
}

TEST_F(SocketReadWriteTest, BytesAfterTheTerminatorServeTheNextReadsAfterThePeerClosed) {
  writeAll(pair_.peer, "one\r\ntwo\r\nthree");
  ::shutdown(pair_.peer, SHUT_WR);
  // Waiting here before queueing more means the later reads start when the socket may already have
  // taken in bytes beyond the first line, with the peer's end of stream behind them.
  socket().readDataToData(CVNSocket::CRLFData(), -1, 1);
  ASSERT_TRUE(delegate_->waitFor("read 1"));
  socket().readDataToData(CVNSocket::CRLFData(), -1, 2);
  socket().readDataToLength(5, -1, 3);
  ASSERT_TRUE(delegate_->waitFor("disconnect"));
  // Comparing the whole list proves the order too: the close with code 7 must come after the last
  // five bytes were handed over, not overtake them.
  EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"read 1 one\r\n", "read 2 two\r\n", "read 3 three",
                                                            "disconnect CVNSocketErrorDomain 7"}));
}

TEST_F(SocketReadWriteTest, LineWithoutTerminatorAtTheLimitClosesWithCode6) {
  socket().readDataToData(CVNSocket::CRLFData(), -1, 8190, 1);
  // Exactly the limit and no CR or LF among the bytes, so the read can neither finish nor take
  // more.
  writeAll(pair_.peer, std::string(8190, 'a'));
  ASSERT_TRUE(delegate_->waitFor("disconnect"));
  EXPECT_TRUE(delegate_->has("disconnect CVNSocketErrorDomain 6"));
  EXPECT_FALSE(delegate_->has("read 1"));
}

// For a reader that answers an over-long message itself: the limit ends the
// read with the bytes so far, and the next read goes on from there.
TEST_F(SocketReadWriteTest, ReadToDataOrMaxLengthEndsAtTheTerminatorOrWithTheBytesSoFarAtTheLimit) {
  socket().readDataToDataOrMaxLength(CVNSocket::CRLFData(), -1, 8, 1);
  socket().readDataToDataOrMaxLength(CVNSocket::CRLFData(), -1, 8, 2);
  socket().readDataToData(CVNSocket::CRLFData(), -1, 3);
  // Traced: "abc" with its CRLF is 5 bytes, under the limit of 8, so read 1 ends at the
  // terminator. Read 2 meets 8 digits without one and ends with them. Read 3 gets the remaining
  // "89" and its CRLF.
  writeAll(pair_.peer, "abc\r\n0123456789\r\n");
  ASSERT_TRUE(delegate_->waitFor("read 3"));
  EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"read 1 abc\r\n", "read 2 01234567", "read 3 89\r\n"}));
}

TEST_F(SocketReadWriteTest, HugeFixedLengthFromAPeerAllocatesOnlyWhatArrives) {
  // Asks for 2^40 bytes, one tebibyte. Reserving that before data arrives would be ruinous, yet
  // the ten bytes sent must still be reported as partial progress.
  socket().readDataToLength(std::size_t{1} << 40, -1, 1);
  writeAll(pair_.peer, "0123456789");
  ASSERT_TRUE(delegate_->waitFor("partial 1 10"));
  ::shutdown(pair_.peer, SHUT_WR);
  ASSERT_TRUE(delegate_->waitFor("disconnect"));
  EXPECT_TRUE(delegate_->has("disconnect CVNSocketErrorDomain 7"));
}

// The four bad reads are a zero length, an empty terminator, a limit of 1 that cannot hold the
// two-byte CRLF, and an offset of 5 into a 4-byte buffer. Each must vanish without an event and
// without taking bytes from the valid read behind them.
TEST_F(SocketReadWriteTest, InvalidReadsAreDropped) {
  socket().readDataToLength(0, -1, 1);
  socket().readDataToData(Bytes{}, -1, 2);
  socket().readDataToData(CVNSocket::CRLFData(), -1, 1, 3);
  socket().readDataWithTimeout(-1, std::make_shared<Bytes>(4), 5, 0, 4);
  socket().readDataToLength(3, -1, 5);
  writeAll(pair_.peer, "abc");
  // The bare prefix matches any tag, so a bad read that was served would end the wait as well and
  // then fail the comparison.
  ASSERT_TRUE(delegate_->waitFor("read"));
  EXPECT_EQ(delegate_->events(), std::vector<std::string>{"read 5 abc"});
}

TEST_F(SocketReadWriteTest, ReadIntoACallersBufferKeepsItsPrefix) {
  auto buffer = std::make_shared<Bytes>(Bytes{'>', '>'});
  // Offset 2 puts the line behind the two bytes already there, and the limit of 0 does not cut the
  // 5-byte line short.
  socket().readDataToData(CVNSocket::LFData(), -1, buffer, 2, 0, 1);
  writeAll(pair_.peer, "line\nrest");
  ASSERT_TRUE(delegate_->waitFor("read 1"));
  EXPECT_TRUE(delegate_->has("read 1 line\n"));
  // The buffer is shared with the socket, so the test lets the socket queue catch up before
  // looking at it. "rest" must not show up in it.
  flushSocketQueue(socket());
  EXPECT_EQ(std::string(buffer->begin(), buffer->end()), ">>line\n");
}

// The time-out of 2 s is extended once by 5 s, so the second question comes at 2 + 5 = 7 s. By
// then readExtensions is empty, the delegate answers 0 and the socket closes with code 4.
TEST_F(SocketReadWriteTest, ReadTimeOutExtensionReportsTheSummedElapsedTime) {
  platform::ManualClock clock;
  // Installed before the read is queued so that its time-out is measured on the manual clock, and
  // declared after the clock so that the override ends first.
  platform::ScopedClockOverride useClock(clock);
  delegate_->readExtensions = {5.0};
  socket().readDataToLength(4, 2.0, 9);
  // The read has to be under way, with its time-out set, before the clock moves.
  flushSocketQueue(socket());
  clock.advance(2s);
  ASSERT_TRUE(delegate_->waitFor("timeout? 9 elapsed 2 done 0"));
  // The answer goes from the delegate queue to the socket queue, which arms the extension.
  queue_->sync([] {}, 5s);
  flushSocketQueue(socket());
  // Four of the five extra seconds: the read must still be waiting at 6 s in total.
  clock.advance(4s);
  flushSocketQueue(socket());
  EXPECT_FALSE(delegate_->has("disconnect"));
  clock.advance(1s);
  ASSERT_TRUE(delegate_->waitFor("disconnect"));
  EXPECT_TRUE(delegate_->has("timeout? 9 elapsed 7 done 0"));
  EXPECT_TRUE(delegate_->has("disconnect CVNSocketErrorDomain 4"));
}

// The peer's end stays open but nobody reads from it, so the 8 MiB write fills the buffers and
// stalls until its 2 s are up.
TEST_F(SocketReadWriteTest, WriteTimeOutToAPeerThatStoppedReadingClosesWithCode5) {
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  // Far more than the pair's buffers hold: the write stays unfinished.
  socket().writeData(std::make_shared<const Bytes>(8 << 20, 'x'), 2.0, 3);
  // Its time-out is set as it becomes the current write: only then may the clock move.
  ASSERT_TRUE(testing_support::waitForCondition([&] { return socket().progressOfWriteReturningTag().tag == 3; },
                                                "the write under way"));
  clock.advance(2s);
  ASSERT_TRUE(delegate_->waitFor("disconnect"));
  EXPECT_TRUE(delegate_->has("disconnect CVNSocketErrorDomain 5"));
  EXPECT_FALSE(delegate_->has("wrote 3"));
}

TEST_F(SocketReadWriteTest, ReadWithoutTimeOutNeverTimesOut) {
  platform::ManualClock clock;
  platform::ScopedClockOverride useClock(clock);
  socket().readDataToLength(4, -1, 1);
  flushSocketQueue(socket());
  clock.advance(24h);
  // Lets a time-out set by mistake fire before the data arrives to complete the read.
  flushSocketQueue(socket());
  writeAll(pair_.peer, "data");
  ASSERT_TRUE(delegate_->waitFor("read 1 data"));
  EXPECT_FALSE(delegate_->has("disconnect"));
}

TEST_F(SocketReadWriteTest, DisconnectAfterReadingServesQueuedReadsThenCloses) {
  socket().readDataToData(CVNSocket::LFData(), -1, 1);
  socket().readDataToData(CVNSocket::LFData(), -1, 2);
  socket().disconnectAfterReading();
  socket().readDataToData(CVNSocket::LFData(), -1, 3);
  writeAll(pair_.peer, "a\nb\nc\n");
  ASSERT_TRUE(delegate_->waitFor("disconnect"));
  // The third line did arrive, but its read was queued after the disconnect request and is
  // dropped. The bare "disconnect" means a close without an error, which has() could not tell
  // apart, as it matches prefixes.
  EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"read 1 a\n", "read 2 b\n", "disconnect"}));
}

TEST_F(SocketReadWriteTest, DisconnectAfterWritingDeliversEveryQueuedByteFirst) {
  const std::string big(1 << 20, 'x');
  socket().writeData(control::makeBytes(big), -1, 1);
  socket().writeData(control::makeBytes("tail"), -1, 2);
  socket().disconnectAfterWriting();
  socket().writeData(control::makeBytes("dropped"), -1, 3);
  // Asks for 7 bytes more than expected, the length of "dropped", so that a third write that
  // slipped through would show in the size. The close ends the read early otherwise.
  const std::string received = readExactly(pair_.peer, big.size() + 4 + 7);
  EXPECT_EQ(received.size(), big.size() + 4);
  EXPECT_EQ(received.substr(big.size()), "tail");
  ASSERT_TRUE(delegate_->waitFor("disconnect"));
  EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"wrote 1", "wrote 2", "disconnect"}));
}

TEST_F(SocketReadWriteTest, HalfCloseKeptOpenIsReportedOnceAndWritesGoOn) {
  socket().setAutoDisconnectOnClosedReadStream(false);
  socket().readDataToLength(10, -1, 1);
  ::shutdown(pair_.peer, SHUT_WR);
  ASSERT_TRUE(delegate_->waitFor("read stream closed"));
  socket().writeData(control::makeBytes("still here"), -1, 2);
  EXPECT_EQ(readExactly(pair_.peer, 10), "still here");
  ASSERT_TRUE(delegate_->waitFor("wrote 2"));
  // A read queued after the half close must not report the closed stream again.
  socket().readDataToLength(1, -1, 3);
  flushSocketQueue(socket());
  // The socket queue was flushed first, so a second report would already be on the delegate queue.
  // Draining that queue gets it recorded before the count.
  queue_->sync([] {}, 5s);
  EXPECT_EQ(delegate_->count("read stream closed"), 1u);
  EXPECT_FALSE(delegate_->has("disconnect"));
}

// With the peer's receiving side shut, the kernel refuses the write with EPIPE. The error must
// carry the errno as its code and name the call that failed.
TEST_F(SocketReadWriteTest, PeerThatStoppedReadingFailsTheWriteWithAnErrnoError) {
  ::shutdown(pair_.peer, SHUT_RD);
  socket().writeData(control::makeBytes(std::string(1 << 16, 'x')), -1, 1);
  ASSERT_TRUE(delegate_->waitFor("disconnect"));
  auto error = delegate_->disconnectError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "NSPOSIXErrorDomain");
  EXPECT_EQ(error->code, EPIPE);
  EXPECT_EQ(error->userInfo.at("NSLocalizedFailureReason"), platform::Value("Error in write() function"));
}

}  // namespace
}  // namespace control_testing
