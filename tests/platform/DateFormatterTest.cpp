/*
 * Checks the formatting and parsing of dates by pattern, locale and time zone, and the helpers
 * that give the local date and the next local midnight. Instants are built in UTC and compared
 * with texts or instants worked out by hand, many of them around daylight saving changes in
 * Zurich. Bad patterns, unknown zones and unreadable texts must come back as errors. The last
 * fixture sets the current time zone, which is shared by the process, to test the calls that name
 * no zone.
 */
#include "platform/text/DateFormatter.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace platform {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using TimePoint = DateFormatter::TimePoint;

TimePoint utc(year_month_day date, milliseconds timeOfDay = 0ms) {
  return TimePoint(duration_cast<TimePoint::duration>(sys_days(date).time_since_epoch() + timeOfDay));
}

// Gives failure messages a readable date. It cuts to milliseconds, so two instants compared
// through it may still differ by less than that.
std::string show(TimePoint t) {
  auto formatter = DateFormatter::create("y-MM-dd HH:mm:ss.SSS", "en_US_POSIX", "UTC");
  return formatter ? formatter->stringFromDate(t) + " UTC" : "?";
}

// The helper returns a value, so it cannot use ASSERT, which needs a void function. It records the
// failure and carries on with a formatter whose pattern is one quoted word, so the caller's own
// comparison fails as well instead of the program ending.
DateFormatter madeDateFormatter(std::string_view pattern, std::string_view locale, std::string_view zone) {
  auto formatter = DateFormatter::create(pattern, locale, zone);
  if (!formatter) {
    ADD_FAILURE() << formatter.error().describe();
    formatter = DateFormatter::create("'unusable'", "en_US_POSIX", "UTC");
  }
  return std::move(formatter).value();
}

// The last case tells rounding down from cutting toward zero: one nanosecond before the epoch is
// -0.000001 ms, which rounds down to -1 ms and shows as 23:59:59.999, while cutting would give
// midnight of 1970.
TEST(DateFormatterTest, FormatsPatternsInTheGivenLocaleAndZone) {
  // 2024-03-05 is a Tuesday.
  const TimePoint afternoon = utc(2024y / March / 5, 14h + 7min + 9s + 42ms);
  struct Case {
    const char* pattern;
    const char* locale;
    const char* zone;
    TimePoint date;
    const char* expected;
  } cases[] = {
      {"y-MM-dd", "en_US_POSIX", "UTC", afternoon, "2024-03-05"},
      {"HH:mm:ss.SSS", "en_US_POSIX", "UTC", afternoon, "14:07:09.042"},
      {"EEEE", "en_US_POSIX", "UTC", afternoon, "Tuesday"},
      {"EEEE d. MMMM", "de_CH", "Europe/Zurich", afternoon, "Dienstag 5. März"},
      // The technical log's line prefix, one hour ahead of UTC in winter.
      {"y-MM-dd\tHH:mm:ss\tEEEE", "en_US_POSIX", "Europe/Zurich", afternoon, "2024-03-05\t15:07:09\tTuesday"},
      // Late in the UTC evening it is already the next day in Zurich.
      {"y-MM-dd EEEE", "en_US_POSIX", "Europe/Zurich", utc(2024y / March / 5, 23h + 30min), "2024-03-06 Wednesday"},
      // Summer time: two hours ahead.
      {"HH:mm", "en_US_POSIX", "Europe/Zurich", utc(2024y / July / 1, 12h), "14:00"},
      // Sub-millisecond parts round toward the past, also before 1970.
      {"y-MM-dd HH:mm:ss.SSS", "en_US_POSIX", "UTC", afternoon + 999us, "2024-03-05 14:07:09.042"},
      {"y-MM-dd HH:mm:ss.SSS", "en_US_POSIX", "UTC", TimePoint{} - 1ns, "1969-12-31 23:59:59.999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + c.locale + " " + c.zone + " at " + show(c.date));
    EXPECT_EQ(madeDateFormatter(c.pattern, c.locale, c.zone).stringFromDate(c.date), c.expected);
  }
}

TEST(DateFormatterTest, ParsesBackToTheSameInstantWithMilliseconds) {
  const DateFormatter formatter = madeDateFormatter("y-MM-dd HH:mm:ss.SSS", "en_US_POSIX", "Europe/Zurich");
  // Summer time ended at 01:00 UTC that day, so 01:30 UTC is the second 02:30 on the Zurich clock;
  // 00:30 UTC was the first and would give the same text. Parsing has to settle on the later one,
  // in standard time, to get back to this instant.
  const TimePoint date = utc(2024y / October / 27, 1h + 30min + 250ms);  // in the repeated hour
  const std::string text = formatter.stringFromDate(date);
  EXPECT_EQ(text, "2024-10-27 02:30:00.250");
  auto parsed = formatter.dateFromString(text);
  ASSERT_TRUE(parsed) << parsed.error().describe();
  EXPECT_EQ(show(*parsed), show(date));

  // The pattern has no seconds, and the exact comparison below requires them to be read as zero.
  auto zurichSummer = madeDateFormatter("y-MM-dd HH:mm", "en_US_POSIX", "Europe/Zurich").dateFromString("2024-07-01 14:00");
  ASSERT_TRUE(zurichSummer);
  EXPECT_EQ(*zurichSummer, utc(2024y / July / 1, 12h));
}

// 30 February and month 13 have the right shape but name no day, and must not roll over into a
// later date. Trailing words are refused too, so the pattern has to cover the whole text. Where
// system_clock counts nanoseconds in 64 bits, its range ends in 2262, far short of the year 9999.
TEST(DateFormatterTest, RefusesTextThatDoesNotMatchThePattern) {
  const DateFormatter formatter = madeDateFormatter("y-MM-dd", "en_US_POSIX", "UTC");
  for (const char* text : {"", "yesterday", "2024-03-05 trailing", "2024-02-30", "2024-13-01", "05.03.2024"}) {
    SCOPED_TRACE(text);
    auto parsed = formatter.dateFromString(text);
    ASSERT_FALSE(parsed) << show(*parsed);
    EXPECT_TRUE(parsed.error().is(kDateFormatterErrorDomain, DateFormatterErrorCode::ParseFailed));
  }
  // A year a system_clock time point cannot hold is an error, not a wrapped date.
  EXPECT_FALSE(formatter.dateFromString("9999-01-01"));
}

TEST(DateFormatterTest, RefusesUnknownZonesAndBadPatterns) {
  auto zone = DateFormatter::create("y", "en_US_POSIX", "Mars/Olympus_Mons");
  ASSERT_FALSE(zone);
  EXPECT_TRUE(zone.error().is(kDateFormatterErrorDomain, DateFormatterErrorCode::UnknownTimeZone));

  // Unknown letters would otherwise vanish silently from the output.
  for (const char* pattern : {"y-MM-dd'T", "yyyy-MM-dd jj", "HH:mm:ss tt"}) {
    SCOPED_TRACE(pattern);
    auto formatter = DateFormatter::create(pattern, "en_US_POSIX", "UTC");
    ASSERT_FALSE(formatter);
    EXPECT_TRUE(formatter.error().is(kDateFormatterErrorDomain, DateFormatterErrorCode::InvalidPattern));
  }
  // Quoted text is copied as it stands. A doubled quote stands for one apostrophe, both inside
  // quotes, as in o'clock, and outside them, as at the end of the pattern.
  EXPECT_EQ(madeDateFormatter("y-MM-dd'T'HH 'o''clock' ''", "en_US_POSIX", "UTC").stringFromDate(TimePoint{}),
            "1970-01-01T00 o'clock '");

  auto good = DateFormatter::create("y", "en_US_POSIX", "Europe/Zurich");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->timeZoneIdentifier(), "Europe/Zurich");
  EXPECT_EQ(good->localeIdentifier(), "en_US_POSIX");
}

TEST(DateFormatterTest, SharedFormatterGivesEachThreadItsOwnResult) {
  const DateFormatter formatter = madeDateFormatter("y-MM-dd HH:mm:ss.SSS", "en_US_POSIX", "UTC");
  // The expected text below has room for one digit of day, second and millisecond, so this must
  // not exceed 9. Thread 3, for example, uses 4 January plus 3003 ms, written "2024-01-04
  // 00:00:03.003".
  constexpr int kThreads = 4;
  // The count must equal the number of threads that arrive, or they would wait here forever.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  // Each thread writes its own element, so no lock is needed; the vector is read after the threads
  // have been joined.
  std::vector<int> mismatches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const TimePoint date = utc(2024y / January / (t + 1), milliseconds(t * 1001));
      const std::string expected = "2024-01-0" + std::to_string(t + 1) + " 00:00:0" + std::to_string(t) + ".00" +
                                   std::to_string(t);
      start.arrive_and_wait();  // overlap the calls as much as possible
      for (int i = 0; i < 500; ++i) {
        if (formatter.stringFromDate(date) != expected) ++mismatches[t];
        auto parsed = formatter.dateFromString(expected);
        if (!parsed || *parsed != date) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

// Adding 24 hours to the last midnight would be wrong on the days of a clock change: 31 March
// began at 23:00 UTC but ends at 22:00 UTC. In the São Paulo case, midnight at UTC-3 would have
// been 03:00 UTC, the very instant at which the clock jumped to 01:00, so the new day starts
// there.
TEST(DateFormatterCalendarTest, NextMidnightFollowsDaylightSavingChanges) {
  struct Case {
    const char* zone;
    TimePoint date;
    TimePoint expected;
  } cases[] = {
      // Ordinary winter day in Zurich (UTC+1).
      {"Europe/Zurich", utc(2024y / March / 30, 12h), utc(2024y / March / 30, 23h)},
      // 31 March 2024 has 23 hours: it began at 23:00 UTC and ends at 22:00 UTC.
      {"Europe/Zurich", utc(2024y / March / 31, 8h), utc(2024y / March / 31, 22h)},
      {"Europe/Zurich", utc(2024y / March / 31, 22h) - 1ms, utc(2024y / March / 31, 22h)},
      // Exactly at midnight the next one is a full day later.
      {"Europe/Zurich", utc(2024y / March / 31, 22h), utc(2024y / April / 1, 22h)},
      // 27 October 2024 has 25 hours; 00:30 UTC is in the first 02:30.
      {"Europe/Zurich", utc(2024y / October / 27, 30min), utc(2024y / October / 27, 23h)},
      // São Paulo skipped its midnight on 4 November 2018: the day began at 01:00 (-02).
      {"America/Sao_Paulo", utc(2018y / November / 3, 15h), utc(2018y / November / 4, 3h)},
      {"UTC", utc(2024y / December / 31, 23h + 59min), utc(2025y / January / 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " at " + show(c.date));
    auto next = startOfNextDay(c.date, c.zone);
    ASSERT_TRUE(next) << next.error().describe();
    EXPECT_EQ(show(*next), show(c.expected));
  }
  EXPECT_FALSE(startOfNextDay(utc(2024y / March / 30), "Nowhere/Special"));
}

// At 22:30 UTC it is 00:30 on 1 April in Zurich, already on summer time, 15:30 on 31 March in Los
// Angeles, and 12:30 on 1 April in Kiritimati, 14 hours ahead.
TEST(DateFormatterCalendarTest, CalendarDateIsTheLocalDate) {
  const TimePoint lateEvening = utc(2024y / March / 31, 22h + 30min);
  struct Case {
    const char* zone;
    year_month_day expected;
  } cases[] = {
      {"UTC", 2024y / March / 31},
      {"Europe/Zurich", 2024y / April / 1},
      {"America/Los_Angeles", 2024y / March / 31},
      {"Pacific/Kiritimati", 2024y / April / 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    auto date = calendarDate(lateEvening, c.zone);
    ASSERT_TRUE(date) << date.error().describe();
    EXPECT_EQ(*date, c.expected);
  }
}

// The log calls the helpers without a zone; tests fix the current one.
class CurrentTimeZoneTest : public ::testing::Test {
 protected:
  // The current zone outlives the fixture, so one left set would carry over into tests that run
  // later in the same process.
  void TearDown() override { EXPECT_TRUE(setCurrentTimeZoneForTesting("")); }
};

TEST_F(CurrentTimeZoneTest, HelpersAndFormattersUseTheCurrentZone) {
  ASSERT_TRUE(setCurrentTimeZoneForTesting("Europe/Zurich"));
  EXPECT_EQ(currentTimeZoneIdentifier(), "Europe/Zurich");
  // No zone is passed here or to calendarDate below, so the Zurich results can come only from the
  // current zone.
  auto next = startOfNextDay(utc(2024y / March / 31, 8h));
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, utc(2024y / March / 31, 22h));
  EXPECT_EQ(calendarDate(utc(2024y / March / 31, 22h + 30min)).value(), 2024y / April / 1);
  EXPECT_EQ(madeDateFormatter("HH:mm", "en_US_POSIX", "").stringFromDate(utc(2024y / July / 1, 12h)), "14:00");

  // A refused zone must leave the one set before in force.
  EXPECT_FALSE(setCurrentTimeZoneForTesting("Nowhere/Special"));
  EXPECT_EQ(currentTimeZoneIdentifier(), "Europe/Zurich");
}

}  // namespace
}  // namespace platform
