// make-fuzz-corpus FOLDER: writes the seed inputs of the fuzz targets, one
// sub-folder per target (FOLDER/<target>/<seed>), made by the system's own
// writers: the stand-in node's replies to real commands, a playlist file, a
// settings file, a keychain store and a catalogue export; the decoder
// target's seeds are a few packets of tiny clips the ffmpeg program encodes
// (the system writes no compressed video), and so are the elementary streams
// of the Annex-B and MPEG-2 header targets and the PNG and JPEG images of the
// image target (its TIFF is the stand-in's own). The crash report is written
// by the reporter's writer from this process, without its images, so it
// names this machine's system. The seeds are checked in under
// fuzz/corpus/; run this again when a writer changes.
//
// Everything runs on a manual clock and fixed paths, so two runs write the
// same bytes.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "crashreporter/Source/report/DCRCrashReportWriter.h"
#include "engine/vudododuva/FrameMessage.h"
#include "engine/vudododuva/VudodoDuvaProtocol.h"
#include "foundation/crypto/AESCrypt.h"
#include "foundation/text/Base64Encoding.h"
#include "foundation/text/CVNJSONUtilities.h"
#include "node-standin/media/MediaLibrary.h"
#include "node-standin/media/TiffEncoder.h"
#include "node-standin/server/NodeSession.h"
#include "node-standin/NodeState.h"
#include "nodes/catalogue/CatalogueExportFolder.h"
#include "nodes/catalogue/ClipCatalogueSchema.h"
#include "nodes/catalogue/ClipCatalogueStore.h"
#include "nodes/media/TiffImage.h"
#include "nodes/playlist/PlaylistDocumentFormat.h"
#include "nodes/playlist/PlaylistItem.h"
#include "platform/dispatch/Clock.h"
#include "platform/application/Keychain.h"
#include "platform/plist/PropertyList.h"
#include "platform/application/UserDefaults.h"
#include "telemetry/core/Services/DRTLStartServiceLog.h"
#include "telemetry/core/Storage/DRTLLogDBStorage.h"
#include "telemetry/core/Utility/DRTLUtility.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

// A fixed scratch folder, so paths inside the seeds do not change between runs.
const fs::path kScratch = "/tmp/vz-fuzz-corpus-scratch";

// Stores each seed as root/target/name. The other functions share one instance for writing, and
// use its static reader to pick up files that the system's writers left in the scratch folder.
class CorpusWriter {
 public:
  explicit CorpusWriter(fs::path root) : root_(std::move(root)) {}

  // The target's folder is made on demand. Opening the file truncates it, so a new run replaces a
  // seed instead of adding to it. The length comes from the view, so zero bytes inside a seed are
  // kept.
  void write(const std::string& target, const std::string& name, std::string_view bytes) {
    fs::create_directories(root_ / target);
    std::ofstream(root_ / target / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  static std::string readFile(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, with no error raised.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path root_;
};

// Replaces real probing, since the media files written below contain only their own names. The
// values depend on the file name alone: intro.mov lasts 12 s, any other file 90.5 s.
standin::MediaProbe probeByName(const fs::path& path) {
  standin::MediaProbe probe;
  probe.durationInSeconds = path.filename() == "intro.mov" ? 12.0 : 90.5;
  probe.framesPerSecond = 25;
  probe.width = 1920;
  probe.height = 1080;
  probe.languages = {"eng", "fra"};
  probe.metadata = Dictionary{{"title", Value(path.stem().string())}};
  return probe;
}

// The stand-in node's answers to the commands a client sends: property-list
// replies for the reply readers, every reply (with its framing flag) for
// the framing.
void writeNodeReplies(CorpusWriter& corpus) {
  fs::create_directories(kScratch / "media");
  for (const char* name : {"intro.mov", "news.mov"}) {
    std::ofstream(kScratch / "media" / name) << name;
    // Without a fixed modification time the files would carry the time of this run, and a reply
    // that reports it would change from run to run.
    fs::last_write_time(kScratch / "media" / name,
                        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{
                            std::chrono::sys_days{std::chrono::year{2021} / 6 / 30}}));
  }
  standin::MediaLibrary::Options options;
  options.prober = probeByName;
  // A fixed start for the change numbers keeps the replies that carry them the same in every run.
  options.firstChangeNumber = 1700000000;
  standin::MediaLibrary library({kScratch / "media"}, options);
  standin::NodeState node({{"NODE-SEED", "Studio Seed"}, std::nullopt,
                           [](const fs::path&, double, std::stop_token) -> platform::Result<platform::Data> {
                             // Ignores the path and the time it is given and returns the same four
                             // bytes, so no picture has to be decoded from files that hold no
                             // video.
                             return platform::Data{'I', 'I', '*', 0};
                           },
                           {},
                           {},
                           {}},
                          library);
  standin::NodeSessionFactory sessions(node);
  const std::unique_ptr<standin::LineSession> session = sessions.newSession("seed");

  // The commands need the IDs the library itself assigned, so the first folder and its first item
  // are looked up instead of being written out here.
  const std::string folder = library.folders().front().uniqueID();
  const std::string item = library.folders().front().items().begin()->first;
  const std::string clip = *platform::writePropertyList(Value(Dictionary{
      {"clipInfoPlaybackUniqueID", Value("PLAY-1")},
      {"clipInfoMediaFolderUniqueID", Value(folder)},
      {"clipInfoMediaItemUniqueID", Value(item)},
      {"clipInfoAttributes", Value(Dictionary{{nodes::kClipEndBehaviourAttribute, Value("Chain")}})},
      {"clipInfoHasInPoint", Value(true)},
      {"clipInfoInPointInSeconds", Value(1.5)},
  }));
  // The whole reply to a line, a long one's rest included.
  const auto reply = [&session](const std::string& line) {
    standin::LineReply first = session->replyToLine(standin::ClientBuffer(line));
    // Fetches the remaining parts until the writer reports that it is done. A failed part also
    // ends the loop, and the bytes gathered so far are returned.
    while (first.rest) {
      const platform::Result<bool> done = first.rest->writeSome(first.bytes, standin::kReplyPartBytes);
      if (!done || *done) break;
    }
    return first.bytes;
  };
  // The session keeps state between lines, so these three come first: they add a clip, initialize
  // playback and cue the clip by the playback ID it was given above. The playlist and status
  // replies further down then have a clip to describe.
  reply("pladditem " + clip);
  reply("pbinitialize");
  reply("pbcueitem PLAY-1");

  // The last column tells which kind of reply the command is read as: a property list or a single
  // line. It sets the framing byte and decides how the seed is cut for the reply readers.
  const struct {
    const char* name;
    std::string command;
    bool propertyList;
  } commands[] = {
      {"version", "version", false},
      {"node-name", "nodename", false},
      {"refusal", "nosuchcommand", true},
      {"change-number", "fmlastchangenumber " + folder, false},
      {"folder-ids", "fmmediafoldersuniqueids", true},
      {"folder-info", "fmmediafolderinfo " + folder, true},
      {"item-ids", "fmmediaitemsuniqueids " + folder, true},
      {"item-info", "fmmediaiteminfo " + folder + " " + item, true},
      {"item-changes", "fmmediaitemschangessince " + folder + " 0i", true},
      {"thumbnail", "fmmediaitemthumbnail " + folder + " " + item + " 1.0", true},
      {"attribute-names", "atattributenames", true},
      {"attribute-info", "atattributeinfo Clip End Behaviour", true},
      {"playlist", "plplaylist", true},
      {"status", "pbstatus", true},
  };
  for (const auto& command : commands) {
    const std::string bytes = reply(command.command);
    // The leading byte is 1 for a property list and 0 for a line. It is built from a count and a
    // character because a "\0" literal passed as a C string would be empty.
    corpus.write("NodeReplyFramingFuzzer", command.name, std::string(1, command.propertyList ? '\1' : '\0') + bytes);
    // The flag alone is not enough: a command marked as a property list may be answered with
    // something other than XML, and such an answer goes to the framing target only.
    if (command.propertyList && bytes.starts_with("<?xml")) {
      corpus.write("NodeMediaRepliesFuzzer", std::string(command.name) + ".plist", bytes);
    } else if (!command.propertyList) {
      // The line reader gets the text before the first carriage return. If there is none, find
      // returns npos and substr keeps the whole reply.
      corpus.write("NodeMediaRepliesFuzzer", command.name, bytes.substr(0, bytes.find('\r')));
    }
  }
  corpus.write("PropertyListFuzzer", "node-status.plist", reply("pbstatus"));
  corpus.write("PropertyListFuzzer", "node-item-info.plist", reply("fmmediaiteminfo " + folder + " " + item));
}

// IDs and paths are derived from the name, so rows with different names never clash: "intro" gives
// MEDIA-intro, CLIP-intro, PLAY-intro and /media/intro.mov. The node name and ID must match the
// node A settings in writePlaylists for the rows to belong to that node.
std::shared_ptr<nodes::PlaylistItem> playlistRow(const std::string& name, double seconds, const char* endBehaviour) {
  nodes::PlaylistItemFields f;
  f.displayName = name;
  f.mediaItemDurationInSeconds = seconds;
  f.framesPerSecond = 25.0;
  f.online = true;
  f.nodeName = "Studio Seed";
  f.nodeUniqueID = "NODE-SEED";
  f.mediaItemUniqueID = "MEDIA-" + name;
  f.uniqueID = "CLIP-" + name;
  f.playbackUniqueID = "PLAY-" + name;
  f.absolutePathToMediaItem = "/media/" + name + ".mov";
  f.relativePathToMediaItem = name + ".mov";
  f.mediaFolderPath = "/media";
  f.mediaFolderUniqueID = "FOLDER-1";
  f.attributes = Dictionary{{nodes::kClipEndBehaviourAttribute, Value(endBehaviour)}};
  return std::make_shared<nodes::PlaylistItem>(std::move(f));
}

void writePlaylists(CorpusWriter& corpus) {
  nodes::PlaylistDocumentSettings settings;
  settings.loop = true;
  settings.chain = true;
  settings.cueMode = false;
  settings.abRoll = false;
  settings.absoluteStartTime = 0;
  settings.windowFrame = nodes::WindowFrame{10, 20, 800, 600};
  settings.nodeAName = "Studio Seed";
  settings.nodeAUniqueID = "NODE-SEED";
  settings.playlistUniqueID = "PLAYLIST-SEED";
  const std::string rows = *nodes::writePlaylistFile(
      settings, {playlistRow("intro", 12, "Chain"), playlistRow("news", 90.5, "Stop At End")});
  // The rows differ in length and end behaviour. The same settings are then written with no rows,
  // which gives the reader an empty playlist, and the two-row file also serves as a general
  // property list.
  corpus.write("PlaylistDocumentFuzzer", "two-rows.vzplaylist", rows);
  corpus.write("PlaylistDocumentFuzzer", "empty.vzplaylist", *nodes::writePlaylistFile(settings, {}));
  corpus.write("PropertyListFuzzer", "playlist.plist", rows);
}

// A settings file and a keychain store as the application leaves them.
void writeStores(CorpusWriter& corpus) {
  {
    // The defaults object is destroyed at the end of this block, before its file is read, so
    // anything it writes as late as its destructor is included. The values cover a boolean, a
    // number and an array holding a dictionary.
    platform::UserDefaults defaults(kScratch / "settings.plist");
    defaults.setObject(Value(true), "autoCue");
    defaults.setObject(Value(2.5), "autoCueDelay");
    defaults.setObject(Value(platform::Array{Value(Dictionary{{"name", Value("Studio Seed")},
                                                              {"uniqueID", Value("NODE-SEED")}})}),
                       "discoveredNodes");
  }
  corpus.write("PropertyListFuzzer", "settings.plist", corpus.readFile(kScratch / "settings.plist"));
  platform::Keychain keychain(kScratch / "keychain.plist");
  (void)keychain.setPassword("Studio Seed", "NODE-SEED", "secret");
  // Unlike the defaults above, the keychain object is still alive here, so this relies on
  // setPassword having already written the file.
  corpus.write("PropertyListFuzzer", "keychain.plist", corpus.readFile(kScratch / "keychain.plist"));
}

void writeCatalogueExport(CorpusWriter& corpus) {
  using namespace nodes::clipinfo;
  // One fixed date serves both as the rows' modification date and as the date handed to the
  // export, so neither depends on the day of the run.
  const platform::Date modified{std::chrono::sys_days{std::chrono::year{2021} / 6 / 30}};
  std::vector<Dictionary> rows;
  for (const char* id : {"CLIP-1", "CLIP-2"}) {
    rows.push_back({{kUniqueID, Value(id)},
                    {kNodeUniqueID, Value("NODE-SEED")},
                    {kDisplayName, Value(std::string("Clip ") + id)},
                    {kAbsolutePathToMediaItem, Value(std::string("/media/") + id + ".mov")},
                    {kValidationStatus, Value(2)},
                    {kOnline, Value(true)},
                    {kFramesPerSecond, Value(25.0)},
                    {kInPointInSeconds, Value(1.25)},
                    {kHasInPoint, Value(true)},
                    {kLastModificationDate, Value(modified)}});
  }
  const fs::path folder = kScratch / "export";
  // A failed export costs only this seed: the message goes to stderr and main carries on with the
  // other writers.
  if (!nodes::exportAllDataToFolder(folder, rows, modified).ok()) {
    std::cerr << "make-fuzz-corpus: the catalogue export failed\n";
    return;
  }
  corpus.write("CatalogueImportFuzzer", "clips.plist",
               corpus.readFile(folder / nodes::kExportClipsFolderName / nodes::kExportClipsFileName));
}

void writeTexts(CorpusWriter& corpus) {
  const std::string text = "Studio Seed: intro.mov, news.mov";
  const platform::Data key(16, 0x5A);  // the key the fuzzer decrypts with
  // The same text is stored twice, once as plain Base64 and once encrypted first, so the target
  // gets both readable and binary decoded content.
  corpus.write("Base64DecodeFuzzer", "text",
               foundation::base64EncodeData({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
  corpus.write("Base64DecodeFuzzer", "encrypted", *foundation::aesEncryptStringToBase64(text, key));

  const Value json(Dictionary{{"nodes", Value(platform::Array{Value("Studio Seed"), Value(2.5), Value(true)})}});
  // The first byte differs for each of this target's seeds, from 0 here to 3 for the ranges. The
  // zero needs the count form, since a literal starting with "\0" would end at once.
  corpus.write("StringUtilitiesFuzzer", "json", std::string(1, '\0') + *foundation::CVNJSONUtilities::JSONDataWithContainer(json));
  corpus.write("StringUtilitiesFuzzer", "paths", std::string(1, '\1') + "/media/news/intro.mov\n/media/clips");
  // Holds the characters that XML text has to escape, and ends with a control character that XML
  // 1.0 does not allow at all.
  corpus.write("StringUtilitiesFuzzer", "xml-text", std::string(1, '\2') + "Intro <1> & \"news\"\x01");
  // The accented letter takes two bytes in UTF-8 and the emoji four, so byte offsets and character
  // offsets differ: "Café" is four characters but five bytes. The space after each character also
  // ends its hex escape, which would otherwise take in any hex digits that follow.
  corpus.write("StringUtilitiesFuzzer", "ranges", std::string("\3\2\5\4") + "Caf\xC3\xA9 \xF0\x9F\x8E\xAC news");
}

// Packets of the clip's video in the decoder target's framing: a 16-bit
// big-endian length before each.
std::string framedPackets(const fs::path& clip) {
  std::string framed;
  AVFormatContext* input = nullptr;
  // A clip that cannot be opened gives an empty string. FFmpeg frees the context itself when
  // opening fails, so there is nothing to close on this path.
  if (avformat_open_input(&input, clip.c_str(), nullptr, nullptr) < 0) return framed;
  AVPacket* packet = av_packet_alloc();
  // The end of the file and a read error both end the loop, and the packets framed until then are
  // kept.
  while (av_read_frame(input, packet) >= 0) {
    // A packet of 65536 bytes or more does not fit the 16-bit length, so it is left out whole;
    // cutting it would put the wrong bytes after its length. A packet of 300 bytes gets the prefix
    // 0x01 0x2C.
    if (packet->size < 0x10000) {
      framed += static_cast<char>(packet->size >> 8);
      framed += static_cast<char>(packet->size & 0xff);
      framed.append(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
    }
    // Each packet read holds a reference to its data that must be released before the next read,
    // also when the packet was too large to keep.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&input);
  return framed;
}

// Three 64x64 frames per codec, in the target's codec order, packets as a
// reader without codec configuration hands them out (in-band headers). The
// first byte picks the codec, and with its high bit the VideoToolbox-rule
// decoder.
void writeDecoderPackets(CorpusWriter& corpus) {
  // The position in this array is the codec number written into the seeds, so reordering it would
  // pair packets with the wrong decoder. The loop's limit of 4 must match its length.
  const char* const encodings[] = {"-c:v libx264 -pix_fmt yuv422p -bf 2 -f mpegts", "-c:v mpeg2video -pix_fmt yuv422p -f mpegts",
                                   "-c:v mpeg4 -f mpegts", "-c:v prores_ks -profile:v 3 -f mov"};
  fs::create_directories(kScratch);
  for (int codec = 0; codec < 4; ++codec) {
    const fs::path clip = kScratch / ("clip-" + std::to_string(codec));
    // One thread and -bitexact keep the encoder's output the same between runs on the same ffmpeg.
    // Input comes from /dev/null so that ffmpeg does not read keys from the terminal.
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=s=64x64:r=25 -frames:v 3 -threads 1 -bitexact " +
                                std::string(encodings[codec]) + " '" + clip.string() + "' < /dev/null";
    // A failure, such as an encoder this ffmpeg was built without, drops the two seeds of this
    // codec and leaves the others.
    if (std::system(command.c_str()) != 0) {
      std::cerr << "make-fuzz-corpus: ffmpeg failed: " << command << "\n";
      continue;
    }
    const std::string packets = framedPackets(clip);
    const std::string name = "seed-" + std::to_string(codec);
    // Both seeds carry the same packets and differ only in the first byte. For codec 2 that byte
    // is 0x02 here and 0x82 in the next seed, where the high bit is set.
    corpus.write("DecoderFuzzer", name + "-ff", std::string(1, static_cast<char>(codec)) + packets);
    corpus.write("DecoderFuzzer", name + "-vt", std::string(1, static_cast<char>(codec | 0x80)) + packets);
  }
}

// Runs the ffmpeg program on a 64x64 test picture; the output's bytes, empty on failure.
std::string ffmpegOutput(const std::string& name, const std::string& options) {
  fs::create_directories(kScratch);
  // The extension in the name matters: with -f image2 and no -c:v, ffmpeg picks the encoder from
  // it, so renaming an output can change its format.
  const fs::path out = kScratch / name;
  const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=s=64x64:r=25 -threads 1 -bitexact " + options +
                              " '" + out.string() + "' < /dev/null";
  if (std::system(command.c_str()) != 0) {
    std::cerr << "make-fuzz-corpus: ffmpeg failed: " << command << "\n";
    return {};
  }
  return CorpusWriter::readFile(out);
}

void writePicturesAndStreams(CorpusWriter& corpus) {
  // The h264 output format is a bare elementary stream with start codes and no container, which is
  // the Annex-B form.
  corpus.write("AnnexBFuzzer", "h264-two-frames", ffmpegOutput("two.h264", "-frames:v 2 -c:v libx264 -f h264"));
  corpus.write("MPEG2HeaderFuzzer", "mpeg2-two-frames",
               ffmpegOutput("two.m2v", "-frames:v 2 -c:v mpeg2video -a53cc 1 -f mpeg2video"));
  corpus.write("ImageSourceFuzzer", "picture.png", ffmpegOutput("picture.png", "-frames:v 1 -f image2"));
  corpus.write("ImageSourceFuzzer", "picture.jpg", ffmpegOutput("picture.jpg", "-frames:v 1 -f image2"));
  // Each streaming decoder's input; the progressive JPEG and the tiled TIFF are made by cjpeg and tiffcp.
  const std::pair<const char*, const char*> stills[] = {
      {"interlaced.png", "-flags +ildct -frames:v 1 -f image2"},
      {"lossy.webp", "-c:v libwebp -frames:v 1 -f webp"},
      {"lossless.webp", "-c:v libwebp -lossless 1 -frames:v 1 -f webp"},
      {"picture.bmp", "-frames:v 1 -f image2"},
      {"palette.bmp", "-pix_fmt pal8 -frames:v 1 -f image2"},
      {"picture.gif", "-frames:v 1 -f image2"},
      {"strips.tiff", "-pix_fmt rgb24 -frames:v 1 -f image2"},
      {"ycbcr.tiff", "-frames:v 1 -f image2"},
      {"palette.tiff", "-pix_fmt pal8 -frames:v 1 -f image2"},
      {"deep.tiff", "-pix_fmt rgb48le -frames:v 1 -f image2"},
  };
  // Entries that share an extension differ through -pix_fmt: among the TIFFs, pal8 gives palette
  // indices, rgb24 8 bits per channel and rgb48le 16 bits per channel.
  for (const auto& [name, options] : stills) corpus.write("ImageSourceFuzzer", name, ffmpegOutput(name, options));
  std::vector<std::uint8_t> rgb(16 * 8 * 3);
  // The cast keeps the low eight bits, so the 384 bytes form a repeatable pattern without a
  // picture file: index 36 gives 252, and index 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  const platform::Data tiff = standin::encodeTIFF(16, 8, rgb);
  corpus.write("ImageSourceFuzzer", "thumbnail.tiff", std::string(tiff.begin(), tiff.end()));
}

// Thumbnails as nodes send them: the stand-in's TIFF and the playlist documents' own.
void writeTiffThumbnails(CorpusWriter& corpus) {
  std::vector<std::uint8_t> rgb(16 * 8 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  // The pixels are the same as in the image target's thumbnail, so both targets start from one
  // encoder's output for the same picture.
  const platform::Data node = standin::encodeTIFF(16, 8, rgb);
  corpus.write("TiffThumbnailFuzzer", "node-thumbnail.tiff", std::string(node.begin(), node.end()));
  nodes::RGBAImage image{4, 3, std::vector<std::uint8_t>(4 * 3 * 4)};
  // The pattern runs over the alpha bytes too, so the picture is partly transparent: the first
  // pixel's alpha is 3 * 13 = 39. Values wrap at 256, so index 20 gives 260, stored as 4.
  for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<std::uint8_t>(i * 13);
  // This writer can report failure, and the seed is then left out.
  if (const auto data = nodes::tiffDataFromImage(image); data.ok()) {
    corpus.write("TiffThumbnailFuzzer", "document-thumbnail.tiff", std::string(data->begin(), data->end()));
  }
}

// The stores' SQLite files as the system leaves them (first byte: which store).
void writeStoreFiles(CorpusWriter& corpus) {
  const fs::path catalogueFile = kScratch / "catalogue.sql";
  {
    // The store is released at the end of this block, so the database is no longer held open here
    // when its file is read as bytes.
    auto store = nodes::ClipCatalogueStore::open(catalogueFile);
    if (!store.ok()) return;
    (void)(*store)->performTransaction([&] {
      for (const char* id : {"CLIP-1", "CLIP-2"}) {
        const nodes::CatalogueRow row{{nodes::clipinfo::kUniqueID, Value(id)},
                                      {nodes::clipinfo::kDisplayName, Value(std::string("Clip ") + id)},
                                      {nodes::clipinfo::kFramesPerSecond, Value(25.0)}};
        // Each step's failure is returned to performTransaction at once, so later steps do not run
        // on a clip that was not fully stored. Attributes and languages are set by the ID of the
        // row just inserted.
        if (platform::Status inserted = (*store)->insertClip(row); !inserted) return inserted;
        if (platform::Status set = (*store)->setAttributes(id, {{"Clip End Behaviour", Value("Loop")}}); !set) return set;
        if (platform::Status set = (*store)->setLanguages(id, {"en", "fr"}); !set) return set;
      }
      return platform::Status::success();
    });
  }
  // The catalogue's store byte is 1, which a literal can hold. The telemetry seed's byte is 0 and
  // so needs the count form.
  corpus.write("DamagedStoresFuzzer", "catalogue", "\x01" + CorpusWriter::readFile(catalogueFile));
  {
    // The storage is given no path. Its file lies below XDG_DATA_HOME, which main points into the
    // scratch folder, so this must not run before that variable is set. The block ends the
    // storage's life before the file is read.
    telemetry::core::DRTLLogDBStorage storage;
    auto log = std::make_shared<telemetry::core::DRTLStartServiceLog>();
    // The session ID and time are fixed, because fresh ones would make the stored bytes differ on
    // each run.
    log->sid = "6F1C2C5E-3A0B-4B0A-9D55-0C1A7E8B9F10";
    log->timestamp = platform::Date(std::chrono::seconds(1'700'000'000));
    log->services = std::vector<std::string>{"Analytics", "Crashes"};
    (void)storage.saveLog(log, "Analytics", 1);
  }
  corpus.write("DamagedStoresFuzzer", "telemetry",
               std::string(1, '\0') + CorpusWriter::readFile(*telemetry::core::DRTLUtility::fullURLForPathComponent(
                                            telemetry::core::kDRTLLogsFileName)));
}

// A report as the reporter writes one: this thread, without frames and images.
void writeCrashReport(CorpusWriter& corpus) {
  using namespace crashreporter;
  drcrash_log_writer writer;
  if (drcrash_log_writer_init(&writer, "com.dirarovazovo.seed", "1", "1.0", 0, true) != DRCRASH_ESUCCESS) return;
  // The process ID and start time would differ on each run, so fixed values replace them once the
  // writer is initialised.
  writer.process_id = 1;
  writer.process_start_time = 0;
  drcrash_log_writer_set_exception(&writer, "SeedException", "a seed for the reader", nullptr, 0);
  // The list is initialised and then left empty, which is what keeps this process's images out of
  // the report.
  drcrash_async_loaded_images images;
  drcrash_async_loaded_images_init(&images);
  drcrash_log_thread thread;
  thread.tid = 1;
  thread.crashed = true;
  // No signal is raised: the fields describe an invalid access at address 0x10, and the writer
  // only records them.
  drcrash_log_signal_info signal;
  signal.signo = SIGSEGV;
  signal.code = SEGV_MAPERR;
  signal.address = 0x10;
  // The report writer works on a file descriptor. A memfd gives it one that lives in memory and
  // needs no path or cleanup in the scratch folder.
  const int fd = ::memfd_create("seed-report", 0);
  if (fd < 0) return;
  drcrash_async_file file;
  drcrash_async_file_init(&file, fd, kDrcrashReportSizeLimit);
  drcrash_log_writer_write(&writer, &images, &file, &signal, &thread, 1);
  // Writes out what the file object still buffers. It has to come before the size is taken, or the
  // end of the report would be missing.
  drcrash_async_file_flush(&file);
  // Seeking to the end returns the report's size and leaves the offset there. pread takes its own
  // offset, so no seek back is needed.
  std::string report(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)), '\0');
  // A short or failed read clears the text, so a report padded with zero bytes is never stored as
  // if it were whole.
  if (::pread(fd, report.data(), report.size(), 0) != static_cast<ssize_t>(report.size())) report.clear();
  ::close(fd);
  drcrash_async_loaded_images_free(&images);
  drcrash_log_writer_free(&writer);
  // An even first byte: the fuzzer reads the bytes as they are.
  corpus.write("CrashReportFuzzer", "report", std::string(1, '\0') + report);
}

void writeTelemetryTexts(CorpusWriter& corpus) {
  using telemetry::core::DRTLUtility;
  telemetry::core::DRTLStartServiceLog log;
  log.sid = "6F1C2C5E-3A0B-4B0A-9D55-0C1A7E8B9F10";
  log.timestamp = platform::Date(std::chrono::seconds(1'700'000'000));
  log.services = std::vector<std::string>{"Analytics", "Crashes"};
  // The archive seed is written only when archiving succeeds; the date and JSON seeds below are
  // made from the same log.
  if (auto archive = DRTLUtility::archiveKeyedData(&log)) corpus.write("TelemetryArchiveFuzzer", "start-service-log", *archive);
  corpus.write("TelemetryArchiveFuzzer", "date", DRTLUtility::dateToISO8601(*log.timestamp));
  corpus.write("TelemetryArchiveFuzzer", "json", *log.serializeLogWithPrettyPrinting(false));
  // A Retry-After value in its form of a plain number of seconds.
  corpus.write("TelemetryArchiveFuzzer", "retry-after", "120");
}

// The frame messages a VudodoDuva server sends: one with a caption record, one without.
void writeFrameMessages(CorpusWriter& corpus) {
  using engine::vudododuva::FrameMessage;
  // The values are matched to the message's members by position, so a change in their order
  // changes what this seed says.
  const FrameMessage withCaptions{12, 4096, 1601, 8192, 3003, 48048, 90};
  // Starting from a copy leaves the caption offset and the timecode as the only differences
  // between the two seeds.
  FrameMessage plain = withCaptions;
  plain.ccOffset = engine::vudododuva::kNoCaptionOffset;
  plain.timecode = 0;
  for (const auto& [name, message] : {std::pair{"captions", withCaptions}, std::pair{"plain", plain}}) {
    const auto bytes = engine::vudododuva::archivedFrameMessage(message);
    if (bytes) corpus.write("FrameMessageFuzzer", name, *bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make-fuzz-corpus FOLDER\n";
    return 2;
  }
  // Installed before any writer runs, so that code reading the platform clock gets the manual one.
  // The override is scoped and lasts until main returns.
  platform::ManualClock clock;
  platform::ScopedClockOverride override(clock);
  // Clears what an interrupted run may have left. Otherwise the stores would open their old files,
  // and rows from that run could end up in the seeds.
  fs::remove_all(kScratch);
  // The telemetry store's folder, inside the scratch folder.
  ::setenv("XDG_DATA_HOME", (kScratch / "data").c_str(), 1);
  CorpusWriter corpus(argv[1]);
  // The writers share the scratch folder but use different names in it, so none reads another's
  // files. The folder must stay until the last one has finished.
  writeNodeReplies(corpus);
  writePlaylists(corpus);
  writeStores(corpus);
  writeCatalogueExport(corpus);
  writeTexts(corpus);
  writeDecoderPackets(corpus);
  writePicturesAndStreams(corpus);
  writeCrashReport(corpus);
  writeTelemetryTexts(corpus);
  writeFrameMessages(corpus);
  writeTiffThumbnails(corpus);
  writeStoreFiles(corpus);
  fs::remove_all(kScratch);
  return 0;
}
