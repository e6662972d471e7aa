/*
 * Sends requests to the help desk's REST interface and turns the replies into delegate calls. A
 * request method builds an address and, where needed, a JSON body, and passes them to send with a
 * handler that judges the status, parses the body without exceptions and mostly reports through
 * tell. State is carried between calls: a user lookup stores the id that verifyUserWithEmail
 * needs, and loaded field options and the device tag feed createZendeskTicket, so those steps come
 * first.
 */
#include "support/ZendeskController.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "foundation/alerts/CVNAlertUtilities.h"
#include "platform/plist/Base64.h"
#include "support/PercentEncoding.h"
#include "support/SupportLog.h"
#include "support/SupportReplyLimit.h"
#include "support/ZendeskTexts.h"

namespace support {

namespace {
// These ids serve twice: as keys into ticketFieldsInfoDict_ when a tag is chosen, and as the field
// ids in a new ticket.
constexpr const char* kApplicationField = "246855";
constexpr const char* kDeviceModelField = "263331";
constexpr const char* kOSVersionField = "254783";

// Redirect statuses count as success, while 0, which send uses for "no reply", does not. Handlers
// that need data therefore check the body as well.
bool succeeded(long status) { return status >= 200 && status < 400; }

std::string infoString(const platform::Dictionary& info, const char* key) {
  auto it = info.find(key);
  return it == info.end() ? std::string() : it->second.stringOr("");
}

// "request" → "id" of a reply, when it is an integer.
std::optional<std::int64_t> requestID(const std::string& body) {
  // With exceptions turned off, malformed or empty input gives a discarded value. That is not an
  // object, so the next test returns none.
  nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  if (!reply.is_object() || !reply.contains("request") || !reply["request"].is_object()) return std::nullopt;
  const nlohmann::json& request = reply["request"];
  auto id = request.find("id");
  // Only a JSON integer is accepted; an id sent as the string "12" gives none.
  if (id == request.end() || !id->is_number_integer()) return std::nullopt;
  return id->get<std::int64_t>();
}
}  // namespace

// The session is given the main queue for its replies, which lets handlers change members without
// a lock, and a reply limit of 8 << 20 bytes, that is 8 MiB.
ZendeskController::ZendeskController(ZendeskControllerDelegate_Protocol* delegate, ZendeskConfiguration configuration)
    : delegate_(delegate),
      configuration_(std::move(configuration)),
      session_(std::make_unique<platform::URLSession>(platform::DispatchQueue::main(), kMaximumReply)) {}

// Delegate methods are optional: the call is made only if the delegate says it responds to that
// name. The string must therefore match the method called in the lambda, as the compiler does not
// check it. The delegate must not be null.
void ZendeskController::tell(std::string_view operation, const std::function<void()>& call) {
  if (delegate_->respondsTo(operation)) call();
}

void ZendeskController::tellRequestFailed(long status) {
  const std::string message = ZendeskTexts::updateFailure(status, configuration_.supportWebAddress);
  tell("zendeskRequestFailedErrorDescription", [&] { delegate_->zendeskRequestFailedErrorDescription(message); });
}

// The login is built from `email`: lookups and uploads pass the agent address, new tickets and
// updates the address given by the caller. The handler gets status 0 and an empty body when there
// is no reply, and is not called once the controller is gone.
void ZendeskController::send(std::string method, const std::string& address, std::string body,
                             const std::string& email, Handler handler,
                             std::optional<std::filesystem::path> uploadFile, std::string contentType) {
  // Handlers capture `this`, so they must not run after the controller's destruction. lifetime_ is
  // released with the controller, which makes this weak pointer expire. The test is sound only
  // while destruction and replies both happen on the main thread.
  auto alive = std::weak_ptr<int>(lifetime_);
  if (!configuration_.isComplete()) {
    // Without the token the help desk is unreachable: the same road as no connection.
    platform::DispatchQueue::main().async([handler, alive] {
      // Runs from the queue and not inside send, so the caller has returned before the failure
      // reaches it, as with a real reply.
      if (!alive.expired()) handler(0, {});
    });
    return;
  }
  platform::URLRequest request;
  request.method = std::move(method);
  // rfind with position 0 tests for a prefix. A relative address is appended as it is, so
  // baseAddress must end in "/": ".../api/v2/" and "users.json" give ".../api/v2/users.json".
  request.url = address.rfind("https://", 0) == 0 || address.rfind("http://", 0) == 0
                    ? address
                    : configuration_.baseAddress + address;
  request.certificateAuthorities = configuration_.certificateAuthorities;
  // Token login of the help desk: the user name is "<email>/token" and the password is the token,
  // joined by ":" as HTTP Basic authentication requires.
  std::string login = email + "/token:" + configuration_.token;
  request.headers.emplace_back(
      "Authorization", "Basic " + platform::base64Encode(reinterpret_cast<const std::uint8_t*>(login.data()), login.size()));
  // A GET without body or file gets no Content-Type.
  if (!body.empty() || uploadFile) request.headers.emplace_back("Content-Type", std::move(contentType));
  request.body = std::move(body);
  request.uploadFile = std::move(uploadFile);
  session_->dataTask(std::move(request), std::nullopt,
                     [handler, alive](platform::Result<platform::URLResponse> reply) {
                       // Must come first, since the handler may touch members of the controller.
                       if (alive.expired()) return;
                       if (!reply) handler(0, {});
                       else handler(reply->statusCode, reply->body);
                     });
}

// Null means that the field's options were not loaded; an empty array means that they were loaded
// and there are none. The pointer leads into ticketFieldsInfoDict_, whose content a later reply
// can replace, so use it at once and do not keep it.
const platform::Array* ZendeskController::optionsOf(const char* fieldID) const {
  auto it = ticketFieldsInfoDict_.find(fieldID);
  return it == ticketFieldsInfoDict_.end() ? nullptr : &it->second;
}

// The tag is worked out now from the options loaded so far, and options that arrive later do not
// change it. Call this after the device model field has been reported to the delegate.
void ZendeskController::setZendeskFieldTagForDeviceModelName(const std::string& modelName) {
  deviceModelTag_ = ZendeskTexts::deviceModelTag(modelName, optionsOf(kDeviceModelField));
}

void ZendeskController::getTicketFieldsInfoWithID(const std::string& fieldID) {
  send("GET", "ticket_fields/" + percentEncoded(fieldID, PercentEncodingPart::QueryValue) + ".json", {},
       configuration_.agentAddress, [this](long status, const std::string& body) {
         // A failed or malformed reply ends silently here and below: the delegate is told only
         // when options were stored.
         if (!succeeded(status)) return;
         nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
         if (!reply.is_object() || !reply.contains("ticket_field") || !reply["ticket_field"].is_object()) return;
         const nlohmann::json& field = reply["ticket_field"];
         auto id = field.find("id");
         if (id == field.end() || !id->is_number_integer()) return;
         platform::Array options;
         auto list = field.find("custom_field_options");
         if (list != field.end() && list->is_array()) {
           for (const nlohmann::json& option : *list) {
             if (!option.is_object()) continue;
             platform::Dictionary entry;
             for (const char* key : {"name", "value"}) {
               // Members that are missing or not strings are left out, so an entry can hold one
               // key or none.
               if (option.contains(key) && option[key].is_string()) entry[key] = option[key].get<std::string>();
             }
             options.push_back(std::move(entry));
           }
         }
         // The key is the id in the reply, written in decimal: 263331 becomes "263331", the form
         // that optionsOf looks up.
         const std::string fieldID = std::to_string(id->get<std::int64_t>());
         // Replaces options loaded earlier for the same field; a reply without an option list
         // stores an empty array.
         ticketFieldsInfoDict_[fieldID] = std::move(options);
         tell("ticketFieldsInfoRetrievedWithFieldUniqueID",
              [&] { delegate_->ticketFieldsInfoRetrievedWithFieldUniqueID(fieldID); });
       });
}

void ZendeskController::getTicketAllowLargeFileUpload(const std::optional<std::string>& ticketID) {
  if (!ticketID) return;
  send("GET", "tickets/" + percentEncoded(*ticketID, PercentEncodingPart::QueryValue) + ".json", {},
       configuration_.agentAddress, [this](long status, const std::string& body) {
         // Only a missing reply or an empty body counts as failure. An error status with a body,
         // such as 404 with a JSON message, goes on and answers "not allowed".
         if (status == 0 || body.empty()) {
           tellRequestFailed(status);
           return;
         }
         nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
         bool allowed = false;
         if (succeeded(status) && reply.is_object() && reply.contains("ticket") && reply["ticket"].is_object()) {
           const nlohmann::json& ticket = reply["ticket"];
           auto tags = ticket.find("tags");
           if (tags != ticket.end() && tags->is_array()) {
             // Comparing a tag that is not a string simply gives false, so odd entries do no harm.
             for (const nlohmann::json& tag : *tags) allowed = allowed || tag == "allowlargefileupload";
           }
         }
         tell("showUpdateTicketPanel", [&] { delegate_->showUpdateTicketPanel(allowed); });
       });
}

void ZendeskController::getUserInfoWithEmail(const std::optional<std::string>& email) {
  if (!email) {
    logInfo("Contact Support: ZendeskController: Error no email entered");
    return;
  }
  send("GET", "users/search.json?query=" + percentEncoded(*email, PercentEncodingPart::QueryValue), {},
       configuration_.agentAddress, [this](long status, const std::string& body) {
         // A server fault or no connection does not mean "no such user".
         if (!succeeded(status)) {
           tell("userInfoRetrievedFailed", [&] { delegate_->userInfoRetrievedFailed(); });
           return;
         }
         // A successful search may still have found nobody. userInfoRetrieved is sent in that case
         // too, so the delegate must look at zendeskUserState() to learn whether there is a user.
         updateUserInfoFromJSONData(body);
         tell("userInfoRetrieved", [&] { delegate_->userInfoRetrieved(); });
       });
}

void ZendeskController::createUserWithEmail(const std::optional<std::string>& email,
                                            const std::optional<std::string>& loginName) {
  // Missing input is only logged; the delegate gets no call and should not wait for one.
  if (!email || !loginName) {
    logInfo("Contact Support: ZendeskController: Error no email or login entered");
    return;
  }
  // The nested braces become JSON objects, and ordered_json keeps the keys in the order written.
  // The user is created as already verified.
  nlohmann::ordered_json body = {{"user", {{"name", *loginName}, {"email", *email}, {"verified", true}}}};
  send("POST", "users.json", body.dump(), configuration_.agentAddress, [this](long status, const std::string& reply) {
    if (!succeeded(status)) {
      tell("userInfoRetrievedFailed", [&] { delegate_->userInfoRetrievedFailed(); });
      return;
    }
    updateUserInfoFromJSONData(reply);
    tell("newUserCreated", [&] { delegate_->newUserCreated(); });
  });
}

// The address is only checked for presence. The user to update is taken from userID_, so a lookup
// that found a user must come first.
void ZendeskController::verifyUserWithEmail(const std::optional<std::string>& email) {
  if (!email) {
    logInfo("Contact Support: ZendeskController: Error no email entered");
    return;
  }
  nlohmann::ordered_json body = {{"user", {{"verified", true}}}};
  send("PUT", "users/" + percentEncoded(userID_, PercentEncodingPart::QueryValue) + ".json", body.dump(),
       configuration_.agentAddress, [this](long status, const std::string& reply) {
         // Only success is reported; after a failure the delegate hears nothing.
         if (succeeded(status) && !reply.empty()) tell("userHasBeenVerified", [&] { delegate_->userHasBeenVerified(); });
       });
}

// Makes no request and tests nothing: the alert appears on each call, and the delegate is told
// once it has closed.
void ZendeskController::checkConnectionToZendesk() {
  foundation::CVNAlertUtilities::runWarningAlertPanelWithTitle(
      "Error", "We could not connect to the Corvane Support Desk. Check your Internet connection and your Firewall.",
      {"OK"});
  if (delegate_) delegate_->zendeskConnectionDidFail();
}

void ZendeskController::uploadFilesAtPath(const std::filesystem::path& path) {
  // On Linux a directory can be opened for reading, hence the second test. Either failure returns
  // without telling the delegate.
  if (!std::ifstream(path, std::ios::binary).good() || std::filesystem::is_directory(path)) return;
  // Only the last path component is sent, not the folder it lies in.
  const std::string name = percentEncoded(path.filename().string(), PercentEncodingPart::QueryValue);
  // The JSON body stays empty because the file itself is the payload, passed as the upload file
  // with its own content type.
  send("POST", "uploads.json?filename=" + name, {}, configuration_.agentAddress,
       [this](long status, const std::string& body) {
         if (!succeeded(status) || body.empty()) {
           tellRequestFailed(status);
           return;
         }
         const std::optional<std::string> token = uploadTokenFromReply(body);
         // A successful reply without a usable token still arrives here, so the delegate must
         // handle none.
         tell("filesUploadedWithToken", [&] { delegate_->filesUploadedWithToken(token); });
       },
       path, "application/binary");
}

bool ZendeskController::createZendeskTicket(const ZendeskNewTicket& ticket) {
  // Called directly and not through tell, because applicationInfo is the one operation each
  // delegate must implement and its result is needed at once.
  const platform::Dictionary info = delegate_->applicationInfo();
  std::string text = ZendeskTexts::encodeStringForPost(ticket.description);
  if (ticket.uploadToken) text += *ticket.uploadToken;
  text = ZendeskTexts::encodeStringForPost(text);
  // Missing and empty text both become "-", so these fields are not sent blank.
  auto orDash = [](const std::optional<std::string>& value) { return value && !value->empty() ? *value : "-"; };
  // deviceModelTag_ is what setZendeskFieldTagForDeviceModelName last stored, or "unknown_device"
  // if it was not called. The application and system tags are chosen here from the options loaded
  // so far.
  const std::pair<const char*, std::string> fields[] = {
      {kApplicationField, ZendeskTexts::applicationTag(infoString(info, "bundleName"), optionsOf(kApplicationField))},
      {kDeviceModelField, deviceModelTag_},
      {"246871", "unknown_video_device"},
      {"263141", ticket.requesterType},
      {"20566173", "unknow_saleschannel"},
      {"265394", orDash(ticket.endUserCompany)},
      {"465067", orDash(ticket.company)},
      {kOSVersionField, ZendeskTexts::osTag(infoString(info, "macOSVersionString"), optionsOf(kOSVersionField))},
      {"246856", infoString(info, "bundleVersion")},
  };
  nlohmann::ordered_json customFields = nlohmann::ordered_json::array();
  for (const auto& [id, value] : fields) customFields.push_back({{"id", id}, {"value", value}});
  // Created as an array explicitly, so that without a tag the body holds [] and not null.
  nlohmann::ordered_json tags = nlohmann::ordered_json::array();
  // The owner sets this public flag, and must do so before the ticket is created.
  if (isSupportFolderTooLarge) tags.push_back("logstoolarge");
  nlohmann::ordered_json body = {{"request",
                                  {{"subject", ticket.title},
                                   {"custom_fields", customFields},
                                   {"comment", {{"html_body", text}}},
                                   {"tags", tags}}}};
  send("POST", "requests.json", body.dump(), ticket.email, [this](long status, const std::string& reply) {
    // An error status and a success without a readable id both become none: 422, or 201 with a
    // malformed body, lead to the failure message below.
    std::optional<std::int64_t> id = succeeded(status) ? requestID(reply) : std::nullopt;
    if (id) {
      tell("zendeskTicketSentSuccessFullyWithTicketUniqueID",
           [&] { delegate_->zendeskTicketSentSuccessFullyWithTicketUniqueID(*id); });
      return;
    }
    // A success without the new ticket's id is no success for the customer.
    const std::string message = ZendeskTexts::creationFailure(status, configuration_.supportWebAddress);
    tell("creationTicketFailedErrorDescription", [&] { delegate_->creationTicketFailedErrorDescription(message); });
  });
  // Says only that the request was handed to send. The outcome comes later through one of the two
  // delegate calls above.
  return true;
}

void ZendeskController::updateZendeskTicketWithUploadToken(const std::optional<std::string>& uploadToken,
                                                           const std::string& ticketID,
                                                           const std::optional<std::string>& comment,
                                                           const std::string& email, bool isInternalNote) {
  nlohmann::ordered_json note = {{"html_body", ZendeskTexts::encodeStringForPost(comment)}};
  const std::string id = percentEncoded(ticketID, PercentEncodingPart::QueryValue);
  // An internal note goes to the "tickets" address as a non-public comment, while a customer's
  // comment goes to "requests". The JSON wrapper key differs accordingly.
  if (isInternalNote) {
    note["public"] = false;
    if (uploadToken) note["uploads"] = *uploadToken;
    nlohmann::ordered_json body = {{"ticket", {{"comment", note}}}};
    // The empty handler drops the outcome, so the delegate is told of neither success nor failure
    // of an internal note.
    send("PUT", "tickets/" + id + ".json", body.dump(), email, [](long, const std::string&) {});
    return;
  }
  // Without a token the "uploads" key is left out altogether and not sent as null.
  if (uploadToken) note["uploads"] = *uploadToken;
  nlohmann::ordered_json body = {{"request", {{"comment", note}}}};
  send("PUT", "requests/" + id + ".json", body.dump(), email, [this](long status, const std::string& reply) {
    std::optional<std::int64_t> updated = succeeded(status) ? requestID(reply) : std::nullopt;
    if (updated) {
      // The id is printed as unsigned, so a negative one would show as a huge number: -1 gives
      // 18446744073709551615.
      const std::string text = std::to_string(static_cast<std::uint64_t>(*updated));
      tell("zendeskTicketUpdatedSuccessFullyWithTicketUniqueID",
           [&] { delegate_->zendeskTicketUpdatedSuccessFullyWithTicketUniqueID(text); });
      return;
    }
    // The window waits for one of the two answers, also when nothing came back.
    const std::string message = ZendeskTexts::updateFailure(status, configuration_.supportWebAddress);
    tell("updateTicketFailedErrorDescription", [&] { delegate_->updateTicketFailedErrorDescription(message); });
  });
}

std::optional<std::string> ZendeskController::uploadTokenFromReply(const std::string& body) {
  const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  // A token that is null or a number counts as none.
  if (!reply.is_object() || !reply.contains("token") || !reply["token"].is_string()) return std::nullopt;
  return reply["token"].get<std::string>();
}

// Sets zendeskUserState_ to 0 for a verified user, 1 for one not verified and 2 when the reply
// holds no usable user. With 2 it returns early and leaves id, name and organization as they were,
// so read the state before trusting those.
void ZendeskController::updateUserInfoFromJSONData(const std::string& body) {
  nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  const nlohmann::json* users = reply.is_object() && reply.contains("users") ? &reply["users"] : nullptr;
  if (!users || !users->is_array() || users->empty() || !(*users)[0].is_object()) {
    zendeskUserState_ = 2;
    return;
  }
  // Only the first user counts, even if the search matched several.
  const nlohmann::json& user = (*users)[0];
  auto id = user.find("id");
  // The parser stores non-negative integers as unsigned, so -5, 5.0 and "5" are all refused.
  if (id == user.end() || !id->is_number_unsigned()) {
    zendeskUserState_ = 2;
    return;
  }
  auto verified = user.find("verified");
  // A missing "verified", or one that is not a boolean, counts as not verified.
  zendeskUserState_ = verified != user.end() && verified->is_boolean() && verified->get<bool>() ? 0 : 1;
  userID_ = std::to_string(id->get<std::uint64_t>());
  auto organization = user.find("organization_id");
  // No organization gives an empty string here, whereas the member starts out as "null" before the
  // first lookup.
  organizationID_ = organization != user.end() && organization->is_number_unsigned()
                        ? std::to_string(organization->get<std::uint64_t>())
                        : std::string();
  auto name = user.find("name");
  userName_ = name != user.end() && name->is_string() ? name->get<std::string>() : std::string();
  // Comes last so that the accessors already return the new user when the delegate is called. It
  // also precedes the userInfoRetrieved or newUserCreated that the request's handler sends
  // afterwards.
  tell("setUserID", [&] { delegate_->setUserID(userID_); });
}

}  // namespace support
