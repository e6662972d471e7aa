// CVNCGItem: copying items to a pasteboard and pasting them back.
#include <sstream>

#include <pugixml.hpp>

#include "graphics/items/ItemLog.h"
#include "graphics/items/base/CVNCGItem.h"
#include "graphics/items/base/CVNCGItemFactory.h"
#include "platform/plist/PropertyList.h"

namespace graphics::items {

// Offers the items in three forms: XML, which itemsFromPasteboard() reads back, an empty list of
// file names, and the descriptions as text with a line break between them. No items at all leaves
// the pasteboard untouched; otherwise its former entries are replaced, even if each pointer was
// null.
void CVNCGItem::copyItemsToPasteboard(const std::vector<std::shared_ptr<CVNCGItem>>& items,
                                      ItemPasteboard& pasteboard) {
  if (items.empty()) return;
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("root");
  std::string descriptions;
  for (const auto& item : items) {
    if (!item) continue;
    pugi::xml_node element = item->XMLElement(root);
    // The path goes in as an extra child of the item's own element, and only for an item that has
    // one.
    if (const auto path = item->filePath()) element.append_child("absolutePath").text().set(path->c_str());
    if (!descriptions.empty()) descriptions += "\n";
    descriptions += item->pasteboardDescription();
  }
  std::ostringstream xml;
  document.save(xml, "    ", pugi::format_indent, pugi::encoding_utf8);
  auto emptyList = platform::writePropertyList(platform::Value(platform::Array{}));
  pasteboard.entries = {{kXMLCGItemPasteboardType, xml.str()},
                        {kFileNamesPasteboardType, emptyList ? std::move(*emptyList) : std::string()},
                        {kStringPasteboardType, std::move(descriptions)}};
}

// Problems are logged, not returned: missing, oversized or unparsable data all give an empty list.
std::vector<std::shared_ptr<CVNCGItem>> CVNCGItem::itemsFromPasteboard(const ItemPasteboard& pasteboard) {
  const std::string* bytes = pasteboard.bytesForType(kXMLCGItemPasteboardType);
  if (!bytes) return {};
  // Checked before parsing, so that a huge paste costs no parsing time or memory.
  if (bytes->size() > kItemPasteboardMaxBytes) {
    logProblem("GRV: Error: Failed to paste items: " + std::to_string(bytes->size()) + " bytes is too much");
    return {};
  }
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(bytes->data(), bytes->size());
  if (!parsed) {
    logProblem(std::string("GRV: Error: Failed to paste items: ") + parsed.description());
    return {};
  }
  std::vector<std::shared_ptr<CVNCGItem>> items;
  // The name of the root element is not checked; its child elements are taken as items in their
  // order.
  for (const pugi::xml_node element : document.document_element().children()) {
    if (element.type() != pugi::node_element) continue;
    auto item = CVNCGItemFactory::itemFromXMLElement(element, nullptr);
    if (!item) {
      logProblem("GRV: Error: Failed to paste item: " + item.error().localizedDescription);
      // One bad item does not spoil the paste, so the result may be shorter than what was copied.
      continue;
    }
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace graphics::items
