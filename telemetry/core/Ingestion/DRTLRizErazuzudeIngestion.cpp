/*
 * Turns a container of logs into one HTTP request and passes the outcome back under the
 * container's own batch id. sendAsync refuses an invalid container before the base class sees it;
 * the overrides of the base class then supply the headers, the body and the masked text for
 * logging. The headers are gathered by walking the same logs that make up the body, with tickets
 * looked up in the process-wide DRTLTicketCache.
 */
#include "telemetry/core/Ingestion/DRTLRizErazuzudeIngestion.h"

#include <set>

#include <nlohmann/json.hpp>

#include "telemetry/core/Channel/DRTLLogContainer.h"
#include "telemetry/core/DRTLLogger.h"
#include "telemetry/core/Logs/DRTLSharedSchemaLog.h"
#include "telemetry/core/Utility/DRTLUtility.h"
#include "telemetry/core/Ingestion/DRTLTicketCache.h"

namespace telemetry::core {

// These headers are fixed at construction; those that depend on the batch or the clock are added
// by getHeadersWithData on top of them.
DRTLRizErazuzudeIngestion::DRTLRizErazuzudeIngestion(std::shared_ptr<DRTLHttpClientProtocol> httpClient,
                                                     const std::string& baseUrl)
    : DRTLHttpIngestion(std::move(httpClient), baseUrl, "/RizErazuzude/1.0",
                        {{"Content-Type", "application/x-json-stream; charset=utf-8"},
                         {"Client-Version", "DRT-iOS-ObjectiveC-no-" + DRTLUtility::sdkVersion() + "-no"}},
                        {}) {}

void DRTLRizErazuzudeIngestion::sendAsync(const std::shared_ptr<DRTLLogContainer>& container,
                                          DRTLSendAsyncCompletionHandler handler) {
  // Read before the validity check, so that a refused container still reports its id; a null
  // container reports none.
  const std::optional<std::string> batchId = container ? container->batchId : std::nullopt;
  if (!container || !container->isValid()) {
    platform::Error error(DRTLErrorDomain, DRTLLogInvalidContainerErrorCode, "Invalid log container.");
    DRTLLogError(error.localizedDescription);
    if (handler) handler(batchId, nullptr, std::nullopt, error);
    return;
  }
  // The wrapper ignores the id the base passes and hands on the captured batchId, so success and
  // failure name the batch in the same way.
  DRTLHttpIngestion::sendAsync(
      container, [batchId, handler](const std::optional<std::string>&, const std::shared_ptr<DRTLHttpResponse>& response,
                                    const std::optional<std::string>& data, const std::optional<platform::Error>& error) {
        if (handler) handler(batchId, response, data, error);
      });
}

DRTLHttpHeaders DRTLRizErazuzudeIngestion::getHeadersWithData(const std::shared_ptr<DRTLLogContainer>& data,
                                                              const std::optional<std::string>&) {
  DRTLHttpHeaders headers = httpHeaders();
  // The set drops duplicates and sorts: logs with tokens {b} and {a, b} give the header "a,b".
  std::set<std::string> tokens;
  nlohmann::json tickets = nlohmann::json::object();
  // A null container is walked as an empty list, which leaves an empty "apikey" and no "Tickets".
  for (const auto& log : data ? data->logs : std::vector<std::shared_ptr<DRTLAbstractLog>>{}) {
    if (auto logTokens = log->transmissionTargetTokens()) tokens.insert(logTokens->begin(), logTokens->end());
    const auto* shared = dynamic_cast<const DRTLSharedSchemaLog*>(log.get());
    // Logs of other types, or without ticket keys, have already added their tokens above and only
    // skip the ticket lookup.
    if (!shared || !shared->ext || !shared->ext->protocolExt || !shared->ext->protocolExt->ticketKeys) continue;
    for (const std::string& key : *shared->ext->protocolExt->ticketKeys) {
      // A key with no cached ticket is left out, and a key shared by several logs fills one entry.
      if (auto ticket = DRTLTicketCache::sharedInstance().ticketFor(key)) tickets[key] = *ticket;
    }
  }
  std::string apiKey;
  for (const std::string& token : tokens) apiKey += (apiKey.empty() ? "" : ",") + token;
  headers["apikey"] = apiKey;
  headers["Upload-Time"] = std::to_string(static_cast<long long>(DRTLUtility::nowInMilliseconds()));
  // The replace handler substitutes invalid UTF-8 in a ticket; the strict one would throw from
  // here and abort the request.
  if (!tickets.empty()) headers["Tickets"] = tickets.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return headers;
}

std::optional<std::string> DRTLRizErazuzudeIngestion::getPayloadWithData(const std::shared_ptr<DRTLLogContainer>& data) {
  if (!data) return std::nullopt;
  std::string body;
  // Every line ends in a newline, the last one too. One log that fails to serialize costs only its
  // own line; if all fail, the body is an empty string, not none.
  for (const auto& log : data->logs) {
    if (std::optional<std::string> line = log->serializeLogWithPrettyPrinting(false)) {
      body += *line + "\n";
    } else {
      DRTLLogError(std::string("A log could not be serialized and is left out of the request."));
    }
  }
  return body;
}

std::optional<std::string> DRTLRizErazuzudeIngestion::obfuscateResponsePayload(const std::string& payload) {
  // The pattern allows whitespace around the colon, but the replacement has fixed spacing, so
  // "token":"abc" comes out as "token" : "***".
  return DRTLUtility::obfuscateString(payload, "\"token\"\\s*:\\s*\"[^\"]+\"", "\"token\" : \"***\"");
}

std::string DRTLRizErazuzudeIngestion::obfuscateTargetTokens(const std::string& tokens) {
  std::string masked;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = tokens.find(',', start);
    // Each token is masked by itself, so each keeps its own last 8 characters:
    // "abcdefghijkl,mnopqrstuvwx" becomes "****efghijkl,****qrstuvwx".
    masked += DRTLHttpUtil::hideSecret(tokens.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return masked;
    masked += ",";
    start = comma + 1;
  }
}

std::string DRTLRizErazuzudeIngestion::obfuscateTickets(const std::string& tickets) {
  // Parsing runs with exceptions off, so malformed text comes back as a discarded value and is
  // masked whole below.
  nlohmann::json parsed = nlohmann::json::parse(tickets, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return "***";
  // The binding refers to the element inside parsed, so the assignment changes the document
  // itself; the ticket keys stay readable.
  for (auto& [key, value] : parsed.items()) value = "***";
  return parsed.dump();
}

void DRTLRizErazuzudeIngestion::willSendHTTPRequestToURL(const std::string& url, const DRTLHttpHeaders& headers) {
  // Levels grow less detailed as their number rises, so anything above verbose returns before the
  // masking work is done.
  if (DRTLLogger::currentLogLevel() > DRTLLogLevelVerbose) return;
  std::string lines;
  for (const auto& [name, value] : headers) {
    // The names must match, case included, those set in getHeadersWithData; a renamed header would
    // fall through to the last branch and be logged unmasked.
    const std::string shown = name == "apikey" ? obfuscateTargetTokens(value)
                              : name == "Tickets" ? obfuscateTickets(value)
                                                  : value;
    lines += (lines.empty() ? "" : ", ") + name + " = " + shown;
  }
  DRTLLogVerbose("URL: " + url);
  DRTLLogVerbose("Headers: " + lines);
}

}  // namespace telemetry::core
