#pragma once
// Prints an indented XML document part by part, byte for byte as pugixml
// prints the whole document with format_indent and a four-space indent. Each
// part is built under a scratch node, printed at its depth and dropped, so a
// large document is never held whole: a project of 500 items built as one
// document took some 2 MB, which the heap gave back after every save and
// faulted in again at the next.

#include <cstddef>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace graphics::projects {

class XMLPartPrinter {
 public:
  // `expectedSize` is the room the text starts with.
  explicit XMLPartPrinter(std::size_t expectedSize);

  // Prints what `build` appends to the scratch node it is given, at `depth`.
  template <typename Build>
  void print(unsigned depth, Build&& build) {
    build(scratch_);
    for (const pugi::xml_node part : scratch_.children()) printNode(part, depth);
    scratch_.remove_children();
  }

  // The start tag of the one element `build` appends (its name and
  // attributes; children are printed after it), at `depth`.
  template <typename Build>
  void open(unsigned depth, Build&& build) {
    build(scratch_);
    printStartTag(scratch_.first_child(), depth);
    scratch_.remove_children();
  }
  void close(std::string_view name, unsigned depth);

  // An element `name` at `depth` holding one part per entry of `entries`,
  // each appended by `write(parent, entry)`.
  template <typename Entries, typename Write>
  void list(const char* name, unsigned depth, const Entries& entries, Write&& write) {
    if (entries.empty()) {
      print(depth, [&](pugi::xml_node parent) { parent.append_child(name); });
      return;
    }
    open(depth, [&](pugi::xml_node parent) { parent.append_child(name); });
    for (const auto& entry : entries) print(depth + 1, [&](pugi::xml_node parent) { write(parent, entry); });
    close(name, depth);
  }

  std::string take() { return std::move(writer_.text); }

 private:
  struct StringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, std::size_t size) override { text.append(static_cast<const char*>(data), size); }
  };

  void printNode(const pugi::xml_node& node, unsigned depth);
  void printStartTag(const pugi::xml_node& element, unsigned depth);
  void indent(unsigned depth);

  pugi::xml_document scratch_;
  StringWriter writer_;
};

}  // namespace graphics::projects
