/*
 * Reads single values out of the object store's XML replies and writes the list of parts that
 * completes a multipart upload.
 */
#include "support/StorageReplies.h"

#include <pugixml.hpp>

#include "foundation/text/XMLValidation.h"

namespace support {

namespace {

// The text as XML character data.
std::string escapedText(const std::string& text) {
  std::string escaped;
  // Each input character is looked at once, so the & of an inserted entity is not escaped again:
  // a&b becomes a&amp;b.
  for (const char c : foundation::validXMLString(text)) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::optional<std::string> storageReplyElementText(const std::string& body, const char* name) {
  pugi::xml_document document;
  if (!document.load_buffer(body.data(), body.size())) return std::nullopt;
  pugi::xml_node child = document.document_element().child(name);
  if (!child) return std::nullopt;
  // An element that is present but empty gives an empty string, not nullopt. The text lives inside
  // document, so it is copied out before that goes.
  return std::string(child.text().get());
}

std::string completeMultipartUploadBody(const std::vector<std::string>& etags) {
  std::string body = "<CompleteMultipartUpload>\n";
  for (std::size_t i = 0; i < etags.size(); ++i) {
    // The position is the part number, so etags must be in upload order without gaps.
    body += "<Part>\n<PartNumber>" + std::to_string(i + 1) + "</PartNumber>\n<ETag>" + escapedText(etags[i]) +
            "</ETag>\n</Part>\n";
  }
  return body + "</CompleteMultipartUpload>";
}

}  // namespace support
