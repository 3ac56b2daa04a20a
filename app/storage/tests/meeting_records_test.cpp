/*
 * Checks how meeting records are turned into JSON and read back. to_json writes the keys in a
 * fixed order with null for absent optional values, and from_json fills defaults for optional keys
 * and otherwise returns an error text that names the missing field or the wrong type. Those texts
 * are compared in full, so a change of wording breaks the tests.
 */
#include "storage/meeting_records.hpp"

#include <gtest/gtest.h>

namespace {

// The result is dereferenced without a check, so this takes only valid JSON. Parser errors are
// tested by calling the parser directly.
Json parse(const std::string& text) { return *core::json::parse(text); }

TEST(MeetingRecords, FullMeetingWritesKeysInOrderWithNulls) {
  store::FullMeeting m;
  m.id = "mtg-1";
  m.title = "T";
  m.created_at = 5;
  m.segments = {{0, 10, "hi", "Me"}};
  EXPECT_EQ(m.to_json().dump(),
            R"({"id":"mtg-1","title":"T","project_id":null,"created_at":5,"dir_path":null,)"
            R"("segments":[{"t0_ms":0,"t1_ms":10,"text":"hi","speaker":"Me"}],"notes":"",)"
            R"("summary":"","enhanced_notes":"","images":[],"attendees":null})");
  // Reading the written form and writing it again must give the same JSON, so no key is lost on
  // the way.
  auto back = store::FullMeeting::from_json(m.to_json());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->to_json(), m.to_json());
}

// Missing optional keys read as empty text, an empty list or no value, and the unknown key "extra"
// is ignored.
TEST(MeetingRecords, FullMeetingDefaultsForAbsentKeys) {
  auto m = store::FullMeeting::from_json(parse(
      R"({"id":"a","title":"t","created_at":1,"segments":[],"notes":"n","summary":"s","extra":1})"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->enhanced_notes, "");
  EXPECT_TRUE(m->images.empty());
  EXPECT_FALSE(m->attendees.has_value());
  EXPECT_FALSE(m->project_id.has_value());
}

TEST(MeetingRecords, ReadingErrors) {
  struct Case {
    std::string json;
    std::string error;
  };
  // Errors inside a segment or an image come out without saying where they arose, in the same form
  // as those of the record itself.
  const Case full_meeting_cases[] = {
      {R"({"title":"t","created_at":1,"segments":[],"notes":"","summary":""})", "missing field `id`"},
      {R"("x")", "invalid type: string \"x\", expected struct FullMeeting"},
      {R"({"id":5,"title":"t","created_at":1,"segments":[],"notes":"","summary":""})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"a","title":"t","created_at":1,"segments":[{"t0_ms":1}],"notes":"","summary":""})",
       "missing field `t1_ms`"},
      {R"({"id":"a","title":"t","created_at":1,"segments":[],"notes":"","summary":"","images":[{"id":"i"}]})",
       "missing field `t_ms`"},
  };
  for (const auto& c : full_meeting_cases) {
    auto m = store::FullMeeting::from_json(parse(c.json));
    ASSERT_FALSE(m) << c.json;
    EXPECT_EQ(m.error(), c.error) << c.json;
  }

  // A null is not treated as an absent list: it is an error.
  auto null_images = store::SaveMeetingInput::from_json(
      parse(R"({"title":"t","segments":[],"notes":"","summary":"","images":null})"));
  ASSERT_FALSE(null_images);
  EXPECT_EQ(null_images.error(), "invalid type: null, expected a sequence");

  // A fraction is refused and not rounded, while the negative time below is accepted as it is.
  auto fraction = store::ImageInput::from_json(parse(R"({"src_path":"/x","t_ms":1.5})"));
  ASSERT_FALSE(fraction);
  EXPECT_EQ(fraction.error(), "invalid type: floating point `1.5`, expected i64");

  auto image = store::ImageInput::from_json(parse(R"({"src_path":"/x","t_ms":-3})"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->caption, "");

  // A repeated key is refused by the parser itself, so no record reader has to decide which value
  // counts.
  EXPECT_EQ(core::json::parse(R"({"id":"a","id":"b"})").error(), "duplicate field `id`");
}

TEST(MeetingRecords, NoteEntryDefaults) {
  auto e = store::NoteEntry::from_json(
      parse(R"({"id":"n","meeting_id":"m","text":"x","created_at":1,"updated_at":2})"));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->author_name, "");
  EXPECT_FALSE(e->author_id.has_value());
  EXPECT_EQ(e->to_json().dump(),
            R"({"id":"n","meeting_id":"m","author_id":null,"author_name":"","text":"x","created_at":1,"updated_at":2})");
  // Unlike the author fields, updated_at has no default, although created_at is there to copy
  // from.
  auto missing = store::NoteEntry::from_json(parse(R"({"id":"n","meeting_id":"m","text":"x","created_at":1})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `updated_at`");
}

}  // namespace
