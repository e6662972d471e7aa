// A project holding every item kind the program reads, saved, opened and
// saved again: the two texts are the same byte for byte. Its items printed
// part by part are what pugixml prints of them as one document.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "graphics/projects/document/XMLPartPrinter.h"
#include "graphics/projects/sources/ProjectItemKinds.h"
#include "tests/graphics/items/text/layout/TextTestSupport.h"
#include "tests/graphics/projects/document/ProjectTestSupport.h"

namespace graphics::projects {
namespace {

namespace fs = std::filesystem;

// Element names as they stand in the project file. The list drives the source XML, the expected
// number of items and the expected order after saving, so a new kind is covered once its name is
// added here.
const std::vector<std::string> kItemKinds{
    "image", "imageSequence", "analogClock", "digitalClock", "textField", "ticker", "watchFolderTicker",
    "webFeedTicker", "shape", "sound", "movie", "live", "backgroundEffect", "timer"};

class ProjectRoundTripTest : public testing::ProjectTest {
 protected:
  // Items are created by element name, so the kinds have to be registered before a project is
  // opened.
  ProjectRoundTripTest() {
    items::testing::useTestFonts();
    registerProjectItemKinds();
  }

  // An element of `kind` with the unique ID `id` and the children given.
  static std::string element(const std::string& kind, const std::string& id, const std::string& children = "") {
    return "<" + kind + "><uniqueID>" + id + "</uniqueID>" + children + "</" + kind + ">";
  }

  // The project with one item of each kind, a smile, a pause frame and
  // text that must be escaped or kept as it is.
  std::string sourceXML() const {
    std::string itemElements;
    for (const std::string& kind : kItemKinds) {
      // Holds the ampersand and angle brackets in escaped form, and both sorts of quotes as they
      // are, which element text allows.
      std::string children = "<displayName>" + kind + " &amp; \"more\" &lt;here&gt; 'too'</displayName>";
      if (kind == "textField") children += "<text>Line one\nLine two\ttabbed</text>";
      // Points to the test's own folder, so the path does not depend on the machine.
      if (kind == "watchFolderTicker") children += "<watchFolderPath>" + folder_.path().string() + "</watchFolderPath>";
      if (kind == "webFeedTicker") children += "<feedURL>http://127.0.0.1:9/feed.xml?a=1&amp;b=2</feedURL>";
      // The expression refers to the text field by the ID built below from kind and "-id", here
      // "textField-id". Changing that pattern breaks the reference.
      if (kind == "shape")
        children += "<expressions><expression itemPropertyName=\"minX\" function=\"$(textField-id.minX) + 10\"/>"
                    "</expressions>";
      itemElements += element(kind, kind + "-id", children);
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CGProject title=\"Fish &amp; &quot;chips&quot; 'n' "
           "&lt;peas&gt;\" width=\"1920\" height=\"1080\" framesPerSeconds=\"25.00\" interlaced=\"true\" "
           "uniqueID=\"P\" xsdVersion=\"2.5\"><pauseFrames><PauseFrame displayName=\"Break\" "
           "timeInSeconds=\"1.5\"/></pauseFrames><items>" +
           itemElements + "</items><smiles>" + element("textField", "smile-id") + "</smiles></CGProject>\n";
  }

  // Uses EXPECT because a function that returns a value cannot use ASSERT. After a failed read the
  // document is returned all the same, with the error in the test's output.
  std::shared_ptr<CVNCGProjectDocument> opened(const fs::path& package) {
    auto document = CVNCGProjectDocument::create();
    const platform::Status status = document->readFromURL(package, kXMLCGProjectType);
    EXPECT_TRUE(status.ok()) << status.error().describe();
    return document;
  }

  static std::string saved(CVNCGProjectDocument& document, const fs::path& package) {
    EXPECT_TRUE(document.saveToURL(package, kXMLCGProjectType, DocumentBase::SaveOperation::Save).ok());
    // Binary mode and the stream buffer iterator keep each byte, line ends and spaces included,
    // which the comparison relies on.
    std::ifstream file(package / "project.xml", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }


  std::shared_ptr<CVNCGProjectDocument> openedEveryKind() {
    const fs::path package = folder_ / "All.cg3";
    fs::create_directories(package);
    // The temporary stream is closed at the end of this statement, so the file is complete when it
    // is opened next.
    std::ofstream(package / "project.xml", std::ios::binary) << sourceXML();
    return opened(package);
  }
};

TEST_F(ProjectRoundTripTest, EveryItemKindIsSavedOpenedAndSavedAgainByteForByte) {
  auto first = openedEveryKind();
  // The smile and the pause frame are not counted among the items.
  ASSERT_EQ(first->items().size(), kItemKinds.size());
  const fs::path package = folder_ / "Saved.cg3";
  // The first save is the reference, not the handwritten source, whose layout need not be the
  // program's own.
  const std::string firstText = saved(*first, package);

  pugi::xml_document parsed;
  ASSERT_TRUE(parsed.load_buffer(firstText.data(), firstText.size()));
  std::vector<std::string> kinds;
  for (const pugi::xml_node item : parsed.document_element().child("items").children()) kinds.push_back(item.name());
  // Two equal texts could both lack an item, so the saved file is also checked for each kind in
  // its order.
  EXPECT_EQ(kinds, kItemKinds);

  auto second = opened(package);
  EXPECT_EQ(saved(*second, package), firstText);
}

TEST_F(ProjectRoundTripTest, PrintingPartByPartMatchesPugixmlPrintingTheWhole) {
  auto project = openedEveryKind();
  const ItemList items = project->items();
  const ItemList none;
  // Used for both outputs, so any difference comes from the printing. The attributes hold the hard
  // cases: tab, line break, quotes, a control character and an empty value.
  const auto writeRoot = [](pugi::xml_node parent) {
    pugi::xml_node root = parent.append_child("root");
    root.append_attribute("title") = "Tab\there, line\nthere & \"quoted\" 'single' <less> \x01";
    root.append_attribute("empty") = "";
    return root;
  };
  const auto writeItem = [](pugi::xml_node parent, const ItemRef& item) { item->XMLElement(parent); };

  pugi::xml_document whole;
  whole.append_child(pugi::node_declaration).append_attribute("version") = "1.0";
  pugi::xml_node root = writeRoot(whole);
  pugi::xml_node list = root.append_child("items");
  for (const ItemRef& item : items) writeItem(list, item);
  // An empty element, to be matched by listing no items below.
  root.append_child("none");
  root.append_child("text").text() = " spaced \t text ";
  std::ostringstream expected;
  whole.save(expected, "    ", pugi::format_indent, pugi::encoding_utf8);

  XMLPartPrinter printer(0);
  printer.print(0, [](pugi::xml_node parent) {
    parent.append_child(pugi::node_declaration).append_attribute("version") = "1.0";
  });
  // The number is the depth: the root stands at 0, its children at 1. It has to match the nesting,
  // as the indentation is compared too.
  printer.open(0, writeRoot);
  printer.list("items", 1, items, writeItem);
  printer.list("none", 1, none, writeItem);
  printer.print(1, [](pugi::xml_node parent) { parent.append_child("text").text() = " spaced \t text "; });
  // The root's start tag went out long before, so closing needs its name again.
  printer.close("root", 0);
  EXPECT_EQ(printer.take(), expected.str());
}

}  // namespace
}  // namespace graphics::projects
