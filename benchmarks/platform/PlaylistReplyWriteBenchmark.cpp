// Writing the XML property list of a node's 2,000-clip playlist (about
// 5.7 MB, what "plplaylist" answers) as the node sends it: a part of about
// 64 KiB at a time into one reused buffer (PropertyListXmlWriter), against
// libxml2's xmlTextWriter walking the same value to the same layout (tab
// indentation, the same prologue) into an output buffer whose parts go to a
// counting sink, and pugixml saving a tree of the same document that was
// built beforehand (its writer alone) to a counting sink. The stream reports
// "stream_vs_libxml2" and "stream_vs_pugixml", its time over the peer's,
// best of several runs of each in the same run.
//
// BM_PlaylistReplyWriteWhole is writePropertyList making the whole text in
// one string, as the node answered before it streamed: fresh megabytes each
// time, whose page faults and copies as the string grows cost more than
// the writing.

#include <benchmark/benchmark.h>
#include <libxml/xmlwriter.h>
#include <pugixml.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>

#include "benchmarks/BenchmarkSupport.h"
#include "platform/plist/PropertyList.h"

namespace {

using namespace platform;

// Changing this count changes the tree, the reference text and the throughput figures together, as
// all of them derive from playlist().
constexpr int kClips = 2000;

// A clip as the node holds it after "pladditems": what the client sent and
// what the node added, about 2.2 KB of XML.
Value makeClip(int i) {
  // Adding i to a twelve-digit base keeps the last group at twelve digits without padding: clip 7
  // ends in 100000000007. The media and playback IDs below append "-M" and "-P" to it.
  const std::string id = "6F1C2A90-4B1E-4C3D-9A7B-" + std::to_string(100000000000 + i);
  // The ampersand and angle brackets make the writers escape text. The name recurs in both paths,
  // the display name and the metadata title, so each clip meets that work several times.
  const std::string name = "News Package " + std::to_string(i) + " - Harbour & <Bay> interview";
  // Clips lie 97 seconds apart, so the last one, 1999, is 193,903 seconds or a little over two
  // days after the first, and the dates differ in day as well as time.
  const Date modified{std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + std::chrono::seconds{i * 97}};
  // The reals mix short values such as 25.0 with ones like a third plus i, which need many digits.
  // Even clips have an out point of 11.2 + i; odd ones have -1.0 together with a false
  // clipInfoHasOutPoint.
  return Value(Dictionary{
      {"clipInfoAbsolutePathToMediaItem", Value("/Volumes/Media/Programmes/Evening/" + name + ".mov")},
      {"clipInfoAttributes", Value(Dictionary{{"Audio Volume", Value("1.0")},
                                              {"Clip End Behaviour", Value(i % 5 == 0 ? "Chain" : "Normal")},
                                              {"Transition", Value("Cross Fade")},
                                              {"Transition Duration", Value("0.5")}})},
      {"clipInfoDisplayName", Value(name)},
      {"clipInfoDropFrame", Value(false)},
      {"clipInfoDurationInSeconds", Value(12.48 + i * 0.04)},
      {"clipInfoFinderLabelIndex", Value(i % 8)},
      {"clipInfoFinderLabelName", Value("Orange")},
      {"clipInfoFramesPerSecond", Value(25.0)},
      {"clipInfoHasInPoint", Value(true)},
      {"clipInfoHasOutPoint", Value(i % 2 == 0)},
      {"clipInfoInPointInSeconds", Value(1.0 / 3.0 + i)},
      {"clipInfoInvalidReason", Value(-1)},
      {"clipInfoLanguages", Value(Array{Value("en"), Value("fr")})},
      {"clipInfoLastModificationDate", Value(modified)},
      {"clipInfoMediaFileDurationInSeconds", Value(std::sqrt(2.0) * 100 + i)},
      {"clipInfoMediaFolderPath", Value("/Volumes/Media/Programmes")},
      {"clipInfoMediaFolderUniqueID", Value("8D0E5B7A-13F2-4E4B-B1C6-2D9F7A3C5E10")},
      {"clipInfoMediaItemUniqueID", Value(id + "-M")},
      {"clipInfoMetadata", Value(Dictionary{{"comment", Value("Recorded on location, cleared for broadcast")},
                                            {"creation_time", Value("2024-03-01T09:15:00.000000Z")},
                                            {"encoder", Value("Lavf60.16.100")},
                                            {"title", Value(name)}})},
      {"clipInfoNaturalVideoSizeHeight", Value(1080.0)},
      {"clipInfoNaturalVideoSizeWidth", Value(1920.0)},
      {"clipInfoNodeName", Value("Studio A Playout")},
      {"clipInfoNodeUniqueID", Value("C0FFEE00-1234-4567-89AB-CDEF01234567")},
      {"clipInfoOnline", Value(true)},
      {"clipInfoOutPointInSeconds", Value(i % 2 == 0 ? 11.2 + i : -1.0)},
      {"clipInfoPlaybackUniqueID", Value(id + "-P")},
      {"clipInfoRelativePathToMediaItem", Value("Evening/" + name + ".mov")},
      {"clipInfoStartTimeCode", Value("10:00:00:00")},
      {"clipInfoValidationStatus", Value(2)},
      {"clipInfoVideoCodec", Value(1634755443)},
      {"clipInfoVideoCodecDescription", Value("Apple ProRes 422 HQ")},
  });
}

// Built on the first call and kept until the process ends, so all benchmarks walk the same value
// and may hold the reference. Callers fetch it before their loops to keep the building out of the
// timing.
const Value& playlist() {
  static const Value value = [] {
    Array clips;
    for (int i = 0; i < kClips; ++i) clips.push_back(makeClip(i));
    return Value(std::move(clips));
  }();
  return value;
}

// This text comes from writePropertyList and gives the one byte count used for the throughput of
// every writer here.
const std::string& playlistBytes() {
  static const std::string bytes = *writePropertyList(playlist());
  return bytes;
}

// ---------------------------------------------------------------------------
// libxml2: the same walk over the value through xmlTextWriter.

std::string realText(double real) {
  // These two cases come first because printf would spell infinity as "inf" rather than the words
  // used here.
  if (std::isnan(real)) return "nan";
  if (std::isinf(real)) return real > 0 ? "+infinity" : "-infinity";
  char buffer[32];
  // Seventeen significant digits are enough to read any double back exactly, at the price of
  // longer text: 0.1 becomes 0.10000000000000001. The longest result, with sign and exponent, has
  // 24 characters and fits the buffer.
  std::snprintf(buffer, sizeof buffer, "%.17g", real);
  return buffer;
}

std::string dateText(Date date) {
  // Rounding goes down and not towards zero, so half a second before the epoch gives -1 rather
  // than 0. gmtime_r then breaks the count down in UTC, which the "Z" in the format promises.
  const std::time_t seconds = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
  std::tm fields{};
  ::gmtime_r(&seconds, &fields);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &fields);
  return buffer;
}

// xmlTextWriterWriteElement escapes the markup characters, so callers pass raw text.
void writeElement(xmlTextWriterPtr writer, const char* name, const std::string& text) {
  xmlTextWriterWriteElement(writer, BAD_CAST name, BAD_CAST text.c_str());
}

// The recursion goes as deep as the value is nested. Each key element is written directly before
// its value, as a property list pairs them by position alone.
void writeLibxml2Value(xmlTextWriterPtr writer, const Value& value) {
  switch (value.type()) {
    case Value::Type::Dictionary:
      xmlTextWriterStartElement(writer, BAD_CAST "dict");
      for (const auto& [key, child] : *value.dictionary()) {
        writeElement(writer, "key", key);
        writeLibxml2Value(writer, child);
      }
      // The full form writes a separate closing tag even for an empty container. Booleans below
      // use the short form, which gives <true/> or <false/>.
      xmlTextWriterFullEndElement(writer);
      break;
    case Value::Type::Array:
      xmlTextWriterStartElement(writer, BAD_CAST "array");
      for (const Value& child : *value.array()) writeLibxml2Value(writer, child);
      xmlTextWriterFullEndElement(writer);
      break;
    case Value::Type::String:
      writeElement(writer, "string", *value.string());
      break;
    case Value::Type::Integer:
      writeElement(writer, "integer", std::to_string(*value.integer()));
      break;
    case Value::Type::Real:
      writeElement(writer, "real", realText(*value.real()));
      break;
    case Value::Type::Boolean:
      xmlTextWriterStartElement(writer, BAD_CAST(*value.boolean() ? "true" : "false"));
      xmlTextWriterEndElement(writer);
      break;
    case Value::Type::Date:
      writeElement(writer, "date", dateText(*value.date()));
      break;
    default:
      break;  // the document holds no data or none values
  }
}

// libxml2 takes the returned number as the bytes accepted and a negative one as failure, so
// returning the length reports complete success.
int countBytes(void* context, const char*, int length) {
  *static_cast<std::size_t*>(context) += static_cast<std::size_t>(length);
  return length;
}

std::size_t libxml2Write(const Value& value) {
  std::size_t written = 0;
  // The output buffer keeps the address of the local count, which therefore has to outlive the
  // writer. The writer takes ownership of the buffer in the next call, so nothing else closes it.
  xmlOutputBufferPtr output = xmlOutputBufferCreateIO(countBytes, nullptr, &written, nullptr);
  xmlTextWriterPtr writer = xmlNewTextWriter(output);
  xmlTextWriterSetIndent(writer, 1);
  xmlTextWriterSetIndentString(writer, BAD_CAST "\t");
  xmlTextWriterStartDocument(writer, "1.0", "UTF-8", nullptr);
  xmlTextWriterWriteDTD(writer, BAD_CAST "plist", BAD_CAST "-//Apple//DTD PLIST 1.0//EN",
                        BAD_CAST "http://www.apple.com/DTDs/PropertyList-1.0.dtd", nullptr);
  xmlTextWriterStartElement(writer, BAD_CAST "plist");
  xmlTextWriterWriteAttribute(writer, BAD_CAST "version", BAD_CAST "1.0");
  writeLibxml2Value(writer, value);
  // This also closes elements still open, which is why the plist element has no end call of its
  // own.
  xmlTextWriterEndDocument(writer);
  xmlFreeTextWriter(writer);  // flushes and closes the output
  // The count is complete only after the writer has been freed, since text still buffered reaches
  // countBytes during that flush.
  return written;
}

// ---------------------------------------------------------------------------
// pugixml: the document's tree, built once; saving it is timed.

void appendPugiValue(pugi::xml_node parent, const Value& value) {
  auto element = [&](const char* name, const std::string& text) {
    // pugixml copies the text into the tree, so temporaries such as the result of std::to_string
    // may be passed. Escaping happens later, on saving, and so falls into the timed part.
    parent.append_child(name).append_child(pugi::node_pcdata).set_value(text.c_str());
  };
  switch (value.type()) {
    case Value::Type::Dictionary: {
      pugi::xml_node dict = parent.append_child("dict");
      for (const auto& [key, child] : *value.dictionary()) {
        // Key and value become neighbouring children of the same dict node, the order in which the
        // save writes them.
        dict.append_child("key").append_child(pugi::node_pcdata).set_value(key.c_str());
        appendPugiValue(dict, child);
      }
      break;
    }
    case Value::Type::Array: {
      pugi::xml_node array = parent.append_child("array");
      for (const Value& child : *value.array()) appendPugiValue(array, child);
      break;
    }
    case Value::Type::String: element("string", *value.string()); break;
    case Value::Type::Integer: element("integer", std::to_string(*value.integer())); break;
    case Value::Type::Real: element("real", realText(*value.real())); break;
    // A node without children is saved as an empty tag, <true/> or <false/>.
    case Value::Type::Boolean: parent.append_child(*value.boolean() ? "true" : "false"); break;
    case Value::Type::Date: element("date", dateText(*value.date())); break;
    default: break;
  }
}

const pugi::xml_document& pugiDocument() {
  // The tree is held through a pointer and never destroyed, so the returned reference stays valid
  // until the process ends and no time goes into freeing the nodes.
  static const pugi::xml_document* document = [] {
    auto* built = new pugi::xml_document;
    pugi::xml_node plist = built->append_child("plist");
    plist.append_attribute("version") = "1.0";
    appendPugiValue(plist, playlist());
    return built;
  }();
  return *document;
}

// pugixml hands over its output in chunks, so the sizes have to be added up and not just stored.
struct CountingWriter final : pugi::xml_writer {
  std::size_t bytes = 0;
  void write(const void*, std::size_t size) override { bytes += size; }
};

std::size_t pugixmlSave(const pugi::xml_document& document) {
  CountingWriter writer;
  // The default format indents with the given tab and adds an XML declaration, as the tree has
  // none. The tree has no document type node either, so that line is absent from this output.
  document.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
  return writer.bytes;
}

// The node's way: parts of about 64 KiB into one buffer, each sent (here
// dropped) before the next is made.
std::size_t streamWrite(const Value& value) {
  constexpr std::size_t kPartBytes = 64 * 1024;
  // The buffer is static so that its capacity survives from one call to the next; only the first
  // call pays for its growth. Two calls must therefore not run at once.
  static std::string part;
  std::size_t written = 0;
  PropertyListXmlWriter writer(value);
  while (true) {
    // Clearing drops the text but in practice keeps the memory. Without it the part would hold
    // earlier text too, and the sum below would count those bytes again.
    part.clear();
    const Result<bool> done = writer.writeSome(part, kPartBytes);
    written += part.size();
    // The test follows the addition because the call that reports the end may also have produced
    // text. An error ends the loop as well, and the caller then gets the bytes counted so far.
    if (!done || *done) return written;
  }
}

// Taking the fastest run rather than the mean keeps interruptions by other work on the machine out
// of the ratios.
double bestSeconds(int runs, const std::function<void()>& work) {
  bench::FastestRun fastest;
  for (int run = 0; run < runs; ++run) fastest.add(bench::secondsOf(work));
  return fastest.seconds();
}

void setThroughput(benchmark::State& state) {
  // All writers are credited with the same reference size, even where their own output differs in
  // length, so the rates compare time for the same document.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(playlistBytes().size()));
}

void BM_PlaylistReplyStream(benchmark::State& state) {
  const Value& value = playlist();
  for (auto _ : state) benchmark::DoNotOptimize(streamWrite(value));
  setThroughput(state);
  // These runs come after the benchmark loop and do not enter its reported time. All three writers
  // are timed here in succession, so that the ratios come from one process under similar
  // conditions.
  const double ours = bestSeconds(10, [&] { benchmark::DoNotOptimize(streamWrite(value)); });
  const double libxml2 = bestSeconds(10, [&] { benchmark::DoNotOptimize(libxml2Write(value)); });
  // If the tree does not exist yet, the first of these runs also builds it. Keeping only the
  // fastest of ten leaves that run out of the result.
  const double pugixml = bestSeconds(10, [&] { benchmark::DoNotOptimize(pugixmlSave(pugiDocument())); });
  state.counters["document_MB"] = static_cast<double>(playlistBytes().size()) / 1e6;
  state.counters["stream_ms"] = ours * 1e3;
  // Below 1 the stream is faster: 12 ms against 30 ms would give 0.4.
  state.counters["stream_vs_libxml2"] = ours / libxml2;
  state.counters["stream_vs_pugixml"] = ours / pugixml;
}
BENCHMARK(BM_PlaylistReplyStream)->Unit(benchmark::kMillisecond);

void BM_PlaylistReplyWriteWhole(benchmark::State& state) {
  const Value& value = playlist();
  // The string made in each pass is also destroyed in it, so allocation and release both count.
  for (auto _ : state) benchmark::DoNotOptimize(writePropertyList(value));
  setThroughput(state);
  state.counters["write_ms"] = bestSeconds(10, [&] { benchmark::DoNotOptimize(writePropertyList(value)); }) * 1e3;
}
BENCHMARK(BM_PlaylistReplyWriteWhole)->Unit(benchmark::kMillisecond);

void BM_PlaylistReplyLibxml2TextWriter(benchmark::State& state) {
  const Value& value = playlist();
  for (auto _ : state) benchmark::DoNotOptimize(libxml2Write(value));
  setThroughput(state);
}
BENCHMARK(BM_PlaylistReplyLibxml2TextWriter)->Unit(benchmark::kMillisecond);

void BM_PlaylistReplyPugixmlSave(benchmark::State& state) {
  // Fetching the tree ahead of the loop keeps its construction out of the timed passes.
  const pugi::xml_document& document = pugiDocument();
  for (auto _ : state) benchmark::DoNotOptimize(pugixmlSave(document));
  setThroughput(state);
}
BENCHMARK(BM_PlaylistReplyPugixmlSave)->Unit(benchmark::kMillisecond);

}  // namespace
