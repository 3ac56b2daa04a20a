/*
 * Pins down how a transcript Segment is written to JSON and read back, which texts count as
 * filler, and how raw whisper output becomes a Segment. The tables of cases state the rules: a
 * null error or an empty optional marks the expected outcome. The last table builds on the filler
 * one, since texts flagged there yield no segment here.
 */
#include "audio/transcribe/segment.hpp"

#include <gtest/gtest.h>

namespace {

using transcribe::Segment;

TEST(SegmentJson, WritesCompactObjectInFieldOrder) {
  Segment s{16000, 18500, "Hello there.", "Me"};
  EXPECT_EQ(s.to_json().dump(), R"({"t0_ms":16000,"t1_ms":18500,"text":"Hello there.","speaker":"Me"})");
}

TEST(SegmentJson, RoundTrips) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the times must stay 64-bit
  // integers on both the write and the read.
  Segment s{-5, 9007199254740993, "caf\u00e9 \"quoted\"", "Speaker 2"};
  auto back = Segment::from_json(core::json::parse(s.to_json().dump()).value());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(SegmentJson, ReadRules) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {R"({"t0_ms":0,"t1_ms":10,"text":"hi"})", "missing field `speaker`"},
      {R"({"t1_ms":10,"text":"hi","speaker":"Me"})", "missing field `t0_ms`"},
      {R"({"t0_ms":1.5,"t1_ms":10,"text":"hi","speaker":"Me"})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"t0_ms":0,"t1_ms":"10","text":"hi","speaker":"Me"})", "invalid type: string \"10\", expected i64"},
      {R"({"t0_ms":0,"t1_ms":18446744073709551615,"text":"hi","speaker":"Me"})",
       "invalid value: integer `18446744073709551615`, expected i64"},
      {R"({"t0_ms":0,"t1_ms":10,"text":"hi","speaker":"Me","confidence":0.9})", nullptr},
      {R"([0,10,"hi","Me"])", nullptr},
      {R"("text")", "invalid type: string \"text\", expected struct Segment"},
  };
  for (const auto& c : cases) {
    // Every case is well-formed JSON, so value() succeeds and any error comes from the field
    // checks. An unknown key is ignored, and a plain array is read by position.
    auto parsed = Segment::from_json(core::json::parse(c.json).value());
    if (c.error) {
      ASSERT_FALSE(parsed) << c.json;
      EXPECT_EQ(parsed.error(), c.error) << c.json;
    } else {
      ASSERT_TRUE(parsed) << c.json << ": " << parsed.error();
      EXPECT_EQ(*parsed, (Segment{0, 10, "hi", "Me"}));
    }
  }
}

TEST(SegmentJson, ListsAreArrays) {
  auto list = core::json::decode<std::vector<Segment>>(
      core::json::parse(R"([{"t0_ms":0,"t1_ms":1,"text":"a","speaker":"Me"},[2,3,"b","Others"]])").value());
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].speaker, "Others");
}

TEST(FillerFilter, Cases) {
  struct Case {
    const char* text;
    bool filler;
  };
  // The whole trimmed text must match, whatever its case: "SO," is filler, but "(laughs) okay" and
  // the doubled space in "thank  you" are not. Unicode spaces are trimmed too.
  const std::vector<Case> cases = {
      {"(music)", true},
      {"[BLANK_AUDIO]", true},
      {"Thank you.", true},
      {"  you  ", true},
      {"Bye!", true},
      {"Thanks for watching!", true},
      {"Please subscribe.", true},
      {"SO,", true},
      {"Thank you for watching.", true},
      {"\u00a0(applause)\u3000", true},
      {"Thanks.", false},
      {"thank you so much", false},
      {"thank  you", false},
      {"(laughs) okay", false},
      {"[", false},
      {"", false},
      {"   ", false},
      {"Hello there.", false},
      {"you're", false},
  };
  for (const auto& c : cases) EXPECT_EQ(transcribe::is_hallucination(c.text), c.filler) << '"' << c.text << '"';
}

}  // namespace

#include "audio/transcribe/transcriber.hpp"

namespace {

TEST(SegmentFromWhisper, Cases) {
  struct Case {
    const char* raw;
    int64_t t0, t1, offset;
    std::optional<Segment> expected;
  };
  // Whisper times count 10 ms units and the offset is in ms: 250 * 10 + 16000 = 18500. Each
  // invalid byte here turns into one U+FFFD.
  const std::vector<Case> cases = {
      {"  Hello there.  ", 0, 250, 16000, Segment{16000, 18500, "Hello there.", "Me"}},
      {" \t\n ", 0, 100, 0, std::nullopt},
      {" Thank you.", 0, 100, 0, std::nullopt},
      {" [BLANK_AUDIO]", 0, 3000, 0, std::nullopt},
      {" caf\xc3", 120, 130, 1000, Segment{2200, 2300, "caf\uFFFD", "Me"}},
      {"\xff\xfe ok", 5, 6, -100, Segment{-50, -40, "\uFFFD\uFFFD ok", "Me"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(transcribe::segment_from_whisper(c.raw, c.t0, c.t1, c.offset, "Me"), c.expected) << c.raw;
}

}  // namespace
