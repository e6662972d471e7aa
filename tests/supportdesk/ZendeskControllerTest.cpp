#include "support/ZendeskController.h"

#include <gtest/gtest.h>

#include "tests/support/HttpCaptureServer.h"
#include "tests/support/RunLoopWait.h"

namespace {

class RecordingDelegate : public support::ZendeskControllerDelegate_Protocol {
 public:
  bool respondsTo(std::string_view) const override { return true; }
  void setUserID(const std::string& id) override { calls.push_back("setUserID " + id); }
  void userInfoRetrieved() override { calls.push_back("userInfoRetrieved"); }
  void userInfoRetrievedFailed() override { calls.push_back("userInfoRetrievedFailed"); }
  platform::Dictionary applicationInfo() override { return {}; }
  std::vector<std::string> calls;
};

support::ZendeskConfiguration configurationFor(const std::string& base) {
  return {base + "/api/v2/", "agent@desk.example", "https://desk.example", "T0ken"};
}

TEST(ZendeskControllerTest, UserSearchSendsTheAgentLoginAndAnEncodedQuery) {
  testing_support::HttpCaptureServer server(
      R"([{"status":200,"body":"{\"users\":[{\"id\":42,\"verified\":false,\"organization_id\":null,\"name\":\"Ann\"}]}"}])");
  RecordingDelegate delegate;
  support::ZendeskController controller(&delegate, configurationFor(server.baseUrl()));
  controller.getUserInfoWithEmail("ann+x@example.org&role=admin");
  ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return !delegate.calls.empty() && delegate.calls.back() == "userInfoRetrieved"; }));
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
    RecordingDelegate delegate;
    support::ZendeskController controller(&delegate, configurationFor(server.baseUrl()));
    controller.getUserInfoWithEmail("ann@example.org");
    ASSERT_TRUE(testing_support::runMainLoopUntil([&] { return !delegate.calls.empty(); })) << c.script;
    EXPECT_EQ(delegate.calls, std::vector<std::string>{c.call}) << c.script;
    EXPECT_EQ(controller.zendeskUserState(), c.state) << c.script;
    EXPECT_EQ(controller.organizationID(), "null") << c.script;
  }
}

}  // namespace
