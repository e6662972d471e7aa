// Clip attributes: "atattributenames", "atlastchangenumber",
// "atattributechangessince" and "atattributeinfo", answered from the node's
// attribute list: the playout's own, the transition and the open graphics
// projects', which follow the projects opened and closed.

#include "node-standin/NodeState.h"
#include "node-standin/commands/CommandTable.h"

namespace standin {
namespace {

using platform::Value;

platform::Result<Reply> attributeNames(CommandContext& context) {
  platform::Array names;
  for (const ClipAttribute& attribute : *context.node.attributes().attributes()) names.emplace_back(attribute.name);
  return Reply::propertyList(Value(std::move(names)));
}

platform::Result<Reply> attributesLastChangeNumber(CommandContext& context) {
  return Reply::text(std::to_string(context.node.attributes().lastChangeNumber()));
}

platform::Result<Reply> attributeChangesSince(CommandContext& context) {
  // Clients write the number as a signed 32-bit "%i": a negative one asks for everything.
  std::optional<std::string_view> numberText = context.arguments.word();
  const bool negative = numberText && numberText->starts_with('-');
  if (negative) numberText->remove_prefix(1);
  const std::optional<std::uint64_t> number = numberText ? parseUnsigned(*numberText) : std::nullopt;
  if (!number || !noMoreArguments(context)) return badArguments("atattributechangessince");
  return Reply::propertyList(Value(context.node.attributes().changesSince(negative ? 0 : *number)));
}

// The name is the rest of the line: attribute names hold blanks.
platform::Result<Reply> info(CommandContext& context) {
  const std::string_view name = context.arguments.rest();
  if (name.empty()) return badArguments("atattributeinfo");
  if (std::optional<ClipAttribute> attribute = context.node.attributes().attributeNamed(std::string(name))) {
    return Reply::propertyList(Value(attribute->info()));
  }
  return commandError(NodeCommandErrorCode::UnknownObject, "no attribute " + std::string(name));
}

constexpr CommandEntry kAttributeCommands[] = {
    {"atattributenames", CommandAccess::Query, attributeNames},
    {"atlastchangenumber", CommandAccess::Query, attributesLastChangeNumber},
    {"atattributechangessince", CommandAccess::Query, attributeChangesSince},
    {"atattributeinfo", CommandAccess::Query, info},
};

}  // namespace

std::span<const CommandEntry> attributeCommands() { return kAttributeCommands; }

}  // namespace standin
