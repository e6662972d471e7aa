/*
 * Builds a text or binary attachment log and converts it to JSON, to an archive and back. The
 * factories lead to the constructors, which all end in the default one, where the attachment id
 * and log type are set. The error id is left unset there and has to be filled in before isValid
 * can succeed. Unlike the error logs, it extends DRTLAbstractLog directly and carries no
 * properties.
 */
#include "telemetry/services/crashes/logs/DRTLErrorAttachmentLog.h"

#include "foundation/digests/GenerateUniqueID.h"
#include "platform/plist/Base64.h"
#include "telemetry/core/Logs/DRTLArchiveValues.h"
#include "telemetry/services/crashes/logs/DRTLRecordSupport.h"

namespace telemetry::crashes {

DRTLErrorAttachmentLog::DRTLErrorAttachmentLog() : attachmentId(foundation::GenerateUniqueID::generateUniqueID()) {
  type = "errorAttachment";
}

// Copies the string's bytes unchanged, without converting or checking the encoding, so the caller
// must supply UTF-8. Zero bytes inside the text are kept.
DRTLErrorAttachmentLog::DRTLErrorAttachmentLog(std::optional<std::string> filename, const std::string& attachmentText)
    : DRTLErrorAttachmentLog(std::move(filename), std::vector<std::uint8_t>(attachmentText.begin(), attachmentText.end()),
                             std::string("text/plain")) {}

DRTLErrorAttachmentLog::DRTLErrorAttachmentLog(std::optional<std::string> name, std::vector<std::uint8_t> attachmentBinary,
                                               std::optional<std::string> mediaType)
    : DRTLErrorAttachmentLog() {
  // The parameter is called name because one called filename would hide the member assigned here.
  filename = std::move(name);
  data = std::move(attachmentBinary);
  contentType = std::move(mediaType);
}

std::shared_ptr<DRTLErrorAttachmentLog> DRTLErrorAttachmentLog::attachmentWithText(const std::string& text,
                                                                                  std::optional<std::string> filename) {
  // The factories take the content first and the constructors take the file name first, hence the
  // swapped arguments.
  return std::make_shared<DRTLErrorAttachmentLog>(std::move(filename), text);
}

std::shared_ptr<DRTLErrorAttachmentLog> DRTLErrorAttachmentLog::attachmentWithBinary(
    std::vector<std::uint8_t> data, std::optional<std::string> filename, std::optional<std::string> contentType) {
  return std::make_shared<DRTLErrorAttachmentLog>(std::move(filename), std::move(data), std::move(contentType));
}

DRTLJSON DRTLErrorAttachmentLog::serializeToDictionary() const {
  DRTLJSON dictionary = DRTLAbstractLog::serializeToDictionary();
  putIfSet(dictionary, "id", attachmentId);
  putIfSet(dictionary, "errorId", errorId);
  putIfSet(dictionary, "contentType", contentType);
  putIfSet(dictionary, "fileName", filename);
  // Base64 turns 3 bytes into 4 characters, so 3000 bytes of data become 4000 characters of JSON.
  if (data) dictionary["data"] = platform::base64Encode(*data);
  return dictionary;
}

bool DRTLErrorAttachmentLog::isValid() const {
  if (!DRTLAbstractLog::isValid()) return false;
  // The error id comes first, so a newly made attachment is reported for that. Data that is set
  // but empty passes.
  const char* missing = !errorId        ? "errorId"
                        : !attachmentId ? "attachmentId"
                        : !data         ? "data"
                        : !contentType  ? "contentType"
                                        : nullptr;
  if (!missing) return true;
  core::logInvalidProperty(className(), missing);
  return false;
}

bool DRTLErrorAttachmentLog::isEqual(const core::DRTLAbstractLog* other) const {
  const auto* same = dynamic_cast<const DRTLErrorAttachmentLog*>(other);
  // The generated attachment id takes part, so two attachments made separately from the same
  // content are not equal.
  return same && DRTLAbstractLog::isEqual(other) && attachmentId == same->attachmentId && errorId == same->errorId &&
         contentType == same->contentType && filename == same->filename && data == same->data;
}

void DRTLErrorAttachmentLog::encode(platform::KeyedArchiveEncoder& encoder) const {
  DRTLAbstractLog::encode(encoder);
  core::encodeString(encoder, "id", attachmentId);
  core::encodeString(encoder, "errorId", errorId);
  core::encodeString(encoder, "contentType", contentType);
  core::encodeString(encoder, "fileName", filename);
  // The archive keeps the raw bytes, not the Base64 text used in JSON.
  if (data) encoder.encodeValue("data", platform::Value(platform::Data(data->begin(), data->end())));
}

void DRTLErrorAttachmentLog::decode(const platform::KeyedArchiveDecoder& decoder) {
  DRTLAbstractLog::decode(decoder);
  attachmentId = core::decodeString(decoder, "id");
  errorId = core::decodeString(decoder, "errorId");
  contentType = core::decodeString(decoder, "contentType");
  filename = core::decodeString(decoder, "fileName");
  // Without the reset, an archive lacking data would leave the object's earlier bytes in place.
  data.reset();
  if (const platform::Data* bytes = decoder.value("data").data()) data.emplace(bytes->begin(), bytes->end());
}

}  // namespace telemetry::crashes
