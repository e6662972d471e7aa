/*
 * Uploads files through the controller over https to a scripted object store peer, then compares
 * two records of the same upload: what the delegate was told and what the peer received. The
 * upload tests share an order: startPeer() first, as it fills configuration_ with the peer's
 * address, then the delegate, then a controller built from that configuration. The main loop has
 * to run for the answers to arrive, so finished() drives it until enough reports are in. The
 * peer's record can lag behind the delegate's, hence the separate wait for requests. The last test
 * checks the XML helpers alone, with no peer.
 */
#include "support/AmazonUploaderController.h"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "support/StorageReplies.h"
#include "tests/common/HttpCaptureServer.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/support/TestCertificates.h"

namespace {

constexpr std::int64_t kMiB = 1 << 20;

// The bytes depend on the index alone, so a test can compute a part's MD5 again without reading
// the file back. Byte 1, for example, is 7919 >> 3 = 989, cut to 0xDD.
std::string makeFileBytes(std::int64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

// Lower-case hex, high half of each byte first: 0x9b becomes "9b". The result is compared inside
// the completion body, so case and order matter.
std::string md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  std::string text;
  for (unsigned int i = 0; i < length; ++i) text += "0123456789abcdef"[digest[i] >> 4], text += "0123456789abcdef"[digest[i] & 15];
  return text;
}

// Turns the reports into text lines in the order they come, so a test can compare the whole list
// at once. Progress goes into the two numbers instead: if it were added to calls, finished() would
// return at the first progress report rather than at the upload's end.
class RecordingUploadDelegate : public support::AmazonUploaderControllerDelegateProtocol {
 public:
  bool respondsTo(std::string_view) const override { return true; }
  void amazonFileUploadedSuccessfully(const std::string& url, const std::filesystem::path&,
                                      const std::string& bucket) override {
    calls.push_back("uploaded " + url + " " + bucket);
  }
  void amazonFileUploadError(const std::string& text) override { calls.push_back("error " + text); }
  void amazonSegmentFileUploadError(const std::string& text) override { calls.push_back("segment error " + text); }
  // Each report overwrites the one before, so after the upload these hold the final values. The
  // first argument is not kept.
  void uploadDataReceived(std::int64_t, std::int64_t written, std::int64_t expected) override {
    lastWritten = written;
    expectedTotal = expected;
  }
  void cancelMultipartUploadSuccessfully() override { calls.push_back("aborted"); }
  void cancelUpload() override { calls.push_back("cancelUpload"); }
  std::vector<std::string> calls;
  std::int64_t lastWritten = 0;
  std::int64_t expectedTotal = 0;
};

// Holds what an upload needs: certificates, a folder for the file and the configuration. A test
// that wants a wrong or empty secret changes configuration_ after startPeer(), which would
// overwrite it, and before building the controller.
class AmazonUploaderTest : public ::testing::Test {
 protected:
  // The peer with these behaviours (merged into the account settings), over https.
  std::unique_ptr<testing_support::HttpCaptureServer> startPeer(nlohmann::json behaviour, int version = 4) {
    // The same keys, region and version go to the peer here and into configuration_ below; the
    // peer can only confirm a signature while the two agree.
    nlohmann::json settings = {{"access", "AKRUWHAVNPD6RATV1BAV"}, {"secret", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"},
                               {"region", "eu-central-2"}, {"version", version}};
    // A behaviour written as {} arrives as JSON null, not as an empty object, and update() would
    // throw on it.
    if (behaviour.is_object()) settings.update(behaviour);
    const std::vector<std::string> arguments = {settings.dump(), certificates_.server().certificateFile,
                                                certificates_.server().keyFile};
    auto peer = std::make_unique<testing_support::HttpCaptureServer>(std::string(VZ_SUPPORTDESK_DIR) +
                                                                           "/object_store_peer.py",
                                                                       arguments);
    // Built only now because the base URL is known once the peer is listening. The blank in the
    // bucket name reaches the peer as %20.
    configuration_ = {peer->baseUrl(), "support bucket", "eu-central-2", version, "AKRUWHAVNPD6RATV1BAV",
                      "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", certificates_.authority()};
    return peer;
  }

  // The path is the same at each call and the old content is truncated, so a second call replaces
  // the file of an earlier upload. The blank and the plus sign in the name must arrive as %20 and
  // %2B.
  std::filesystem::path makeFile(std::int64_t size) {
    const auto path = folder_ / "log file+1.zip";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << makeFileBytes(size);
    return path;
  }

  // Returns once at least this many reports are in, counted from the delegate's creation: after
  // one error, waiting for the next report needs 2. More reports also satisfy it, so callers
  // compare the list or its size afterwards.
  bool finished(const RecordingUploadDelegate& delegate, std::size_t calls = 1) {
    return testing_support::runMainLoopUntil([&] { return delegate.calls.size() >= calls; }, "the upload's end",
                                             std::chrono::seconds(40));
  }

  const TestCertificates& certificates_ = TestCertificates::shared();
  testing_support::TemporaryDirectory folder_;
  support::CloudStorageConfiguration configuration_;
};

// "<method> <query kind> <body size>" of each request, signatures checked by the peer.
std::vector<std::string> exchange(const testing_support::HttpCaptureServer& peer) {
  std::vector<std::string> lines;
  for (const auto& request : peer.requests()) {
    EXPECT_EQ(request.header("X-Peer-Signature"), "ok") << request.method << " " << request.query;
    EXPECT_EQ(request.header("X-Peer-Payload"), "ok") << request.method << " " << request.query;
    EXPECT_EQ(request.path, "/support%20bucket/Case%207/log%20file%2B1.zip");
    // Keeps the query up to its first '=': "partNumber=1&uploadId=..." gives "partNumber", and
    // "uploads", which has none, stays whole. A request without a query leaves this empty, hence
    // the two blanks in "PUT  10485759".
    std::string query = request.query.substr(0, request.query.find('='));
    lines.push_back(request.method + " " + query + " " + request.header("X-Peer-Body-Size"));
  }
  return lines;
}

struct SizeCase {
  std::int64_t size;
  int version;
  std::vector<std::string> expected;  // "<method> <query kind> <body size>"
};

class AmazonUploaderSizeTest : public AmazonUploaderTest, public ::testing::WithParamInterface<SizeCase> {};

// The limit is 10 MiB: one byte less goes as a single PUT, exactly 10 MiB goes in parts. The
// number of parts is size / 10 MiB + 1, so 10 MiB gives a full part and an empty one, and 25 MiB
// gives 10, 10 and 5.
std::vector<SizeCase> sizeCases() {
  const std::string ten = std::to_string(10 * kMiB);
  return {
      {10 * kMiB - 1, 4, {"PUT  " + std::to_string(10 * kMiB - 1)}},
      {10 * kMiB - 1, 2, {"PUT  " + std::to_string(10 * kMiB - 1)}},
      {10 * kMiB, 4, {"POST uploads 0", "PUT partNumber " + ten, "PUT partNumber 0", "POST uploadId 81"}},
      {10 * kMiB, 2, {"POST uploads 0", "PUT partNumber " + ten, "PUT partNumber 0", "POST uploadId 81"}},
      {25 * kMiB, 4,
       {"POST uploads 0", "PUT partNumber " + ten, "PUT partNumber " + ten, "PUT partNumber " + std::to_string(5 * kMiB),
        "POST uploadId 81"}},
  };
}

TEST_P(AmazonUploaderSizeTest, SizeDecidesOnePutOrSegmentsAndEverySignatureHolds) {
  ASSERT_TRUE(certificates_.made());
  const SizeCase& c = GetParam();
  const std::string ten = std::to_string(10 * kMiB);
  auto peer = startPeer({}, c.version);
  // The controller gets a plain pointer to the delegate. Declared first, the delegate is destroyed
  // after the controller.
  RecordingUploadDelegate delegate;
  support::AmazonUploaderController controller(&delegate, configuration_);
  controller.uploadFileToAmazon(makeFile(c.size), "Case 7/");
  ASSERT_TRUE(finished(delegate)) << c.size;
  const std::string url = peer->baseUrl() + "/support%20bucket/Case%207/log%20file%2B1.zip";
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"uploaded " + url + " support bucket"});
  EXPECT_EQ(controller.amazonUploadType(), c.size >= 10 * kMiB ? 1 : 0);
  // The peer's records come in on another thread, so they may not all be there when the delegate
  // has its report.
  ASSERT_TRUE(peer->waitForRequests(c.expected.size()));
  auto lines = exchange(*peer);
  // The last line loses its body size here, and the expected one below, so "POST uploadId 81" is
  // compared as "POST uploadId ". The completion body is compared in full further down, and the
  // size of a single PUT through lastWritten.
  lines.back().erase(lines.back().rfind(' ') + 1);
  auto expected = c.expected;
  expected.back().erase(expected.back().rfind(' ') + 1);
  EXPECT_EQ(lines, expected) << c.size << " v" << c.version;
  // Progress counts over the whole file, not per part: after 10, 10 and 5 MiB the last value is 25
  // MiB.
  EXPECT_EQ(delegate.lastWritten, c.size);
  EXPECT_EQ(delegate.expectedTotal, c.size);
  const auto requests = peer->requests();
  // The day has no leading zero and the zone is written as +0000, not GMT.
  EXPECT_TRUE(std::regex_match(requests[0].header("Date"),
                               std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-9][0-9]? [A-Z][a-z]{2} 20[0-9]{2} "
                                          "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] \\+0000")))
      << requests[0].header("Date");
  if (c.size < 10 * kMiB) {
    EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
    if (c.version == 4) {
      EXPECT_EQ(requests[0].header("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
    }
    // A single PUT is the only request, so the checks below, which read requests[1], are for
    // uploads in parts.
    return;
  }
  // Index 0 is the request that starts the upload; the first part follows it. Part numbers start
  // at 1 and carry the id the peer gave.
  EXPECT_EQ(requests[1].query, "partNumber=1&uploadId=upload-1.x");
  EXPECT_EQ(requests[1].header("Content-Size"), ten);
  // Byte for byte, with the ETags the peer gave (quoted MD5 of each part).
  std::string expectedCompletion = "<CompleteMultipartUpload>\n";
  // The <= takes in the empty last part. For 10 MiB the loop runs for parts 0 and 1, and substr()
  // at the very end of the data gives an empty string, whose MD5 is the expected ETag. For 25 MiB
  // the third part is cut to the remaining 5 MiB.
  for (std::int64_t part = 0; part * 10 * kMiB <= c.size; ++part) {
    expectedCompletion += "<Part>\n<PartNumber>" + std::to_string(part + 1) + "</PartNumber>\n<ETag>\"" +
                          md5Hex(makeFileBytes(c.size).substr(part * 10 * kMiB, 10 * kMiB)) + "\"</ETag>\n</Part>\n";
  }
  expectedCompletion += "</CompleteMultipartUpload>";
  EXPECT_EQ(requests.back().body, expectedCompletion);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AmazonUploaderSizeTest, ::testing::ValuesIn(sizeCases()));

// Each road ends with one clear report; what is held stays consistent.
TEST_F(AmazonUploaderTest, FailuresEndWithOneReport) {
  ASSERT_TRUE(certificates_.made());
  struct Case {
    nlohmann::json behaviour;
    std::string secret;  // empty: the right one
    std::vector<std::string> expected;
    std::size_t requests;
  };
  // The request count shows where the upload stops: 1 when the start itself fails, 2 when the
  // start succeeds and the first part fails. A failed start is reported as "error", a failed part
  // as "segment error".
  const Case cases[] = {
      {{{"noUploadId", true}}, "", {"error The cloud storage did not start the upload (no upload id)."}, 1},
      {{}, "wrong/secret", {"error forbidden"}, 1},
      {{{"failPartOnce", 1}}, "", {"segment error internal server error"}, 2},
  };
  for (const auto& c : cases) {
    auto peer = startPeer(c.behaviour);
    // Only the client's secret changes; the peer was started with the right one, so it refuses the
    // signature.
    if (!c.secret.empty()) configuration_.secretKey = c.secret;
    RecordingUploadDelegate delegate;
    support::AmazonUploaderController controller(&delegate, configuration_);
    controller.uploadFileToAmazon(makeFile(10 * kMiB), "Case 7/");
    ASSERT_TRUE(finished(delegate)) << c.behaviour.dump();
    EXPECT_EQ(delegate.calls, c.expected) << c.behaviour.dump();
    ASSERT_TRUE(peer->waitForRequests(c.requests));
    // The wait above also accepts more requests than asked for, so the exact number is checked on
    // its own.
    EXPECT_EQ(peer->requestCount(), c.requests) << c.behaviour.dump();
    // When the start failed, no upload id may be held. The case with two requests passes here
    // whether or not an id is held.
    EXPECT_FALSE(controller.amazonUploader().currentMultiPartUploadId().has_value() && c.requests == 1);
  }
}

TEST_F(AmazonUploaderTest, AMissingETagStopsAndResumeSendsThatPartAgain) {
  ASSERT_TRUE(certificates_.made());
  auto peer = startPeer({{"failPartOnce", 2}});
  RecordingUploadDelegate delegate;
  support::AmazonUploaderController controller(&delegate, configuration_);
  controller.uploadFileToAmazon(makeFile(25 * kMiB), "Case 7/");
  ASSERT_TRUE(finished(delegate));
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"segment error internal server error"});
  // Only part 1 has its ETag stored, which is why the resumed upload goes on with part 2.
  EXPECT_EQ(controller.amazonUploader().multipartSegmentEtagArray().size(), 1u);
  controller.resumeMultiPartUpload();
  ASSERT_TRUE(finished(delegate, 2));
  EXPECT_EQ(delegate.calls.back().rfind("uploaded ", 0), 0u);
  ASSERT_TRUE(peer->waitForRequests(6));
  std::vector<std::string> queries;
  // Cut at '&' rather than '=', so the part number stays visible and the repeated part 2 can be
  // seen.
  for (const auto& request : peer->requests()) queries.push_back(request.query.substr(0, request.query.find('&')));
  EXPECT_EQ(queries, (std::vector<std::string>{"uploads", "partNumber=1", "partNumber=2", "partNumber=2",
                                               "partNumber=3", "uploadId=upload-1.x"}));

  // Starting this peer overwrites configuration_, so the controller below talks to it and not to
  // the first one.
  auto silent = startPeer({{"noEtag", true}});
  RecordingUploadDelegate other;
  support::AmazonUploaderController stopped(&other, configuration_);
  stopped.uploadFileToAmazon(makeFile(25 * kMiB), "Case 7/");
  ASSERT_TRUE(finished(other));
  ASSERT_EQ(other.calls.size(), 1u);
  EXPECT_EQ(other.calls[0].rfind("segment error ", 0), 0u);
  EXPECT_NE(other.calls[0].find("Content-Length: 0"), std::string::npos);  // the reply's headers
  ASSERT_TRUE(silent->waitForRequests(2));
  EXPECT_EQ(silent->requestCount(), 2u);  // no second part after a missing ETag
}

TEST_F(AmazonUploaderTest, AbortAndCancel) {
  ASSERT_TRUE(certificates_.made());
  // Both 204 and 200 count as aborted; 500 is reported with the store's error text.
  for (int abortStatus : {204, 200, 500}) {
    auto peer = startPeer({{"abortStatus", abortStatus}});
    RecordingUploadDelegate delegate;
    support::AmazonUploaderController controller(&delegate, configuration_);
    controller.uploadFileToAmazon(makeFile(25 * kMiB), "Case 7/");
    // Abort once the first part is under way: its cancellation is not reported.
    ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return delegate.lastWritten > 0; }));
    controller.abortAmazonUpload();
    ASSERT_TRUE(finished(delegate));
    EXPECT_EQ(delegate.calls, std::vector<std::string>{abortStatus == 500 ? "error internal server error" : "aborted"});
    // The cancelled part may be recorded after the abort: look the abort up.
    std::optional<testing_support::CapturedRequest> abort;
    // requests() returns a copy of the list, so the DELETE found in it is copied out to outlive
    // the search.
    ASSERT_TRUE(testing_support::waitForCondition([&] {
      for (const auto& request : peer->requests()) {
        if (request.method == "DELETE") abort = request;
      }
      return abort.has_value();
    }));
    EXPECT_EQ(abort->path, "/support%20bucket/Case%207/log%20file%2B1.zip");
    EXPECT_EQ(abort->query, "uploadId=upload-1.x");
    EXPECT_EQ(abort->header("X-Peer-Signature"), "ok");
  }

  auto peer = startPeer({});
  RecordingUploadDelegate single;
  support::AmazonUploaderController controller(&single, configuration_);
  controller.uploadFileToAmazon(makeFile(10 * kMiB - 1), "Case 7/");
  // Nothing runs the main loop between the upload and the next check, so cancelUpload must be
  // reported within this call. A single PUT has no upload id to abort.
  controller.abortAmazonUpload();
  EXPECT_EQ(single.calls, std::vector<std::string>{"cancelUpload"});
  // The next upload's answer comes after the cancelled one's, which reports nothing.
  controller.uploadFileToAmazon(makeFile(kMiB), "Case 7/");
  ASSERT_TRUE(finished(single, 2));
  // One cancelUpload and one "uploaded": a late report from the cancelled upload would make three.
  EXPECT_EQ(single.calls.size(), 2u);
  EXPECT_EQ(single.calls.back().rfind("uploaded ", 0), 0u);
}

// The two sizes take the two roads, 1 MiB as a single PUT and 10 MiB in parts; both must refuse an
// empty secret before a request goes out.
TEST_F(AmazonUploaderTest, WithoutKeysNothingIsSent) {
  ASSERT_TRUE(certificates_.made());
  auto peer = startPeer({});
  configuration_.secretKey.clear();
  RecordingUploadDelegate delegate;
  support::AmazonUploaderController controller(&delegate, configuration_);
  controller.uploadFileToAmazon(makeFile(kMiB), "Case 7/");
  controller.uploadFileToAmazon(makeFile(10 * kMiB), "Case 7/");
  ASSERT_TRUE(finished(delegate, 2));
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"error Cloud storage is not configured.",
                                                      "error Cloud storage is not configured."}));
  EXPECT_EQ(peer->requestCount(), 0u);
}

// The ETags come from the store's headers: written as text, a hostile one
// cannot add parts to the list. Replies are read for one element only.
TEST(StorageRepliesTest, ETagsAreEscapedAndRepliesGiveTheirElement) {
  // Part numbers are the positions in the list, from 1. Quotes stay as the store sent them, while
  // \x01, which XML 1.0 does not allow, is dropped.
  EXPECT_EQ(support::completeMultipartUploadBody({"\"9b2c\"", "x</ETag></Part><Part><ETag>&y\x01"}),
            "<CompleteMultipartUpload>\n<Part>\n<PartNumber>1</PartNumber>\n<ETag>\"9b2c\"</ETag>\n</Part>\n"
            "<Part>\n<PartNumber>2</PartNumber>\n<ETag>x&lt;/ETag&gt;&lt;/Part&gt;&lt;Part&gt;&lt;ETag&gt;&amp;y</ETag>\n"
            "</Part>\n</CompleteMultipartUpload>");
  const std::string initiate = "<InitiateMultipartUploadResult><UploadId>u-1</UploadId></InitiateMultipartUploadResult>";
  EXPECT_EQ(support::storageReplyElementText(initiate, "UploadId"), "u-1");
  // An element that is absent and a reply that does not parse both give nullopt, not an empty
  // string.
  EXPECT_EQ(support::storageReplyElementText(initiate, "Code"), std::nullopt);
  EXPECT_EQ(support::storageReplyElementText("<Error><Code>", "Code"), std::nullopt) << "not XML";
}

}  // namespace
