// The project's package: "project.xml" in a directory (read as "xml" when
// that is what an older package holds) beside an optional "Assets" folder;
// its "CGProject" element written and read, the item factory, schema
// checks, Save As and revert.
//
// Reading limits: "project.xml" is read only up to 64 MiB; a project of more
// than 10,000 items and smiles or 10,000 pause frames is refused (each item
// costs kilobytes, so a file of tiny elements could ask for gigabytes);
// display sizes outside 1 ... 16384 and frame rates outside (0, 1000] give
// the default display mode; an item element whose name no class takes is
// skipped.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include "foundation/digests/GenerateUniqueID.h"
#include "foundation/log/CVNLogController.h"
#include "foundation/text/XMLValidation.h"
#include "graphics/items/base/CVNCGItemFactory.h"
#include "graphics/items/base/ItemRoles.h"
#include "graphics/items/base/LenientText.h"
#include "graphics/projects/document/CVNCGProjectDocument.h"
#include "graphics/projects/document/ProjectSchemaValidation.h"
#include "graphics/projects/document/XMLPartPrinter.h"
#include "platform/application/Bundle.h"
#include "platform/files/Files.h"
#include "platform/plist/Base64.h"

namespace graphics::projects {

namespace fs = std::filesystem;

namespace {

inline constexpr std::size_t kMaxProjectXMLBytes = 64u * 1024u * 1024u;
inline constexpr std::size_t kMaxProjectElements = 10000;
inline constexpr std::int32_t kMaxDisplaySide = 16384;
inline constexpr double kMaxFramesPerSecond = 1000.0;
// Written into saved projects only. Reading picks its schema by the xsdVersion found in the file,
// so raising this number does not change how older projects are checked.
inline constexpr const char* kXSDVersion = "2.5";
inline constexpr const char* kWrongTypeMessage = "Can't open project (wrong data type)";
inline constexpr const char* kBadXMLMessage = "Failed to read xml";
inline constexpr const char* kVersionMessage =
    "This version of Vantelio CG can't open this project. Please update to a newer version";
inline constexpr const char* kFailedMessage = "Failed to read project";

// The element names the factory takes, in the order they are compared.
// "zira" is what earlier versions wrote for live items; "timer" items come
// with the timer item class.
inline constexpr std::array<const char*, 15> kItemElementNames{
    "image", "imageSequence", "analogClock", "digitalClock", "textField", "ticker", "watchFolderTicker",
    "webFeedTicker", "shape", "sound", "movie", "live", "backgroundEffect", "zira", "timer"};

// The failure reason is the fixed message; the description adds why, for logs and alerts.
platform::Error projectError(const char* reason, const std::string& why = {}) {
  return platform::Error(kCGProjectErrorDomain, 0, why.empty() ? std::string(reason) : std::string(reason) + ": " + why,
                         platform::Dictionary{{"NSLocalizedFailureReason", platform::Value(reason)}});
}

// "line L: what the parser says".
std::string parseFailure(const std::string& text, const pugi::xml_parse_result& result) {
  const auto end = text.begin() + std::clamp<std::ptrdiff_t>(result.offset, 0, static_cast<std::ptrdiff_t>(text.size()));
  return "line " + std::to_string(std::count(text.begin(), end, '\n') + 1) + ": " + result.description();
}

void logLine(std::uint32_t level, bool show, const std::string& message) {
  foundation::CVNLogController::sharedLogController()->logMessageWithLevel(level, show, message);
}

// snprintf cuts the result to 63 characters and always ends it with a zero, so a huge value is
// shortened instead of overrunning the buffer.
std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Builds the display mode from the root's attributes, or gives the default mode as a whole when
// one value is out of range; good and bad values are never mixed. For example, 1920 x 0 at 25 fps
// gives the default mode, not 1920 with some other height.
std::shared_ptr<const pluginframework::CVNDisplayMode> displayModeFromAttributes(const pugi::xml_node& root) {
  using items::leadingBool;
  using items::leadingDouble;
  using items::leadingInteger;
  const std::int32_t width = leadingInteger(root.attribute("width").value());
  const std::int32_t height = leadingInteger(root.attribute("height").value());
  const double framesPerSecond = leadingDouble(root.attribute("framesPerSeconds").value());
  const bool interlaced = leadingBool(root.attribute("interlaced").value());
  std::int32_t displayWidth = leadingInteger(root.attribute("displayWidth").value());
  // The writer leaves displayWidth out when it equals the width, so 0 stands for "same as width":
  // width 1920 with displayWidth 0 gives 1920. This has to come before the range check, which
  // refuses 0.
  if (displayWidth == 0) displayWidth = width;
  auto inRange = [](std::int32_t side) { return side >= 1 && side <= kMaxDisplaySide; };
  // Written as !(framesPerSecond > 0) rather than framesPerSecond <= 0 because every comparison
  // with NaN is false; this form refuses NaN too.
  if (!inRange(width) || !inRange(height) || !inRange(displayWidth) || !(framesPerSecond > 0) ||
      framesPerSecond > kMaxFramesPerSecond) {
    logLine(1, false, "GRV: Error: the project's format (" + std::to_string(width) + " x " + std::to_string(height) +
                          ", " + formatted("%0.2f", framesPerSecond) + " fps) is not usable; the default is used");
    return pluginframework::CVNDisplayMode::defaultDisplayMode();
  }
  return pluginframework::CVNDisplayMode::displayModeWithWidth(width, displayWidth, height, framesPerSecond,
                                                               interlaced);
}

// The size of the last project text written, the guess for the next one's:
// a text grown by doubling touches twice its size in new memory, and on a
// large project the page faults of that cost more than the printing.
std::atomic<std::size_t> lastProjectTextSize{0};

std::size_t childCount(const pugi::xml_node& element) {
  return static_cast<std::size_t>(std::distance(element.children().begin(), element.children().end()));
}

std::string withoutWhitespace(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') kept += c;
  }
  return kept;
}

}  // namespace

// --- Item factory ---

platform::Result<ItemRef> CVNCGProjectDocument::itemFromXMLElement(const pugi::xml_node& element,
                                                                  CVNCGProjectDocument& project) {
  // Three results are possible: an item, an empty ItemRef for an element to skip, or an error that
  // makes the caller stop reading. Callers must therefore test the result first and the reference
  // inside it second.
  const std::string_view name = element.name();
  if (std::find(kItemElementNames.begin(), kItemElementNames.end(), name) == kItemElementNames.end())
    return ItemRef();
  platform::Result<ItemRef> made = [&] {
    if (name != "zira") return items::CVNCGItemFactory::itemFromXMLElement(element, &project);
    // The renaming is done on a copy in a document of its own, because the element belongs to the
    // project's tree, which is handed over as const. The copy is gone when the lambda returns, so
    // nothing may hold on to its nodes.
    pugi::xml_document renamed;
    pugi::xml_node live = renamed.append_copy(element);
    live.set_name("live");
    return items::CVNCGItemFactory::itemFromXMLElement(live, &project);
  }();
  // A name of the list whose class this program does not have is skipped like any unknown name.
  if (!made && made.error().domain == items::kItemFactoryErrorDomain && made.error().code == 1) return ItemRef();
  return made;
}

// --- Writing ---

void CVNCGProjectDocument::printXMLElement(XMLPartPrinter& printer) const {
  // The project is printed in parts, so a large one never needs a second complete XML tree in
  // memory. The order of calls is the order in the file: the root is opened with its attributes,
  // its children follow at depth 1, and close ends the element. A new child element has to be
  // printed between open and close.
  printer.open(0, [&](pugi::xml_node parent) {
    pugi::xml_node root = parent.append_child("CGProject");
    const auto mode = displayMode();
    root.append_attribute("title") = foundation::validXMLString(title()).c_str();
    root.append_attribute("collectAssets") = collectsAssets_ ? "true" : "false";
    root.append_attribute("width") = mode->width();
    if (mode->displayWidth() != mode->width()) root.append_attribute("displayWidth") = mode->displayWidth();
    root.append_attribute("height") = mode->height();
    // Two decimals are kept, so a rate of 30000/1001 is written as 29.97 and is read back as
    // 29.97, not as the exact fraction.
    root.append_attribute("framesPerSeconds") = formatted("%0.2f", mode->frameRate()).c_str();
    // Only the progressive case is told apart; any other field dominance is written as interlaced,
    // so which field comes first is not in this attribute.
    root.append_attribute("interlaced") =
        mode->fieldDominance() == pluginframework::FieldDominance::Progressive ? "false" : "true";
    root.append_attribute("uniqueID") = uniqueID().c_str();
    root.append_attribute("xsdVersion") = kXSDVersion;
    root.append_attribute("cgVersion") = platform::Bundle::main()->shortVersionString().c_str();
  });
  printer.print(1, [&](pugi::xml_node parent) {
    pugi::xml_node pauses = parent.append_child("pauseFrames");
    for (const CVNPauseFrame& pauseFrame : pauseFrames()) pauseFrame.XMLElement(pauses);
  });
  const auto writeItem = [](pugi::xml_node parent, const ItemRef& item) { item->XMLElement(parent); };
  {
    // The lock covers only the printing of items_, so the list cannot change under the printer
    // while other threads wait no longer than needed.
    std::lock_guard guard(itemsLock_);
    printer.list("items", 1, items_, writeItem);
  }
  printer.list("smiles", 1, smiles_, writeItem);
  printer.print(1, [&](pugi::xml_node parent) {
    // Only the ID is written, as the item itself is already in the lists. updateWithXMLElement
    // looks the ID up again once the items are inserted.
    if (ItemRef captions = closedCaptionItem())
      parent.append_child("closedCaptionItemUniqueID").text() = captions->uniqueID().c_str();
    writeConditionElements(parent);
    const platform::Data preview = previewData();
    // The element is written even without a preview; the reader takes an empty thumbnail as none.
    pugi::xml_node thumbnail = parent.append_child("thumbnail");
    if (!preview.empty()) thumbnail.text() = platform::base64Encode(preview).c_str();
  });
  printer.close("CGProject", 0);
}

platform::Result<std::string> CVNCGProjectDocument::dataOfType(const std::string& typeName) const {
  if (typeName != kXMLCGProjectType) return platform::Error("NSOSStatusErrorDomain", -4, "Unknown document type");
  // The reserve is the last size plus an eighth: after a text of 8,000,000 bytes, 9,000,000 are
  // set aside, so a project that grew a little still fits. The first save starts from 0. Relaxed
  // order is enough because the number is only a hint and guards no other data.
  const std::size_t guess = lastProjectTextSize.load(std::memory_order_relaxed);
  XMLPartPrinter printer(guess + guess / 8);
  printer.print(0, [](pugi::xml_node parent) {
    pugi::xml_node declaration = parent.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    declaration.append_attribute("standalone") = "no";
  });
  printXMLElement(printer);
  std::string text = printer.take();
  lastProjectTextSize.store(text.size(), std::memory_order_relaxed);
  return text;
}

platform::Result<DocumentBase::PackageContents> CVNCGProjectDocument::fileWrapperOfType(const std::string& typeName) {
  platform::Result<std::string> data = dataOfType(typeName);
  if (!data) return data.error();
  PackageContents contents;
  contents.files.emplace("project.xml", std::move(*data));
  return contents;
}

platform::Status CVNCGProjectDocument::writeToURL(const fs::path& url, const std::string& typeName,
                                                  SaveOperation operation,
                                                  const std::optional<fs::path>& originalContentsURL) {
  // The saved copy gets an identity of its own. This must happen before the package text is made,
  // since printXMLElement writes uniqueID() into the root element.
  if (operation == SaveOperation::SaveAs) setUniqueID(foundation::GenerateUniqueID::generateUniqueID());
  setFilePath(url.string());
  // The path saved to: until the save is done the file URL is the one it was read from.
  logLine(2, false, "GRV: Saving project '" + displayName() + "' at path '" + url.string() + "'");
  platform::Status status = DocumentBase::writeToURL(url, typeName, operation, originalContentsURL);
  // Our own save is no change made by someone else.
  if (status) {
    lastModificationDate_ = PackageWatch::packageModificationDate(url);
    announceFileModificationDate();
  }
  return status;
}

// --- Reading ---

platform::Status CVNCGProjectDocument::readFromFileWrapper(const fs::path& package, const std::string& typeName) {
  // The error_code forms of the file calls are used throughout, so a missing or unreadable package
  // comes back as a Status and not as an exception; this method has no try block, unlike
  // readFromData.
  std::error_code error;
  if (!fs::is_directory(package, error)) {
    return projectError(kFailedMessage, error ? error.message() : "the package is not a folder");
  }
  // Members are plain files of the package, never links to elsewhere.
  fs::path member;
  std::string why = "the package holds neither project.xml nor xml";
  // The later name wins: with both members present, "project.xml" overwrites the choice of "xml".
  // Swapping the names would make a package that holds both open its older member.
  for (const char* name : {"xml", "project.xml"}) {
    // symlink_status looks at the link itself, while status would follow it. A link is thus not a
    // regular file and ends in the branch that only sets the reason. That reason is reported only
    // if no other member was accepted.
    const fs::file_status status = fs::symlink_status(package / name, error);
    if (fs::is_regular_file(status)) {
      member = package / name;
    } else if (fs::exists(status)) {
      why = std::string(name) + " is not a plain file of the package";
    }
  }
  if (member.empty()) return projectError(kFailedMessage, why);
  const auto size = fs::file_size(member, error);
  if (error) return projectError(kBadXMLMessage, error.message());
  // Checking the size first gives a message that names the limit, with the shift by 20 turning
  // 67,108,864 bytes into 64 MiB. The limit is passed to the read as well, since the file can grow
  // between the two calls.
  if (size > kMaxProjectXMLBytes) {
    return projectError(kBadXMLMessage, member.filename().string() + " is larger than " +
                                            std::to_string(kMaxProjectXMLBytes >> 20) + " MiB");
  }
  platform::Result<std::string> data = platform::readFile(member, kMaxProjectXMLBytes);
  if (!data) return projectError(kFailedMessage, data.error().localizedDescription);
  readFileDates(package);
  return readFromData(std::move(*data), typeName);
}

// Failures here are logged and do not stop the opening. They differ in effect: an unreadable
// creation date leaves the earlier value in place, while an unreadable modification date replaces
// it with none.
void CVNCGProjectDocument::readFileDates(const fs::path& package) {
  if (auto created = platform::fileCreationDate(package)) {
    creationDate_ = *created;
  } else {
    logLine(1, false, "GRV: Error: cannot read the creation date of '" + package.string() + "'");
  }
  lastModificationDate_ = PackageWatch::packageModificationDate(package);
  if (!lastModificationDate_)
    logLine(1, false, "GRV: Error: cannot read the modification date of '" + package.string() + "'");
}

// Goes from the cheapest test to the costliest: type name, parse, element counts, then the items.
// Exceptions derived from std::exception become an error Status, so callers have one way to learn
// of failure.
platform::Status CVNCGProjectDocument::readFromData(std::string data, const std::string& typeName) {
  try {
    if (typeName != kXMLCGProjectType) return projectError(kWrongTypeMessage);
    // Shared with the schema check, which may outlive this call.
    const auto text = std::make_shared<const std::string>(std::move(data));
    pugi::xml_document document;
    // load_buffer parses a copy of its own and leaves the text as it is. The in-place variant
    // would write into the buffer that the schema check reads at the same time.
    if (const pugi::xml_parse_result parsed =
            document.load_buffer(text->data(), text->size(), pugi::parse_default, pugi::encoding_utf8);
        !parsed) {
      return projectError(kBadXMLMessage, parseFailure(*text, parsed));
    }
    const pugi::xml_node root = document.document_element();
    // The counts are taken from the parsed tree before an item is made, because the items are the
    // costly part. Items and smiles share one limit, pause frames have their own: 6,000 items with
    // 4,000 smiles pass, and one more smile is refused.
    if (childCount(root.child("items")) + childCount(root.child("smiles")) > kMaxProjectElements ||
        childCount(root.child("pauseFrames")) > kMaxProjectElements) {
      const std::string why = "it holds more than " + std::to_string(kMaxProjectElements) + " items or pause frames";
      logLine(1, false, "GRV: Error: the project '" + displayName() + "' " + why);
      return projectError(kFailedMessage, why);
    }

    // The schema check runs beside the reading of the items; its answer is
    // logged before anything the reading reports.
    const std::string schemaName = projectSchemaResourceName(root.attribute("xsdVersion").value());
    // Stays null when the schema resource is missing; the answer is then taken as "no failure"
    // below.
    std::shared_ptr<ProjectSchemaCheck> check;
    if (auto schema = platform::Bundle::main()->pathForResource(schemaName, "xsd")) {
      check = ProjectSchemaCheck::start(text, *schema);
    } else {
      logLine(1, false, "GRV: Error: the schema '" + schemaName + "' is missing; the project is read unchecked");
    }
    platform::Status applied = updateWithXMLElement(root);
    // A schema failure only warns, once for the user and once with the details for the log. The
    // project stays open, since a file from a newer version may still be mostly readable.
    if (auto failure = check ? check->answer() : std::nullopt) {
      logLine(0, true,
              "CG Project \"" + displayName() +
                  "\" may not be rendered as expected, (Some properties are unknow by this version). Please "
                  "update to the latest version");
      logLine(0, false, "xsdError: " + *failure);
    }
    if (!applied) {
      logLine(1, false, "GRV: Error: " + applied.error().localizedDescription);
      return projectError(kVersionMessage, applied.error().localizedDescription);
    }
    return {};
  } catch (const std::exception& exception) {
    return projectError(kFailedMessage, exception.what());
  }
}

// Fills the project from the root element. It adds to the lists and does not clear them, so a
// project that already has content must be emptied first, as revertDocumentToSaved does. Undo
// registration is off throughout, so that loading is not something the user can undo. The first
// failure is remembered and returned at the end, after the remaining steps have brought the
// project into a usable state.
platform::Status CVNCGProjectDocument::updateWithXMLElement(const pugi::xml_node& root) {
  platform::UndoManager& undo = undoManager();
  undo.disableUndoRegistration();
  std::optional<platform::Error> failure;

  setTitle(root.attribute("title").value());
  setCollectsAssets(items::leadingBool(root.attribute("collectAssets").value()));
  setUniqueID(root.attribute("uniqueID").value());
  setDisplayMode(displayModeFromAttributes(root));

  if (const pugi::xml_node thumbnail = root.child("thumbnail")) {
    // Line breaks and indentation inside the element are removed before decoding. Text that does
    // not decode, or decodes to nothing, leaves the preview untouched and is no error.
    if (auto decoded = platform::base64Decode(withoutWhitespace(thumbnail.text().get())); decoded && !decoded->empty())
      setPreviewData(std::move(*decoded));
  }
  for (const pugi::xml_node& pause : root.child("pauseFrames").children())
    addPauseFrame(CVNPauseFrame::fromXMLElement(pause));

  // A failing smile ends this loop and also keeps the items from being read; the steps after them
  // still run.
  for (const pugi::xml_node& element : root.child("smiles").children()) {
    platform::Result<ItemRef> smile = itemFromXMLElement(element, *this);
    if (!smile) {
      failure = smile.error();
      break;
    }
    if (*smile) addSmile(std::move(*smile));
  }
  ItemList read;
  // Items are collected first and inserted with one call, not one by one.
  if (!failure) {
    for (const pugi::xml_node& element : root.child("items").children()) {
      platform::Result<ItemRef> item = itemFromXMLElement(element, *this);
      if (!item) {
        failure = item.error();
        break;
      }
      if (*item) read.push_back(std::move(*item));
    }
  }
  // Items read before a failure are kept.
  std::vector<std::size_t> indexes(read.size());
  // The indexes run from 0 to n - 1, so three items read go in at 0, 1 and 2, ahead of anything in
  // the list and in the order of the file.
  for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = i;
  insertItemsAtIndexes(read, indexes);

  // Must follow the insertion, because the ID is looked up among the project's items. An ID that
  // finds nothing, or an item that cannot supply captions, is ignored and leaves the choice to the
  // fallback below.
  if (const pugi::xml_node captions = root.child("closedCaptionItemUniqueID")) {
    ItemRef named = itemWithUniqueID(captions.text().get());
    if (named && dynamic_cast<items::ProjectCaptionSourceItem*>(named.get())) setClosedCaptionItem(named);
  }
  // Without a caption item, the first live input in item order that can supply captions is taken.
  if (!closedCaptionItem()) {
    for (const ItemRef& item : items()) {
      auto* source = dynamic_cast<items::ProjectCaptionSourceItem*>(item.get());
      if (source && source->isLiveInput()) {
        setClosedCaptionItem(item);
        break;
      }
    }
  }
  // The conditions are read even after an earlier failure, but an earlier failure is the one
  // reported.
  if (auto conditionFailure = readConditionElements(root); conditionFailure && !failure) failure = conditionFailure;

  // Runs only after the whole list is in place, so no expression starts while items are still
  // being added.
  for (const ItemRef& item : items()) item->startExpressions();
  updateProjectDuration();
  // One item that is not ready is enough for Loading; a project without such items, an empty one
  // included, is Loaded at once.
  setLoadingStatus(notReadyForPlaybackItems().empty() ? ProjectLoadingStatus::Loaded : ProjectLoadingStatus::Loading);
  undo.enableUndoRegistration();
  if (failure) return *failure;
  return {};
}

// --- Revert ---

platform::Status CVNCGProjectDocument::revertDocumentToSaved() {
  if (!fileURL()) return projectError(kFailedMessage);
  logLine(2, false, "GRV: Reverting project '" + displayName() + "'");
  // Has to be taken before the next line overwrites the status with Stopped.
  requestedPlaybackStatus_ = playbackStatus_.load();
  playbackStatus_ = ProjectPlaybackStatus::Stopped;
  startTime_ = 0;
  currentTime_ = 0;
  // Clients hear one replacement, not a removal and an insertion for every
  // published item read again.
  CVNCGProjectWebSocketDelegate* const webSocket = webSocketDelegate_.exchange(nullptr);

  {
    // The lock is held from counting to removal, so the index list 0 to n - 1 still fits the list
    // when it is used.
    std::lock_guard guard(itemsLock_);
    std::vector<std::size_t> all(items_.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    undoManager().disableUndoRegistration();
    removeItemsAtIndexes(all);
    undoManager().enableUndoRegistration();
  }
  std::vector<std::size_t> allSmiles(smiles_.size());
  for (std::size_t i = 0; i < allSmiles.size(); ++i) allSmiles[i] = i;
  undoManager().disableUndoRegistration();
  removeSmilesArrayAtIndexes(allSmiles);
  removeAllPauseFrames();
  undoManager().enableUndoRegistration();
  {
    // Cleared before reading, because the read fills this list anew and takes the loading status
    // from it; leftovers of removed items would hold the project in Loading.
    std::lock_guard guard(notReadyLock_);
    notReadyItems_.clear();
  }
  {
    std::lock_guard guard(errorsMutex_);
    errors_.clear();
    warnings_.clear();
  }
  platform::Status status = revertToContentsOfURL(*fileURL(), kXMLCGProjectType);
  if (status) setFileURL(fileURL());
  // Not over a delegate the controller set or cleared meanwhile.
  CVNCGProjectWebSocketDelegate* detached = nullptr;
  // The exchange succeeds only while the pointer is still null, the value it was given above. It
  // comes before the message below, so that the one replacement notice has a delegate to go to.
  webSocketDelegate_.compare_exchange_strong(detached, webSocket);
  sendWebSocketMessage(webSocketInfoDictionaryForProjectReversion(), webSocketPath());
  updateStatusString();
  logLine(2, false, "GRV: Project '" + displayName() + "' reverted");
  return status;
}

}  // namespace graphics::projects
