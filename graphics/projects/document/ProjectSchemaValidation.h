#pragma once
// Checks a project file against one of our project-file schemas with
// libxml2. Reading a project never stops on the answer: an older program
// may meet elements a newer one wrote, and the project is still shown.
//
// Parsed schemas are kept per path for the life of the process. The
// document's text is parsed without network access, without entity
// substitution and without external DTDs. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace graphics::projects {

// The schema resource for a file's xsdVersion attribute: "CGProject_2_5" for
// "2.5", "CGProject_1_5" when the attribute is missing.
std::string projectSchemaResourceName(std::string_view xsdVersion);

// None when the text is valid; else the validator's description (the first
// errors, one per line).
std::optional<std::string> validateProjectXML(std::string_view xml, const std::filesystem::path& schemaPath);

}  // namespace graphics::projects
