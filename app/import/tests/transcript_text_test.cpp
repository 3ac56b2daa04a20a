// The transcript recogniser: clock times, tokens, names, and the three shapes
// with the rules that tell a conversation from a document.
#include "import/transcript_text.hpp"

#include <gtest/gtest.h>

namespace {

using import::Segment;

// Ends every part with a newline, the last one too, so an empty part makes a blank line:
// {"WEBVTT", ""} gives "WEBVTT\n\n".
std::string lines(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    out += p;
    out += '\n';
  }
  return out;
}

TEST(ParseTs, ReadsClockTimes) {
  struct Case {
    std::string_view text;
    // std::nullopt means the text must be refused, which is not the same as a time of 0.
    std::optional<std::int64_t> ms;
  };
  // Fields count from the right: 1:02:03 is 3600000 + 120000 + 3000 = 3723000. Digits after the
  // dot are a number of milliseconds, not a decimal fraction, so .5 and .05 both add 5, and .1234
  // stops at 999. Seconds may pass 59, but a three-digit field, a comma, a fourth field or a lone
  // number is refused.
  const Case cases[] = {
      {"1:02:03", 3723000},  {"00:01.500", 1500}, {"12:34", 754000},   {"00:01.5", 1005},
      {"00:01.05", 1005},    {"0:00.1234", 999},  {"0:01.x", 1000},    {"0:01.", 1000},
      {"99:99", 99 * 60000 + 99000}, {"  0:05  ", 5000}, {"0:01.-5", 995},
      {"1:2:3:4", std::nullopt}, {"123:00", std::nullopt}, {"5", std::nullopt},
      {"00:00:01,500", std::nullopt}, {"", std::nullopt}, {"a:00", std::nullopt}, {":00", std::nullopt},
  };
  // EXPECT lets the loop go on after a mismatch, and the streamed text tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(import::parse_ts(c.text), c.ms) << c.text;
}

TEST(UnwrapToken, StripsBracketsAndColons) {
  // Only the ends are unwrapped, layer by layer: ([x]):: sheds its colons and both pairs of
  // brackets, while a[b]:c keeps the same characters because they stand inside.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[00:01:02]", "00:01:02"}, {"(00:01:02):", "00:01:02"}, {"[Alice]", "Alice"},
      {"([x])::", "x"},           {"a[b]:c", "a[b]:c"},        {"  Bob:  ", "Bob"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(import::unwrap_token(in), out) << in;
}

TEST(PlausibleName, AcceptsShortNamesOnly) {
  // The first member owns its text because two cases build a temporary string, which a string_view
  // would outlive. The pairs mark the limits: 60 letters pass and 61 fail, five words pass and six
  // fail, and digits pass only beside a word.
  const std::pair<std::string, bool> cases[] = {
      {"Alice", true},      {"Dr Jane van der Berg", true}, {"Speaker 1", true}, {"Zoë", true},
      {"李雷", true},        {std::string(60, 'a'), true},   {std::string(61, 'a'), false},
      {"Alice Bob Carol Dan Eve Fay", false}, {"Mr. Smith", false}, {"12:30", false},
      {"42", false},        {"", false},                    {"   ", false},       {"Hi!", false},
  };
  for (auto [in, ok] : cases) EXPECT_EQ(import::plausible_name(in), ok) << in;
}

// Format and segments are checked apart because a recognised transcript may hold no text: two bare
// header turns give a format and no segments, while prose gives neither.
struct ShapeCase {
  std::string name;
  std::string text;
  // Both leading numbers hold the start time: a cue from 1 s to 4 s is expected as 1000, 1000.
  std::vector<Segment> segments;
  std::optional<std::string> format;
};

TEST(ParseTranscript, RecognisesShapes) {
  // Neighbouring cases fix the borders between shapes. Four speaker lines are enough and three are
  // not, and the same four turns among five lines of prose are refused. The cue time 000:00:01.000
  // has a three-digit field, which parse_ts refuses, so that text is read as speaker lines with
  // times of 0. Bob's 1:03:00 is 3600000 + 180000 = 3780000.
  const std::vector<ShapeCase> cases = {
      {"webvtt cues with and without voice",
       lines({"WEBVTT", "1", "00:00:01.000 --> 00:00:04.000", "<v Alice>Hello there</v>", "",
              "00:00:05.000 --> 00:00:06.000", "See you soon"}),
       {{1000, 1000, "Hello there", "Alice"}, {5000, 5000, "See you soon", "Speaker"}},
       "vtt"},
      {"a cue of two lines shares its start",
       lines({"WEBVTT", "", "00:01.000 --> 00:02.000 align:start", "first", "second"}),
       {{1000, 1000, "first", "Speaker"}, {1000, 1000, "second", "Speaker"}},
       "vtt"},
      {"crlf line ends",
       "WEBVTT\r\n\r\n00:00:02.000 --> 00:00:03.000\r\n<v Bob>Hi\r\n",
       {{2000, 2000, "Hi", "Bob"}},
       "vtt"},
      {"a byte-order mark hides the header",
       "\xEF\xBB\xBFWEBVTT\n\n00:01.000 --> 00:02.000\nhello\n",
       {},
       std::nullopt},
      {"unparseable cue times fall through to the line reader",
       lines({"WEBVTT", "000:00:01.000 --> 000:00:02.000", "Alice: hi", "Bob: hello", "Alice: how are you",
              "Bob: fine"}),
       {{0, 0, "hi", "Alice"}, {0, 0, "hello", "Bob"}, {0, 0, "how are you", "Alice"}, {0, 0, "fine", "Bob"}},
       "speaker-lines"},
      {"four speaker lines",
       lines({"Alice: hi", "Bob: hello", "Alice: how are you", "Bob: fine"}),
       {{0, 0, "hi", "Alice"}, {0, 0, "hello", "Bob"}, {0, 0, "how are you", "Alice"}, {0, 0, "fine", "Bob"}},
       "speaker-lines"},
      {"three speaker lines are too few", lines({"Alice: hi", "Bob: hello", "Alice: bye"}), {}, std::nullopt},
      {"too much prose between the turns",
       lines({"Alice: hi", "one", "Bob: hello", "two", "Alice: how are you", "three", "four", "Bob: fine", "five"}),
       {},
       std::nullopt},
      {"header turns gather the lines below them",
       lines({"Alice 00:03", "Hi all.", "Welcome.", "Bob 00:10", "Thanks."}),
       {{3000, 3000, "Hi all. Welcome.", "Alice"}, {10000, 10000, "Thanks.", "Bob"}},
       "timestamped-speakers"},
      {"times of zero do not make it timed", lines({"[00:00] Alice: hi", "[00:00] Bob: hello"}), {}, std::nullopt},
      {"time first and name then time",
       lines({"[00:01:02] Alice: hello", "Bob (1:03:00): hi back"}),
       {{62000, 62000, "hello", "Alice"}, {3780000, 3780000, "hi back", "Bob"}},
       "timestamped-speakers"},
      {"header turns without text", lines({"Alice 00:03", "Bob 00:10"}), {}, "timestamped-speakers"},
      {"a line after a turn with its own text is dropped",
       lines({"Alice 00:01: Hello there,", "and welcome.", "Bob 00:05: thanks"}),
       {{1000, 1000, "Hello there,", "Alice"}, {5000, 5000, "thanks", "Bob"}},
       "timestamped-speakers"},
      {"prose", lines({"We met today.", "It went well, mostly."}), {}, std::nullopt},
      {"empty", "", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both comparisons below carry the case's name when they fail.
    SCOPED_TRACE(c.name);
    auto parsed = import::parse_transcript(c.text);
    EXPECT_EQ(parsed.segments, c.segments);
    EXPECT_EQ(parsed.format, c.format);
  }
}

// One cue line each: voice spans with classes name their speaker, the
// character references WebVTT defines are decoded once, tags stay.
TEST(ParseTranscript, WebVttCueText) {
  struct Case {
    std::string cue;
    std::optional<std::string> speaker;  // none: the line adds no segment
    std::string text;
  };
  // An empty speaker, from a voice tag without a name, differs from the default "Speaker" and from
  // no segment at all. Text after </v> is dropped. Zero, surrogates and numbers past the Unicode
  // range become U+FFFD, the bell character vanishes and a tab stays. &amp;lt; must end as &lt;
  // because the result is not decoded again.
  const Case cases[] = {
      {"<v.loud Mary>That's awesome!", "Mary", "That's awesome!"},
      {"<v.loud.a Mary Jane>Hi</v> after", "Mary Jane", "Hi"},
      {"<v Mary>plain voice", "Mary", "plain voice"},
      {"<v.loud>no annotation", "", "no annotation"},
      {"<vx Mary>not a voice", "Speaker", "<vx Mary>not a voice"},
      {"<v.loud Mary never closed", "Speaker", "<v.loud Mary never closed"},
      {"<v Ben &amp; Jerry>ice", "Ben & Jerry", "ice"},
      {"Some text &amp; other stuff.", "Speaker", "Some text & other stuff."},
      {"&lt;b&gt; &lrm;x&rlm; a&nbsp;b", "Speaker", "<b> \u200Ex\u200F a\u00A0b"},
      {"&#65;&#x42;&#X43; &#128512;", "Speaker", "ABC \U0001F600"},
      {"&#0; &#xD800; &#99999999999;", "Speaker", "\uFFFD \uFFFD \uFFFD"},
      {"bell&#7;x&#9;y", "Speaker", "bellx\ty"},
      {"&amp;lt; once", "Speaker", "&lt; once"},
      {"&copy; &amp &#x; &#12a; AT&T; &; &", "Speaker", "&copy; &amp &#x; &#12a; AT&T; &; &"},
      {"<b>bold</b> &amp; <i>it</i>", "Speaker", "<b>bold</b> & <i>it</i>"},
      {"&nbsp;", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cue);
    // The second cue adds a segment of its own, so the text stays a recognised transcript even
    // when the cue under test adds nothing.
    auto parsed = import::parse_transcript(lines({"WEBVTT", "", "00:01.000 --> 00:02.000", c.cue, "",
                                                  "00:03.000 --> 00:04.000", "end"}));
    ASSERT_EQ(parsed.format, "vtt");
    // ASSERT guards the indexing below. One segment means that only the closing "end" cue is left,
    // so segments[0] would then belong to it.
    ASSERT_EQ(parsed.segments.size(), c.speaker ? 2u : 1u);
    if (!c.speaker) continue;
    EXPECT_EQ(parsed.segments[0].speaker, *c.speaker);
    EXPECT_EQ(parsed.segments[0].text, c.text);
  }
  // A line of "&" without ";" is read in one pass.
  auto ampersands = import::parse_transcript("WEBVTT\n\n00:01.000 --> 00:02.000\n" + std::string(1 << 20, '&'));
  // Searching the rest of the line for ";" at each of the 1048576 characters would take about 2^39
  // steps, which would show as a very slow run.
  ASSERT_EQ(ampersands.segments.size(), 1u);
  EXPECT_EQ(ampersands.segments[0].text.size(), 1u << 20);
}

TEST(ParseTranscript, SpeakerLineNames) {
  // A name is refused for its dot, as in PlausibleName, but dots after the colon belong to the
  // text and do no harm.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"Note: bring snacks", "Note"},
      {"Note. This: that", std::nullopt},
      {"Action items: 1. Ship it", "Action items"},
  };
  for (auto [line, speaker] : cases) {
    // Four turns of two speakers after the line under test.
    std::string text = lines({line, "Bob: a", "Carol: b", "Bob: c", "Carol: d"});
    // The four fixed turns are enough for the speaker-lines shape by themselves, so the format is
    // set either way and only the count, 5 or 4, tells whether the first line became a turn.
    auto parsed = import::parse_transcript(text);
    ASSERT_TRUE(parsed.format) << line;
    if (speaker) {
      ASSERT_EQ(parsed.segments.size(), 5u) << line;
      EXPECT_EQ(parsed.segments[0].speaker, *speaker);
    } else {
      EXPECT_EQ(parsed.segments.size(), 4u) << line;
    }
  }
}

}  // namespace
