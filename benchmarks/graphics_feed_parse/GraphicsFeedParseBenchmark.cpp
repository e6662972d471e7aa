// Feed parsing from memory, to the last item handed over, against expat
// reading the same bytes with handlers that only count elements (the floor
// for any expat-based reader): a 4 MiB RSS 2.0 feed of 5,000 items (dates,
// HTML descriptions) and a 4 MiB Atom feed. The two sides run interleaved,
// many times; the counters feed_vs_expat are the ratios of the medians. The
// HTML-to-text benchmark reports the plain-text conversion of the RSS feed's
// descriptions in bytes per second.

#include <benchmark/benchmark.h>
#include <expat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "graphics/projects/sources/CVNFeedParser.h"
#include "graphics/projects/sources/HTMLText.h"

namespace {

using namespace graphics::projects;

// Two feeds are built in memory once, each from 5,000 generated items padded to nearly 4 MiB, and
// serve as input to all three benchmarks. The RSS and Atom cases go through compareWithExpat,
// which times a bare expat pass and a full feed parse in turn on the same string and checks that
// each parse delivers kItems items. The plain-text case first parses the RSS feed untimed to
// collect its descriptions, then times only their conversion.
constexpr int kItems = 5000;
constexpr std::size_t kFeedSize = 4u << 20;
constexpr int kRounds = 15;

// The text goes into the XML as it stands, so it must stay well formed: tags closed and ampersands
// escaped. The b and a tags are not escaped, so expat counts them as elements.
std::string paragraphText(int i) {
  return "Item " + std::to_string(i) + " reports from the studio floor: cameras, lights &amp; sound were checked "
         "before the evening bulletin; the crew noted <b>no faults</b> and one <a href=\"http://news.example/" +
         std::to_string(i) + "\">follow-up</a>.";
}

// Pads the document with more description text until it reaches the size.
std::string padded(std::string head, const std::vector<std::string>& items, const std::string& tail,
                   const std::string& filler) {
  // Each item must contain the "@@" marker where the filler goes, because the result of find is
  // used unchecked. Below the target size, items and filler must not be empty, or the division is
  // by zero.
  std::size_t size = head.size() + tail.size();
  for (const std::string& item : items) size += item.size();
  // Rounds down, and the size test keeps the unsigned subtraction from wrapping. One more repeat
  // of the 25-byte filler adds 5,000 * 25 = 125,000 bytes, so the feed ends short of 4 MiB by less
  // than that plus the 10,000 bytes of removed markers.
  const std::size_t repeat = size < kFeedSize ? (kFeedSize - size) / (filler.size() * items.size()) : 0;
  std::string document = std::move(head);
  document.reserve(kFeedSize + 4096);
  for (const std::string& item : items) {
    const std::size_t at = item.find("@@");
    document.append(item, 0, at);
    for (std::size_t i = 0; i < repeat; ++i) document += filler;
    document.append(item, at + 2);
  }
  return document + tail;
}

// Built on the first call and kept for the whole run. Callers fetch it before their timed loop, so
// the building is never measured.
const std::string& rssFeed() {
  static const std::string feed = [] {
    std::vector<std::string> items;
    for (int i = 0; i < kItems; ++i) {
      char date[64];
      // The remainders keep each field in range: item 30 gets day 3 and time 06:30:30.
      std::snprintf(date, sizeof date, "%s, %02d %s 2024 %02d:%02d:%02d GMT", "Tue", 1 + i % 28, "Jun", i % 24,
                    i % 60, (i * 7) % 60);
      items.push_back("<item><title>Studio bulletin " + std::to_string(i) + " &amp; more</title><link>http://news.example/" +
                      std::to_string(i) + "</link><guid>news-" + std::to_string(i) + "</guid><pubDate>" + date +
                      "</pubDate><description>&lt;p&gt;" + paragraphText(i) + "@@&lt;/p&gt;</description></item>\n");
    }
    return padded("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Bench</title>"
                  "<link>http://news.example/</link><description>Benchmark feed</description>\n",
                  items, "</channel></rss>\n", " More words of the story.");
  }();
  return feed;
}

const std::string& atomFeed() {
  static const std::string feed = [] {
    std::vector<std::string> entries;
    for (int i = 0; i < kItems; ++i) {
      char published[40];
      char updated[40];
      // The two dates differ in form, so the parser meets both a Z suffix and a fraction with an
      // offset. Item 25 is published at 2024-06-26T01:25:55Z and updated at
      // 2024-07-26T01:25:15.250+02:00.
      std::snprintf(published, sizeof published, "2024-06-%02dT%02d:%02d:%02dZ", 1 + i % 28, i % 24, i % 60, (i * 7) % 60);
      std::snprintf(updated, sizeof updated, "2024-07-%02dT%02d:%02d:%02d.250+02:00", 1 + i % 28, i % 24, i % 60,
                    (i * 3) % 60);
      entries.push_back("<entry><title>Entry " + std::to_string(i) + "</title><id>urn:bench:" + std::to_string(i) +
                        "</id><link rel=\"alternate\" href=\"http://atom.example/" + std::to_string(i) +
                        "\"/><published>" + published + "</published><updated>" + updated +
                        "</updated><author><name>Desk</name></author><summary type=\"html\">&lt;p&gt;" +
                        paragraphText(i) + "@@&lt;/p&gt;</summary></entry>\n");
    }
    return padded("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\">"
                  "<title>Bench</title><link rel=\"alternate\" href=\"http://atom.example/\"/>\n",
                  entries, "</feed>\n", " More words of the story.");
  }();
  return feed;
}

struct CountingDelegate : CVNFeedParserDelegate {
  void feedParserDidParseFeedItem(CVNFeedParser&, std::shared_ptr<CVNFeedItem> item) override {
    // Holds the item until the next one replaces it, so the delegate never keeps more than one
    // alive.
    last = std::move(item);
    ++items;
  }
  std::shared_ptr<CVNFeedItem> last;
  int items = 0;
};

// Makes a new parser and delegate for each call, so their setup is part of the measured time, as
// parser creation is on the expat side.
int parseWithFeedParser(const std::string& feed) {
  auto delegate = std::make_shared<CountingDelegate>();
  auto parser = CVNFeedParser::create();
  parser->setDelegate(delegate);
  parser->parseData(feed, "utf-8");
  return delegate->items;
}

// An RSS item holds 8 elements, counting b and a, and the channel head adds 5, so the RSS feed
// gives 5,000 * 8 + 5 = 40,005.
long countWithExpat(const std::string& feed) {
  long elements = 0;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &elements);
  XML_SetElementHandler(
      parser, [](void* count, const XML_Char*, const XML_Char**) { ++*static_cast<long*>(count); },
      [](void*, const XML_Char*) {});
  // The whole feed goes in as one final chunk; at about 4 MiB its size fits the int expat takes.
  XML_Parse(parser, feed.data(), static_cast<int>(feed.size()), XML_TRUE);
  XML_ParserFree(parser);
  return elements;
}

double secondsOf(const auto& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, so the caller's order survives. With 15 values it picks index 7, the true
// middle; an even count gives the upper of the two middle values. The input must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void compareWithExpat(benchmark::State& state, const std::string& feed) {
  std::vector<double> ours;
  std::vector<double> expat;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // The sides take turns within a round, so slow drift in machine speed reaches both medians.
      // DoNotOptimize keeps the otherwise unused count from being optimised away.
      expat.push_back(secondsOf([&] { benchmark::DoNotOptimize(countWithExpat(feed)); }));
      ours.push_back(secondsOf([&] {
        if (parseWithFeedParser(feed) != kItems) state.SkipWithError("not every item was handed over");
      }));
    }
  }
  state.counters["feed_ms"] = median(ours) * 1e3;
  state.counters["expat_ms"] = median(expat) * 1e3;
  state.counters["feed_vs_expat"] = median(ours) / median(expat);
  state.counters["bytes"] = static_cast<double>(feed.size());
}

void BM_FeedParseRSS2(benchmark::State& state) { compareWithExpat(state, rssFeed()); }
BENCHMARK(BM_FeedParseRSS2)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FeedParseAtom(benchmark::State& state) { compareWithExpat(state, atomFeed()); }
BENCHMARK(BM_FeedParseAtom)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HTMLToPlainText(benchmark::State& state) {
  std::vector<std::string> descriptions;
  struct Keeping : CVNFeedParserDelegate {
    void feedParserDidParseFeedItem(CVNFeedParser&, std::shared_ptr<CVNFeedItem> item) override {
      summaries->push_back(item->summary());
    }
    std::vector<std::string>* summaries = nullptr;
  };
  auto keeping = std::make_shared<Keeping>();
  // Must be set before parseData, because the callback writes through this pointer. The vector
  // owns the strings, so they outlast the parsed items.
  keeping->summaries = &descriptions;
  auto parser = CVNFeedParser::create();
  parser->setDelegate(keeping);
  parser->parseData(rssFeed(), "utf-8");
  std::size_t bytes = 0;
  for (const std::string& description : descriptions) bytes += description.size();
  for (auto _ : state) {
    for (const std::string& description : descriptions) {
      benchmark::DoNotOptimize(stringByConvertingHTMLToPlainText(description));
    }
  }
  // Counts the HTML bytes read, not the plain text produced: one pass over the descriptions times
  // the number of iterations.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_HTMLToPlainText)->Unit(benchmark::kMillisecond);

}  // namespace
