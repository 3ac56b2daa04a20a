/*
 * Checks the stored record of where a meeting's imported content came from. Rows go in through
 * record_import_source, or by plain SQL where a test must fix the import time, and come back
 * through get_import_source as the latest import of a meeting or through list_import_filenames as
 * distinct names over all meetings. The tests share the database that the fixture hands out
 * through db(), and they insert no meeting rows of their own for ids such as m1.
 */
#include "storage/import_sources.hpp"

#include "record_fixture.hpp"

namespace {

class ImportSources : public store_test::RecordTest {};

// Both media fields stay empty, as a transcript has no audio to measure.
store::NewImportSource transcript(std::string name) {
  return {"transcript", "vtt", std::move(name), "external-unverified", std::nullopt,
          std::nullopt};
}

TEST_F(ImportSources, LatestImportWins) {
  ASSERT_TRUE(store::record_import_source(db(), "m1", transcript("first.vtt")));
  ASSERT_TRUE(store::record_import_source(
      db(), "m1", {"audio", "m4a", "second.m4a", "verified-audio", 61000, 48000}));
  // No import time is passed in, so the store sets it for both records, and the second must win.
  auto latest = store::get_import_source(db(), "m1");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->original_filename, "second.m4a");
  EXPECT_EQ(latest->media_duration_ms, 61000);
  EXPECT_TRUE(latest->id.starts_with("imp-"));

  // The larger import time wins over insertion order.
  exec("INSERT INTO import_sources VALUES('imp-a','m2','transcript','md','later.md',"
       "'external-unverified',NULL,NULL,200),('imp-b','m2','transcript','md','earlier.md',"
       "'external-unverified',NULL,NULL,100)");
  // imp-a goes in first with time 200 and imp-b second with 100, so taking the last inserted row
  // would wrongly give earlier.md.
  EXPECT_EQ(store::get_import_source(db(), "m2")->original_filename, "later.md");
}

TEST_F(ImportSources, UnknownMeetingHasNone) {
  EXPECT_EQ(store::get_import_source(db(), "m-unknown"), std::nullopt);
}

TEST_F(ImportSources, TranscriptImportsHaveNullMediaFields) {
  ASSERT_TRUE(store::record_import_source(db(), "m1", transcript("a.vtt")));
  auto json = store::get_import_source(db(), "m1")->to_json();
  EXPECT_EQ(json["media_duration_ms"], Json());
  EXPECT_EQ(json["decoded_sample_rate"], Json());
  std::vector<std::string> keys;
  for (auto& [k, v] : json.items()) keys.push_back(k);
  // The list fixes the key order as well, so the two null fields must be written in their place
  // before imported_at and not left out.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "meeting_id", "kind", "format",
                                            "original_filename", "trust_level",
                                            "media_duration_ms", "decoded_sample_rate",
                                            "imported_at"}));
}

TEST_F(ImportSources, FileNamesAreListedOnce) {
  ASSERT_TRUE(store::record_import_source(db(), "m1", transcript("a.vtt")));
  ASSERT_TRUE(store::record_import_source(db(), "m2", transcript("a.vtt")));
  ASSERT_TRUE(store::record_import_source(db(), "m3", transcript("b.vtt")));
  auto names = store::list_import_filenames(db());
  ASSERT_TRUE(names);
  // Sorted here so that the test does not depend on the order of the listing.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a.vtt", "b.vtt"}));
}

}  // namespace
