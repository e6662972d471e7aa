// Media folders: "fmmediafoldersuniqueids", "fmmediafolderinfo",
// "fmlastchangenumber", "fmmediaitemsuniqueids", "fmmediaiteminfo",
// "fmmediaitemschangessince", "fmmediafolderupdate" and
// "fmmediaitemthumbnail". Queries first rescan the folders when the rescan
// interval has passed, so new files reach clients at their next check.
// Rescans and thumbnails are work for the server's workers (Reply::after):
// the port's thread only looks up what they need and applies what they
// made.

#include <functional>
#include <memory>
#include <optional>

#include "node-standin/commands/CommandTable.h"
#include "node-standin/media/ClipInfo.h"
#include "node-standin/media/Thumbnailer.h"

namespace standin {
namespace {

using platform::Value;

platform::Error unknownFolder(std::string_view id) {
  return commandError(NodeCommandErrorCode::UnknownObject, "no media folder " + std::string(id));
}

// Reads the folder ID argument and finds the folder.
platform::Result<const MediaFolderIndex*> folderArgument(CommandContext& context, std::string_view command) {
  const std::optional<std::string_view> id = context.arguments.word();
  if (!id) return badArguments(command);
  const MediaFolderIndex* folder = context.node.library().folder(*id);
  if (!folder) return unknownFolder(*id);
  return folder;
}

using AnswerAfterListing = std::function<platform::Result<Reply>()>;

// Lists the folder with that ID, or every folder, again on a worker, then
// applies the listing and answers on the port's thread.
Reply afterRescan(MediaLibrary& library, std::optional<std::string> folderID, AnswerAfterListing answer) {
  auto listings = std::make_shared<MediaLibrary::Listings>();
  return Reply::after({[&library, listings, folderID = std::move(folderID)](std::stop_token) {
                         *listings = library.list(folderID);
                       },
                       [&library, listings, answer = std::move(answer)] {
                         library.apply(*listings);
                         return answer();
                       }});
}

// Answers after a rescan of every folder when the rescan interval has
// passed, at once otherwise.
platform::Result<Reply> afterDueRescan(CommandContext& context, AnswerAfterListing answer) {
  MediaLibrary& library = context.node.library();
  if (!library.takeDueRescan()) return answer();
  return afterRescan(library, std::nullopt, std::move(answer));
}

platform::Result<Reply> folderUniqueIDs(CommandContext& context) {
  return afterDueRescan(context, [&library = context.node.library()]() -> platform::Result<Reply> {
    platform::Array ids;
    for (const MediaFolderIndex& folder : library.folders()) ids.emplace_back(folder.uniqueID());
    return Reply::propertyList(Value(std::move(ids)));
  });
}

platform::Result<Reply> folderInfo(CommandContext& context) {
  platform::Result<const MediaFolderIndex*> folder = folderArgument(context, "fmmediafolderinfo");
  if (!folder) return folder.error();
  return Reply::propertyList(Value(platform::Dictionary{
      {"absolutePath", Value((*folder)->pathText())},
      {"caseSensitive", Value(true)},
      {"mediaFolderUniqueID", Value((*folder)->uniqueID())},
      {"lastChangeNumber", Value(static_cast<std::int64_t>((*folder)->lastChangeNumber()))},
  }));
}

// Folders are never added or removed, so a folder found before a rescan is
// still there after it.
platform::Result<Reply> folderLastChangeNumber(CommandContext& context) {
  platform::Result<const MediaFolderIndex*> folder = folderArgument(context, "fmlastchangenumber");
  if (!folder) return folder.error();
  return afterDueRescan(context, [folder = *folder]() -> platform::Result<Reply> {
    return Reply::text(std::to_string(folder->lastChangeNumber()));
  });
}

platform::Result<Reply> itemUniqueIDs(CommandContext& context) {
  platform::Result<const MediaFolderIndex*> folder = folderArgument(context, "fmmediaitemsuniqueids");
  if (!folder) return folder.error();
  return afterDueRescan(context, [folder = *folder]() -> platform::Result<Reply> {
    platform::Array ids;
    for (const auto& [id, record] : folder->items()) ids.emplace_back(id);
    return Reply::propertyList(Value(std::move(ids)));
  });
}

// Reads folder and item ID arguments and finds the item.
platform::Result<MediaLibrary::Found> itemArguments(CommandContext& context, std::string_view command) {
  const std::optional<std::string_view> folderID = context.arguments.word();
  const std::optional<std::string_view> itemID = context.arguments.word();
  if (!folderID || !itemID) return badArguments(command);
  const std::optional<MediaLibrary::Found> found = context.node.library().findItem(*folderID, *itemID);
  if (!found) {
    return commandError(NodeCommandErrorCode::UnknownObject,
                        "no media item " + std::string(*itemID) + " in folder " + std::string(*folderID));
  }
  return *found;
}

platform::Result<Reply> itemInfo(CommandContext& context) {
  platform::Result<MediaLibrary::Found> found = itemArguments(context, "fmmediaiteminfo");
  if (!found) return found.error();
  if (!noMoreArguments(context)) return badArguments("fmmediaiteminfo");
  return Reply::propertyList(Value(mediaItemClipInfo(*found->folder, *found->item, context.node.identity())));
}

platform::Result<Reply> itemChangesSince(CommandContext& context) {
  platform::Result<const MediaFolderIndex*> folder = folderArgument(context, "fmmediaitemschangessince");
  if (!folder) return folder.error();
  const std::optional<std::string_view> numberText = context.arguments.word();
  const std::optional<std::uint64_t> number = numberText ? parseChangeNumber(*numberText) : std::nullopt;
  if (!number || !noMoreArguments(context)) return badArguments("fmmediaitemschangessince");
  return afterDueRescan(context, [folder = *folder, number = *number]() -> platform::Result<Reply> {
    platform::Array changes;
    for (const MediaItemChange& change : folder->changesSince(number)) {
      changes.emplace_back(platform::Dictionary{
          {"changeType", Value(changeTypeName(change.type))},
          {"mediaItemUniqueID", Value(change.mediaItemUniqueID)},
          {"changeNumber", Value(static_cast<std::int64_t>(change.changeNumber))},
      });
    }
    return Reply::propertyList(Value(std::move(changes)));
  });
}

// The optional path argument names a sub-folder to look at; the stand-in
// always lists the whole folder again.
platform::Result<Reply> folderUpdate(CommandContext& context) {
  const std::optional<std::string_view> id = context.arguments.word();
  if (!id) return badArguments("fmmediafolderupdate");
  if (!context.node.library().folder(*id)) return unknownFolder(*id);
  return afterRescan(context.node.library(), std::string(*id), [] { return platform::Result<Reply>(Reply::ok()); });
}

// The picture is decoded on a worker: only the file's path goes there. Its
// decode ends early when the client leaves or the node stops. A file listed
// invalid is refused at once, its reason logged when it was listed; a still
// refused for good is listed invalid from then on; one shown only in part is logged, once per file and date.
platform::Result<Reply> thumbnail(CommandContext& context) {
  platform::Result<MediaLibrary::Found> found = itemArguments(context, "fmmediaitemthumbnail");
  if (!found) return found.error();
  const std::optional<std::string_view> positionText = context.arguments.word();
  const std::optional<double> position = positionText ? parseSeconds(*positionText) : std::nullopt;
  if (!position || !noMoreArguments(context)) return badArguments("fmmediaitemthumbnail");
  const MediaItemRecord& item = *found->item;
  if (!item.probe.isValid()) {
    return platform::Error(kThumbnailErrorDomain, ThumbnailErrorCode::Unshowable, item.probe.problem);
  }
  struct Made {
    std::optional<platform::Result<platform::Data>> image;
    std::string cutShort;
  };
  auto made = std::make_shared<Made>();
  const std::filesystem::path path = item.absolutePath;
  return Reply::after({[made, &node = context.node, path, position = *position](std::stop_token stop) {
                         made->image.emplace(node.thumbnail(path, position, std::move(stop), &made->cutShort));
                       },
                       // On the server's thread, where the node logs.
                       [made, &node = context.node, folderID = found->folder->uniqueID(), item]()
                           -> platform::Result<Reply> {
                         auto& image = made->image;
                         if (image.value()) {
                           if (!made->cutShort.empty() && node.library().noteShownInPart(folderID, item)) {
                             node.log("thumbnail of " + item.absolutePath.string() + " shown in part: " +
                                      made->cutShort);
                           }
                           return Reply::propertyList(Value(std::move(image.value().value())));
                         }
                         const platform::Error& error = image.value().error();
                         const bool forGood = error.is(kThumbnailErrorDomain, ThumbnailErrorCode::Unshowable);
                         if (!forGood || !node.library().markUnshowable(folderID, item, error.localizedDescription)) {
                           node.log("no thumbnail of " + item.absolutePath.string() + ": " +
                                    error.localizedDescription);
                         }
                         return error;
                       }});
}

constexpr CommandEntry kMediaCommands[] = {
    {"fmmediafoldersuniqueids", CommandAccess::Query, folderUniqueIDs},
    {"fmmediafolderinfo", CommandAccess::Query, folderInfo},
    {"fmlastchangenumber", CommandAccess::Query, folderLastChangeNumber},
    {"fmmediaitemsuniqueids", CommandAccess::Query, itemUniqueIDs},
    {"fmmediaiteminfo", CommandAccess::Query, itemInfo},
    {"fmmediaitemschangessince", CommandAccess::Query, itemChangesSince},
    {"fmmediafolderupdate", CommandAccess::Query, folderUpdate},
    {"fmmediaitemthumbnail", CommandAccess::Query, thumbnail},
};

}  // namespace

std::span<const CommandEntry> mediaCommands() { return kMediaCommands; }

}  // namespace standin
