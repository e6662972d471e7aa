#pragma once
// The XML the object store and this client exchange around a multipart
// upload: what is read from the store's replies (the upload id of an
// initiate reply, the code of a refusal inside a 200 completion reply) and
// the completion list sent back, whose ETags come from the store's headers.
//
// Stateless; any thread.

#include <optional>
#include <string>
#include <vector>

namespace support {

// The text of the root element's first child `name`; none when the reply is
// not XML or has no such element.
std::optional<std::string> storageReplyElementText(const std::string& body, const char* name);

// "<CompleteMultipartUpload>\n", one "<Part>\n<PartNumber>N</PartNumber>\n
// <ETag>E</ETag>\n</Part>\n" per ETag numbered from 1, then the closing tag.
// The ETags are written as character data (&, < and > escaped, characters
// XML cannot hold left out), so a store's header cannot add elements.
std::string completeMultipartUploadBody(const std::vector<std::string>& etags);

}  // namespace support
