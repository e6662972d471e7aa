/*
 * Supplies fixed feed documents, a builder for small RSS feeds and a delegate that keeps what a
 * parser reports. Where a callback has both data and an event name, it stores the data first, so a
 * test that sees the event also finds the data. One mutex guards all the records, and the getters
 * return copies, so a test can read while the parser reports from another thread. waitForEnd()
 * runs the main loop until a finish or failure is on record. Records are not cleared, so a test
 * that parses again needs a new recorder or has to count events.
 */
#include "tests/graphics/projects/sources/FeedFixtures.h"

#include <algorithm>

#include "tests/common/RunLoopWait.h"

namespace graphics::projects::testing {

// The text starts right after the opening parenthesis because an XML declaration must be the very
// first thing in a document. Awkward input is included on purpose of coverage: text broken over
// lines, an entity in a title, markup in CDATA, and three enclosures, the second without a type
// and with a length that is no number, the third without a url.
const char* const kRSS2Feed = R"(<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/"
     xmlns:content="http://purl.org/rss/1.0/modules/content/">
  <channel>
    <title>Studio News</title>
    <link>http://news.example/</link>
    <description>What happens
      in the studio</description>
    <item>
      <title>Camera &amp; lights</title>
      <link>http://news.example/1</link>
      <guid isPermaLink="false">news-1</guid>
      <author>desk@news.example</author>
      <description><![CDATA[<p>The <b>new</b> rig</p>]]></description>
      <content:encoded><![CDATA[<p>Long text</p>]]></content:encoded>
      <pubDate>Tue, 3 Jun 2008 11:05:30 GMT</pubDate>
      <enclosure url="http://news.example/1.mp3" type="audio/mpeg" length="12345"/>
      <enclosure url="http://news.example/1.jpg" length="big"/>
      <enclosure type="image/png"/>
    </item>
    <item>
      <title>Second</title>
      <dc:creator>Ann</dc:creator>
      <dc:date>2008-06-04T08:00:00Z</dc:date>
      <description>Only   a
        description</description>
    </item>
  </channel>
</rss>
)";

const char* const kRSS1Feed = R"(<?xml version="1.0"?>
<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/"
         xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:enc="http://purl.oclc.org/net/rss_2.0/enc#">
  <channel rdf:about="http://rdf.example/">
    <title>RDF Channel</title>
    <link>http://rdf.example/</link>
    <description>An RDF feed</description>
  </channel>
  <item rdf:about="http://rdf.example/a">
    <title>RDF item</title>
    <link>http://rdf.example/a</link>
    <description>About RDF</description>
    <dc:identifier>rdf-a</dc:identifier>
    <dc:creator>Bo</dc:creator>
    <dc:date>2008-06-03T11:05:30.123+02:00</dc:date>
    <enc:enclosure rdf:resource="http://rdf.example/a.mp4" enc:type="video/mp4" enc:length="99"/>
  </item>
</rdf:RDF>
)";

// The first entry has a link without rel after its alternate one, and its content is real nested
// markup in the XHTML namespace with an entity, an empty element and a non-ASCII letter. The
// second entry's title is of type html, so its tags are escaped as entities.
const char* const kAtomFeed = R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom">
  <title>Atom Studio</title>
  <link rel="alternate" href="http://atom.example/"/>
  <link rel="self" href="http://atom.example/feed"/>
  <entry>
    <title>Atom one</title>
    <id>urn:atom:1</id>
    <link rel="alternate" href="http://atom.example/1"/>
    <link rel="enclosure" href="http://atom.example/1.ogg" type="audio/ogg" length="7"/>
    <link href="http://atom.example/ignored"/>
    <author><name>Cy</name></author>
    <published>2008-06-03T11:05:30Z</published>
    <updated>2008-06-05T12:00:00Z</updated>
    <content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p class="x">Hi &amp; <b>bold</b><br/>é</p></div></content>
  </entry>
  <entry>
    <title type="html">&lt;i&gt;Atom two&lt;/i&gt;</title>
    <updated>2008-06-06T00:00:00Z</updated>
    <summary>Short</summary>
  </entry>
</feed>
)";

// Titles are inserted without escaping, so they must already be valid XML text: an ampersand has
// to be passed as "&amp;". A title "A" also yields the description "About A"; an empty list yields
// a channel without items.
std::string rssFeedWithTitles(const std::vector<std::string>& titles) {
  std::string feed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Titles</title>";
  for (const std::string& title : titles) {
    feed += "<item><title>" + title + "</title><description>About " + title + "</description></item>";
  }
  return feed + "</channel></rss>";
}

// Adds no event, so the sequences tests compare do not mention the download. The view is copied
// into a string, since its bytes need not outlive the call.
void RecordingFeedDelegate::feedParserDidDownloadFeed(CVNFeedParser&, std::string_view feed) {
  std::lock_guard guard(mutex_);
  downloaded_ = feed;
}

void RecordingFeedDelegate::feedParserDidParseFeedInfo(CVNFeedParser&, std::shared_ptr<CVNFeedInfo> info) {
  {
    // The inner block releases the lock before record() takes it again; std::mutex is not
    // recursive, so holding it across that call could deadlock.
    std::lock_guard guard(mutex_);
    info_ = std::move(info);
  }
  record("info");
}

void RecordingFeedDelegate::feedParserDidParseFeedItem(CVNFeedParser&, std::shared_ptr<CVNFeedItem> item) {
  {
    std::lock_guard guard(mutex_);
    items_.push_back(std::move(item));
  }
  record("item");
}

void RecordingFeedDelegate::feedParserDidFinish(CVNFeedParser&) {
  {
    std::lock_guard guard(mutex_);
    // Stored before the event, so the id is set once waitForEnd() has seen "finish".
    finishThread_ = std::this_thread::get_id();
  }
  record("finish");
}

void RecordingFeedDelegate::feedParserDidFailWithError(CVNFeedParser&, const platform::Error& error) {
  {
    std::lock_guard guard(mutex_);
    // finishThread_ is left alone here, so after a mere failure it still names no thread.
    errors_.push_back(error);
  }
  record("fail");
}

// Takes the lock itself; callers must not hold mutex_.
void RecordingFeedDelegate::record(std::string event) {
  std::lock_guard guard(mutex_);
  events_.push_back(std::move(event));
}

std::vector<std::string> RecordingFeedDelegate::events() const {
  std::lock_guard guard(mutex_);
  return events_;
}

std::vector<std::shared_ptr<CVNFeedItem>> RecordingFeedDelegate::items() const {
  std::lock_guard guard(mutex_);
  // The vector is a copy, but its pointers lead to the same items the parser handed over.
  return items_;
}

std::shared_ptr<CVNFeedInfo> RecordingFeedDelegate::info() const {
  std::lock_guard guard(mutex_);
  // Null until the feed's info has been reported.
  return info_;
}

std::vector<platform::Error> RecordingFeedDelegate::errors() const {
  std::lock_guard guard(mutex_);
  return errors_;
}

std::string RecordingFeedDelegate::downloaded() const {
  std::lock_guard guard(mutex_);
  return downloaded_;
}

std::thread::id RecordingFeedDelegate::finishThread() const {
  std::lock_guard guard(mutex_);
  return finishThread_;
}

bool RecordingFeedDelegate::waitForEnd() const {
  return testing_support::runMainLoopUntil(
      [this] {
        // Locked anew for each check, so callbacks from other threads get in between checks.
        std::lock_guard guard(mutex_);
        return std::find(events_.begin(), events_.end(), "finish") != events_.end() ||
               std::find(events_.begin(), events_.end(), "fail") != events_.end();
      },
      "the parse to end");
}

}  // namespace graphics::projects::testing
