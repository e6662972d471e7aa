/*
 * Appends XML text to one growing string, with start and end tags written separately so that
 * children can be printed between them. The caller has to give both tags the same name and depth.
 */
#include "graphics/projects/document/XMLPartPrinter.h"

namespace graphics::projects {

namespace {

constexpr const char* kIndent = "    ";
constexpr std::string_view kEmptyElementEnd = "/>";

}  // namespace

XMLPartPrinter::XMLPartPrinter(std::size_t expectedSize) { writer_.text.reserve(expectedSize); }

void XMLPartPrinter::printNode(const pugi::xml_node& node, unsigned depth) {
  node.print(writer_, kIndent, pugi::format_indent, pugi::encoding_utf8, depth);
}

// pugixml prints a childless element unindented as "<name attributes/>";
// its start tag is that without the slash.
void XMLPartPrinter::printStartTag(const pugi::xml_node& element, unsigned depth) {
  indent(depth);
  // The element must have no children. format_raw makes the text end in exactly the two characters
  // cut off below, with no space before them or newline after.
  element.print(writer_, kIndent, pugi::format_raw, pugi::encoding_utf8);
  writer_.text.resize(writer_.text.size() - kEmptyElementEnd.size());
  writer_.text += ">\n";
}

void XMLPartPrinter::close(std::string_view name, unsigned depth) {
  indent(depth);
  writer_.text += "</";
  writer_.text += name;
  writer_.text += ">\n";
}

void XMLPartPrinter::indent(unsigned depth) {
  for (unsigned level = 0; level < depth; ++level) writer_.text += kIndent;
}

}  // namespace graphics::projects
