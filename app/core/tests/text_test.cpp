/*
 * Checks the UTF-8 helpers: validation, repair, trimming, decoding and encoding, ASCII case, and
 * cutting at a byte limit. One shared table runs each input through the validity, repair and trim
 * functions, so their answers can be compared side by side; the remaining tests have tables of
 * their own. Across them malformed bytes are replaced only where text is repaired or decoded, and
 * trimming, case mapping and cutting leave them as they are.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
namespace text = core::text;

// The three bytes of U+FFFD. Defined ahead of kCases, whose rows use it while they are
// initialised: objects in one file are initialised in order.
const std::string kFffd = "\xEF\xBF\xBD";

// One row per input: how each rule reads it. Malformed bytes follow the rule
// in core/text.hpp: one U+FFFD per maximal subpart, never white space.
struct Case {
  const char* what;
  std::string input;
  bool valid;
  std::string lossy;
  // The trimmed fields are cut from the raw input, not from its repaired form, so malformed bytes
  // stay in them.
  std::string trimmed;
  std::string trimmed_end;
  // Only ASCII blanks go. An ideographic space at the front stops the trimming there, even with an
  // ASCII space right behind it.
  std::string trimmed_ascii;
};

// How many U+FFFD a row expects depends on how far its bytes could still have begun a character.
// E2 82 could, so the pair gives one. ED cannot be followed by A0, so ED A0 80 falls into three
// units and gives three.
const std::vector<Case> kCases = {
    {"empty", "", true, "", "", "", ""},
    {"ascii blanks", " \n\t\r\f\v", true, " \n\t\r\f\v", "", "", ""},
    {"plain word", " a b ", true, " a b ", "a b", " a b", "a b"},
    {"ideographic and no-break space", "\u3000 a b\t\u00A0", true, "\u3000 a b\t\u00A0", "a b",
     "\u3000 a b", "\u3000 a b\t\u00A0"},
    {"em space and nel", "\u2003x\u0085", true, "\u2003x\u0085", "x", "\u2003x", "\u2003x\u0085"},
    {"every other space", "\u1680\u2000\u200A\u2028\u2029\u202F\u205Fy", true,
     "\u1680\u2000\u200A\u2028\u2029\u202F\u205Fy", "y", "\u1680\u2000\u200A\u2028\u2029\u202F\u205Fy",
     "\u1680\u2000\u200A\u2028\u2029\u202F\u205Fy"},
    {"zero-width space is not white space", "\u200B", true, "\u200B", "\u200B", "\u200B", "\u200B"},
    {"four-byte character", " \U0001F600 ", true, " \U0001F600 ", "\U0001F600", " \U0001F600",
     "\U0001F600"},
    {"stray byte kept by trim", "x\xFF", false, "x" + kFffd, "x\xFF", "x\xFF", "x\xFF"},
    {"lone continuation", " \x80 ", false, " " + kFffd + " ", "\x80", " \x80", "\x80"},
    {"overlong space is not a space", "\xC0\xA0", false, kFffd + kFffd, "\xC0\xA0", "\xC0\xA0",
     "\xC0\xA0"},
    {"overlong three-byte form", "\xE0\x80\xAF", false, kFffd + kFffd + kFffd, "\xE0\x80\xAF",
     "\xE0\x80\xAF", "\xE0\x80\xAF"},
    {"surrogate", "\xED\xA0\x80", false, kFffd + kFffd + kFffd, "\xED\xA0\x80", "\xED\xA0\x80",
     "\xED\xA0\x80"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd, "\xF4\x90\x80\x80",
     "\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
    {"truncated sequence is one unit", "a\xE2\x82 ", false, "a" + kFffd + " ", "a\xE2\x82", "a\xE2\x82",
     "a\xE2\x82"},
    {"truncated four-byte at the end", "\xF0\x9F\x98", false, kFffd, "\xF0\x9F\x98", "\xF0\x9F\x98",
     "\xF0\x9F\x98"},
    {"cut sequence then a space", "\xE3\x80\xE3\x80\x80", false, kFffd + "\u3000", "\xE3\x80",
     "\xE3\x80", "\xE3\x80\xE3\x80\x80"},
};

TEST(Text, EveryRuleOnTheSameInputs) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(text::is_valid_utf8(c.input), c.valid);
    EXPECT_EQ(text::lossy_utf8(c.input), c.lossy);
    // Repaired text must pass the validity check whatever went in.
    EXPECT_TRUE(text::is_valid_utf8(text::lossy_utf8(c.input)));
    EXPECT_EQ(text::trim(c.input), c.trimmed);
    EXPECT_EQ(text::trim_end(c.input), c.trimmed_end);
    EXPECT_EQ(text::trim_ascii(c.input), c.trimmed_ascii);
    // Blank means that trim leaves nothing: true for the empty string, false for malformed bytes,
    // which do not count as white space.
    EXPECT_EQ(text::is_blank(c.input), c.trimmed.empty());
  }
}

TEST(Text, NextCodePointReadsValueAndLength) {
  // For malformed input, value is U+FFFD and length is the number of bytes to step over. After E2
  // 82 28 that is 2, so the next read starts at 28, an ordinary "(".
  struct Row {
    std::string input;
    char32_t value;
    std::size_t length;
    bool valid;
  };
  const std::vector<Row> rows = {
      {"A", U'A', 1, true},
      {"\u00E9", 0xE9, 2, true},
      {"\u3000", 0x3000, 3, true},
      {"\U0010FFFF", 0x10FFFF, 4, true},
      {"\xC1\xBF", 0xFFFD, 1, false},          // lead byte never valid
      {"\xE2\x28\xA1", 0xFFFD, 1, false},      // second byte not a continuation
      {"\xE2\x82\x28", 0xFFFD, 2, false},      // third byte not a continuation
      {"\xF0\x9F\x98", 0xFFFD, 3, false},      // ends early
      {"\xF8\x88\x80\x80\x80", 0xFFFD, 1, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.input);
    auto c = text::next_code_point(r.input, 0);
    EXPECT_EQ(c.value, r.value);
    EXPECT_EQ(c.length, r.length);
    EXPECT_EQ(c.valid, r.valid);
    // A malformed row cannot round-trip: writing U+FFFD would not bring its bytes back.
    if (!r.valid) continue;
    std::string written;
    text::append_utf8(written, c.value);
    EXPECT_EQ(written, r.input);  // what is read writes back the same
  }
  // Both ends of the surrogate range and the first value past U+10FFFF have no UTF-8 form, so
  // U+FFFD is written in their place.
  for (char32_t unwritable : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string written;
    text::append_utf8(written, unwritable);
    EXPECT_EQ(written, "\uFFFD") << static_cast<std::uint32_t>(unwritable);
  }
}

TEST(Text, AsciiFoldEqualFoldsOnlyAsciiLetters) {
  struct Row {
    std::string a, b;
    bool equal;
  };
  const std::vector<Row> rows = {
      {"Alice", "aLICE", true},   {"", "", true},          {"Bob", "Bob ", false},
      {"\u00C9", "\u00E9", false},  // É and é differ: only A-Z fold
      {"a-1_Z", "A-1_z", true},   {"[", "{", false},       // '[' + 32 is '{', not a letter
      {"x\xFF", "X\xFF", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.a + " / " + r.b);
    EXPECT_EQ(text::ascii_fold_equal(r.a, r.b), r.equal);
    // Asked both ways round, since the answer must not depend on the order of the arguments.
    EXPECT_EQ(text::ascii_fold_equal(r.b, r.a), r.equal);
  }
}

// Only the 26 letters change: the bytes next to them ('@' '[' '`' '{'),
// digits and every byte of a multi-byte character stay as they are.
TEST(Text, AsciiCaseMapsOnlyAsciiLetters) {
  struct Row {
    std::string text, lower, upper;
  };
  const std::vector<Row> rows = {
      {"", "", ""},
      {"MP4.Wav", "mp4.wav", "MP4.WAV"},
      {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
      {"\u00C9t\u00E9", "\u00C9t\u00E9", "\u00C9T\u00E9"},
      {"x\xFF\xC3", "x\xFF\xC3", "X\xFF\xC3"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    // Bytes that are not valid UTF-8 pass through here; they are not turned into U+FFFD as
    // lossy_utf8 does.
    EXPECT_EQ(text::ascii_lower(r.text), r.lower);
    EXPECT_EQ(text::ascii_upper(r.text), r.upper);
  }
}

TEST(Text, CutAtBoundaryNeverSplitsACharacter) {
  struct Row {
    std::string input;
    // Counted in bytes, not characters.
    std::size_t max;
    std::string cut;
  };
  // Two ideographic spaces take 3 bytes each, so a limit of 5 falls inside the second and only the
  // first remains. The emoji needs 4 bytes, so a limit of 3 leaves nothing, although the "x"
  // behind it would fit.
  const std::vector<Row> rows = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a\u00E9", 2, "a"},           // é needs bytes 2-3
      {"a\u00E9", 3, "a\u00E9"},
      {"\u3000\u3000", 5, "\u3000"},
      {"\U0001F600x", 3, ""},
      {"a\xFF\xFF", 2, "a\xFF"},     // a malformed byte is one unit of one byte
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.input + " max " + std::to_string(r.max));
    EXPECT_EQ(text::cut_at_boundary(r.input, r.max), r.cut);
  }
}

}  // namespace
