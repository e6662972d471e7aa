// The object store's replies around a multipart upload: the input read as an
// initiate reply (its upload id) and a completion reply (a refusal code), and
// its lines taken as the ETags the store's headers gave, written into the
// completion list. The list stays XML with one part per ETag, whatever the
// store sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "support/StorageReplies.h"

namespace {

void check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  (void)support::storageReplyElementText(body, "UploadId");
  (void)support::storageReplyElementText(body, "Code");

  std::vector<std::string> etags;
  for (std::size_t start = 0; start <= body.size() && etags.size() < 64;) {
    const std::size_t end = std::min(body.find('\n', start), body.size());
    etags.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  const std::string list = support::completeMultipartUploadBody(etags);
  pugi::xml_document document;
  check(static_cast<bool>(document.load_buffer(list.data(), list.size())));
  const pugi::xml_node root = document.document_element();
  check(std::string_view(root.name()) == "CompleteMultipartUpload");
  std::size_t parts = 0;
  for (pugi::xml_node part = root.first_child(); part; part = part.next_sibling()) {
    check(std::string_view(part.name()) == "Part" && part.child("PartNumber").text().as_uint() == parts + 1);
    ++parts;
  }
  check(parts == etags.size());
  return 0;
}
