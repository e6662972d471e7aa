#include "support/ZendeskController.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/alerts/RecordingAlertPresenter.h"
#include "tests/common/HttpCaptureServer.h"
#include "tests/common/RunLoopWait.h"
#include "tests/common/TemporaryDirectory.h"
#include "tests/support/RecordingZendeskDelegate.h"
#include "tests/support/TestCertificates.h"

namespace {

// "Basic " + Base64 of "<address>/token:T0ken", computed independently.
std::string basicFor(const std::string& address) {
  const std::string login = address + "/token:T0ken";
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < login.size(); i += 3) {
    std::uint32_t chunk = static_cast<unsigned char>(login[i]) << 16;
    if (i + 1 < login.size()) chunk |= static_cast<unsigned char>(login[i + 1]) << 8;
    if (i + 2 < login.size()) chunk |= static_cast<unsigned char>(login[i + 2]);
    out += alphabet[(chunk >> 18) & 63];
    out += alphabet[(chunk >> 12) & 63];
    out += i + 1 < login.size() ? alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < login.size() ? alphabet[chunk & 63] : '=';
  }
  return "Basic " + out;
}

bool waitForCalls(const RecordingZendeskDelegate& delegate, std::size_t count) {
  return testing_support::runMainLoopUntil([&] { return delegate.calls.size() >= count; });
}

TEST(ZendeskControllerTest, UserSearchSendsTheAgentLoginAndAnEncodedQuery) {
  testing_support::HttpCaptureServer server(
      R"([{"status":200,"body":"{\"users\":[{\"id\":42,\"verified\":false,\"organization_id\":null,\"name\":\"Ann\"}]}"}])");
  RecordingZendeskDelegate delegate;
  support::ZendeskController controller(&delegate, configurationFor(server.baseUrl()));
  controller.getUserInfoWithEmail("ann+x@example.org&role=admin");
  ASSERT_TRUE(waitForCalls(delegate, 2));
  ASSERT_TRUE(server.waitForRequests(1));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v2/users/search.json");
  EXPECT_EQ(requests[0].query, "query=ann%2Bx%40example.org%26role%3Dadmin");
  EXPECT_EQ(requests[0].header("Authorization"), "Basic YWdlbnRAZGVzay5leGFtcGxlL3Rva2VuOlQwa2Vu");
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"setUserID 42", "userInfoRetrieved"}));
  EXPECT_EQ(controller.zendeskUserState(), 1);
  EXPECT_EQ(controller.organizationID(), "");
  EXPECT_EQ(controller.userName(), "Ann");
}

TEST(ZendeskControllerTest, UserSearchOutcomes) {
  struct Case {
    const char* script;
    const char* call;
    int state;
  };
  const Case cases[] = {
      {R"([{"status":200,"body":"{\"users\":[]}"}])", "userInfoRetrieved", 2},
      {R"([{"status":200,"body":"not json"}])", "userInfoRetrieved", 2},
      {R"([{"status":200,"body":"{\"users\":[{\"id\":\"7\"}]}"}])", "userInfoRetrieved", 2},
      {R"([{"status":422}])", "userInfoRetrievedFailed", 2},
      {R"([{"status":500}])", "userInfoRetrievedFailed", 2},
  };
  for (const auto& c : cases) {
    testing_support::HttpCaptureServer server(c.script);
    RecordingZendeskDelegate delegate;
    support::ZendeskController controller(&delegate, configurationFor(server.baseUrl()));
    controller.getUserInfoWithEmail("ann@example.org");
    ASSERT_TRUE(waitForCalls(delegate, 1)) << c.script;
    EXPECT_EQ(delegate.calls, std::vector<std::string>{c.call}) << c.script;
    EXPECT_EQ(controller.zendeskUserState(), c.state) << c.script;
    EXPECT_EQ(controller.organizationID(), "null") << c.script;
  }
}

// The agent's operations over https with the test's CA: paths, methods,
// bodies and the agent login exact.
TEST(ZendeskControllerTest, AgentRequestsOverTlsWithTheConfiguredAuthority) {
  const TestCertificates& certificates = TestCertificates::shared();
  ASSERT_TRUE(certificates.made());
  testing_support::HttpCaptureServer server(
      R"([{"status":200,"body":"{\"ticket_field\":{\"id\":263331,\"custom_field_options\":[{\"name\":\"Mac Pro\",\"value\":\"mac_pro\"},7]}}"},
          {"status":200,"body":"{\"ticket\":{\"tags\":[\"x\",\"allowlargefileupload\"]}}"},
          {"status":201,"body":"{\"users\":[{\"id\":9,\"verified\":true,\"organization_id\":5,\"name\":\"Bo\"}]}"},
          {"status":200,"body":"{\"user\":{}}"},
          {"status":201,"body":"{\"token\":\"up-1\"}"}])",
      certificates.server());
  ASSERT_EQ(server.baseUrl().rfind("https://", 0), 0u);
  RecordingZendeskDelegate delegate;
  support::ZendeskController controller(&delegate, configurationFor(server.baseUrl(), certificates.authority()));
  testing_support::TemporaryDirectory folder;
  const auto attachment = folder / "logs & more=1.zip";
  std::ofstream(attachment, std::ios::binary) << std::string("PK\0\1", 4);

  controller.getTicketFieldsInfoWithID("263331");
  ASSERT_TRUE(waitForCalls(delegate, 1));
  controller.setZendeskFieldTagForDeviceModelName("Mac Pro");
  controller.getTicketAllowLargeFileUpload("77");
  ASSERT_TRUE(waitForCalls(delegate, 2));
  controller.createUserWithEmail("bo@example.org", "Bo");
  ASSERT_TRUE(waitForCalls(delegate, 4));
  controller.verifyUserWithEmail("bo@example.org");
  ASSERT_TRUE(waitForCalls(delegate, 5));
  controller.uploadFilesAtPath(attachment);
  controller.uploadFilesAtPath(folder / "missing.zip");  // sends nothing
  ASSERT_TRUE(waitForCalls(delegate, 6));

  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"fields 263331", "panel YES", "setUserID 9", "newUserCreated",
                                                      "userHasBeenVerified", "token up-1"}));
  EXPECT_EQ(controller.zendeskFieldTagForDeviceModelName(), "mac_pro");
  EXPECT_EQ(controller.organizationID(), "5");
  EXPECT_EQ(controller.zendeskUserState(), 0);
  ASSERT_TRUE(server.waitForRequests(5));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  const std::pair<std::string, std::string> expected[] = {
      {"GET", "/api/v2/ticket_fields/263331.json"}, {"GET", "/api/v2/tickets/77.json"},
      {"POST", "/api/v2/users.json"},               {"PUT", "/api/v2/users/9.json"},
      {"POST", "/api/v2/uploads.json"}};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, expected[i].first);
    EXPECT_EQ(requests[i].path, expected[i].second);
    EXPECT_EQ(requests[i].header("Authorization"), basicFor("agent@desk.example"));
  }
  EXPECT_EQ(requests[2].body, R"({"user":{"name":"Bo","email":"bo@example.org","verified":true}})");
  EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[3].body, R"({"user":{"verified":true}})");
  EXPECT_EQ(requests[4].query, "filename=logs%20%26%20more%3D1.zip");
  EXPECT_EQ(requests[4].header("Content-Type"), "application/binary");
  EXPECT_EQ(requests[4].body, std::string("PK\0\1", 4));
}

TEST(ZendeskControllerTest, AnUntrustedCertificateOrAMissingTokenReachesNothing) {
  const TestCertificates& certificates = TestCertificates::shared();
  ASSERT_TRUE(certificates.made());
  testing_support::HttpCaptureServer server(R"([{"status":200,"body":"{\"users\":[]}"}])", certificates.server());
  for (bool withToken : {true, false}) {
    RecordingZendeskDelegate delegate;
    support::ZendeskConfiguration configuration = configurationFor(server.baseUrl(), certificates.authority());
    if (withToken) configuration.certificateAuthorities.reset();  // the system's authorities do not know ours
    else configuration.token.clear();
    support::ZendeskController controller(&delegate, configuration);
    controller.getUserInfoWithEmail("ann@example.org");
    ASSERT_TRUE(waitForCalls(delegate, 1));
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"userInfoRetrievedFailed"});
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST(ZendeskControllerTest, ALargeFileCheckOrAttachmentWithoutAnAnswerIsReported) {
  testing_support::HttpCaptureServer server(R"([{"status":200,"body":""},{"status":503,"body":"busy"}])");
  RecordingZendeskDelegate delegate;
  support::ZendeskController controller(&delegate, configurationFor(server.baseUrl()));
  controller.getTicketAllowLargeFileUpload(std::string("42"));
  ASSERT_TRUE(waitForCalls(delegate, 1));
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "zendesk-attachment-test.zip";
  std::ofstream(file) << "zip";
  controller.uploadFilesAtPath(file);
  ASSERT_TRUE(waitForCalls(delegate, 2));
  std::filesystem::remove(file);
  ASSERT_EQ(delegate.calls.size(), 2u);
  EXPECT_EQ(delegate.calls[0].rfind("failed We could not update your support ticket.\n\nError Code:200", 0), 0u);
  EXPECT_EQ(delegate.calls[1].rfind("failed We could not update your support ticket.\n\nError Code:503", 0), 0u);
}

TEST(ZendeskControllerTest, TicketCreationSendsTheFieldsOnTheCustomersBehalf) {
  testing_support::HttpCaptureServer server(
      R"([{"status":200,"body":"{\"ticket_field\":{\"id\":246855,\"custom_field_options\":[{\"name\":\"Vantelio Video\",\"value\":\"vv\"}]}}"},
          {"status":200,"body":"{\"ticket_field\":{\"id\":254783,\"custom_field_options\":[{\"name\":\"Catalina\",\"value\":\"osx_10.15\"}]}}"},
          {"status":201,"body":"{\"request\":{\"id\":1234}}"}])");
  RecordingZendeskDelegate delegate;
  support::ZendeskController controller(&delegate, configurationFor(server.baseUrl()));
  controller.getTicketFieldsInfoWithID("246855");
  controller.getTicketFieldsInfoWithID("254783");
  ASSERT_TRUE(waitForCalls(delegate, 2));
  controller.isSupportFolderTooLarge = true;
  EXPECT_TRUE(controller.createZendeskTicket({"tok\"1", "cu@example.org", "Freeze", "It \"froze\"\tat\nnoon \\p",
                                              std::nullopt, "", "operator"}));
  ASSERT_TRUE(waitForCalls(delegate, 3));
  EXPECT_EQ(delegate.calls.back(), "sent 1234");
  ASSERT_TRUE(server.waitForRequests(3));
  const auto request = server.requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/v2/requests.json");
  EXPECT_EQ(request.header("Authorization"), basicFor("cu@example.org"));
  EXPECT_EQ(request.body,
            R"({"request":{"subject":"Freeze","custom_fields":[{"id":"246855","value":"vv"},)"
            R"({"id":"263331","value":"unknown_device"},{"id":"246871","value":"unknown_video_device"},)"
            R"({"id":"263141","value":"operator"},{"id":"20566173","value":"unknow_saleschannel"},)"
            R"({"id":"265394","value":"-"},{"id":"465067","value":"-"},{"id":"254783","value":"osx_10.15"},)"
            R"({"id":"246856","value":"4.2.1"}],"comment":{"html_body":"It 'froze' at<br>noon |ptok'1"},)"
            R"("tags":["logstoolarge"]}})");
}

TEST(ZendeskControllerTest, CreationAndUpdateOutcomesGiveTheExactTexts) {
  const std::string clientCreate =
      "We could not create your support ticket.\n\nHTTP Error Code: 422 unprocessable entity\n\n"
      "Please try again or manually create a ticket on our support desk.\nhttps://desk.example.";
  const std::string serverCreate =
      "We could not create your support ticket.\n\nError Code:500 internal server error\n\n"
      "Please try again later or choose \"Collect Logs\" and send us the logs by email.";
  const std::string clientUpdate =
      "We could not update your support ticket.\n\nError Code: 422 unprocessable entity\n\n"
      "Please try again or manually create a ticket on our support desk.\nhttps://desk.example.";
  const std::string noConnectionUpdate =
      "We could not update your support ticket.\n\nError Code:0 no error\n\n"
      "Please try again later or choose \"Collect Logs\" and send us the logs by email.";
  struct Case {
    const char* script;  // nullptr: nothing listens
    bool update;
    std::string expected;
  };
  const Case cases[] = {
      {R"([{"status":422}])", false, clientCreate},
      {R"([{"status":500}])", false, serverCreate},
      {nullptr, false, "We could not create your support ticket.\n\nError Code:0 no error\n\n"
                       "Please try again later or choose \"Collect Logs\" and send us the logs by email."},
      {R"([{"status":200,"body":"{\"request\":{\"id\":\"x\"}}"}])", false,
       "We could not create your support ticket.\n\nError Code:200 no error\n\n"
       "Please try again later or choose \"Collect Logs\" and send us the logs by email."},
      {R"([{"status":200,"body":"{\"request\":{\"id\":88}}"}])", true, "updated 88"},
      {R"([{"status":422}])", true, clientUpdate},
      {nullptr, true, noConnectionUpdate},
  };
  for (const auto& c : cases) {
    std::optional<testing_support::HttpCaptureServer> server;
    std::string origin = "http://127.0.0.1:9";  // discard port: refused
    if (c.script) origin = server.emplace(c.script).baseUrl();
    RecordingZendeskDelegate delegate;
    support::ZendeskController controller(&delegate, configurationFor(origin));
    if (c.update) controller.updateZendeskTicketWithUploadToken(std::nullopt, "88", "thanks", "cu@example.org", false);
    else controller.createZendeskTicket({std::nullopt, "cu@example.org", "t", "d", "Co", "End", "operator"});
    ASSERT_TRUE(waitForCalls(delegate, 1)) << c.expected;
    EXPECT_EQ(delegate.calls, std::vector<std::string>{c.expected});
  }
}

TEST(ZendeskControllerTest, UpdatesGoPublicThroughRequestsAndAsNotesThroughTickets) {
  testing_support::HttpCaptureServer server(R"([{"status":200,"body":"{\"request\":{\"id\":88}}"}])");
  RecordingZendeskDelegate delegate;
  support::ZendeskController controller(&delegate, configurationFor(server.baseUrl()));
  controller.updateZendeskTicketWithUploadToken("up-1", "88", "see \"log\"", "cu@example.org", false);
  controller.updateZendeskTicketWithUploadToken(std::nullopt, "88", "note", "cu@example.org", true);
  ASSERT_TRUE(server.waitForRequests(2));
  ASSERT_TRUE(waitForCalls(delegate, 1));
  auto requests = server.requests();
  std::sort(requests.begin(), requests.end(), [](auto& a, auto& b) { return a.path < b.path; });
  EXPECT_EQ(requests[0].path, "/api/v2/requests/88.json");
  EXPECT_EQ(requests[0].body, R"({"request":{"comment":{"html_body":"see 'log'","uploads":"up-1"}}})");
  EXPECT_EQ(requests[1].path, "/api/v2/tickets/88.json");
  EXPECT_EQ(requests[1].body, R"({"ticket":{"comment":{"html_body":"note","public":false}}})");
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.header("Authorization"), basicFor("cu@example.org"));
  }
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"updated 88"});
}

}  // namespace

TEST(ZendeskControllerTest, ConnectionFailureIsToldInItsOwnAlertThenToTheDelegate) {
  auto alerts = std::make_shared<foundation::RecordingAlertPresenter>();
  foundation::ScopedAlertPresenter presenting(alerts);
  RecordingZendeskDelegate delegate;
  support::ZendeskController client(&delegate, configurationFor("https://127.0.0.1:9"));
  client.checkConnectionToZendesk();
  ASSERT_EQ(alerts->alerts().size(), 1u);
  const foundation::AlertRequest alert = alerts->alerts()[0];
  EXPECT_EQ(alert.title, "Error");
  EXPECT_EQ(alert.message, "We could not connect to the Corvane Support Desk. Check your Internet connection and your Firewall.");
  EXPECT_EQ(alert.buttonTitles, std::vector<std::string>{"OK"});
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"zendeskConnectionDidFail"});
}
