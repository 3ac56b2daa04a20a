/*
 * Checks how a meeting record becomes a folder of markdown files and how images are read back from
 * it. The folder lies under the project's name or under Unfiled, and its own name is the creation
 * time followed by the title as sanitize cleans it. write_files then writes the transcript,
 * summary and notes there, which are compared byte for byte with golden files. For images,
 * image_path first decides whether a relative path stays inside the meeting folder, and
 * load_capture decodes PNG, WebP and TIFF to RGBA pixels. The link tests need a file system that
 * supports symbolic links.
 */
#include "storage/meeting_folders.hpp"

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <tiffio.h>
#include <webp/encode.h>

#include "storage/meetings.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using store_test::read_file;
using store_test::StoreTest;
using store_test::write_file;

namespace {

// The rows fix the order of the steps: unwanted characters become "-", the ends are trimmed, and
// the cut to 60 characters comes last. So "..." turns into dashes, is trimmed to nothing and ends
// as "Untitled", while 59 letters plus " y" are 61 characters and keep the space at position 60,
// as nothing trims after the cut.
TEST(MeetingFolders, SanitizeTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Q3 / Planning: Kick-off!  ", "Q3 - Planning- Kick-off"},
      {"...", "Untitled"},
      {"-- hi --", "hi"},
      {"Weekly sync 2024.05.01", "Weekly sync 2024-05-01"},
      {"Café déjà vu", "Café déjà vu"},
      {std::string(70, 'x'), std::string(60, 'x')},
      {std::string(59, 'x') + " y", std::string(59, 'x') + " "},
      {"a\tb\nc", "a-b-c"},
      {"", "Untitled"},
      {"会議 ٣ Ⅻ ½", "会議 ٣ Ⅻ ½"},
      {std::string(70, 'e') + "é", std::string(60, 'e')},
      {"日本語の会議のタイトルがとても長い場合にはどうなるのでしょうか。六十文字で切られるはずですがバイトではなく文字で数えますよね本当に", ""},
  };
  for (const auto& [input, expected] : cases) {
    // An empty expectation marks the long title whose length is checked below. The empty input is
    // not skipped, since it expects "Untitled".
    if (expected.empty()) continue;
    EXPECT_EQ(store::sanitize(input), expected) << input;
  }
  // A leading invalid byte is mapped to "-" and then trimmed.
  EXPECT_EQ(store::sanitize("\xff\xfeok"), "ok");
  // Index 11 is the last row of the table, so a row added before it shifts this. The cut counts
  // characters and not bytes: 60 characters give 59 * 3 + 1 = 178 bytes, the full stop having
  // become a one-byte "-".
  auto long_japanese = store::sanitize(cases[11].first);
  EXPECT_EQ(long_japanese.size(), 59u * 3 + 1);  // 59 three-byte letters and one "-"
}

// Milliseconds are cut down to whole seconds and the minutes do not roll over into hours:
// 4,503,000 ms is 4503 s, which is 75 minutes and 3 seconds. Negative times show as 0:00.
TEST(MeetingFolders, TimeStampTable) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "0:00"}, {61'500, "1:01"}, {3'599'999, "59:59"}, {4'503'000, "75:03"}, {-500, "0:00"},
      {999, "0:00"}};
  for (const auto& [ms, stamp] : cases) EXPECT_EQ(store::time_stamp(ms), stamp) << ms;
}

// The segments are out of time order and one starts below zero, one caption is blank and the other
// padded, and the summary is only spaces. The q3 golden files fix how each of these is written, so
// a change here needs new golden files too.
store::FullMeeting q3_meeting() {
  store::FullMeeting m;
  m.id = "mtg-q3";
  m.title = "Q3 / Planning";
  m.created_at = 1'700'000'000'000;
  m.segments = {{65'000, 70'000, "Second point.", "Others"}, {-500, 1'000, "Hello all.", "Me"}};
  m.images = {{"img-1", 65'000, "images/a.png", "   "}, {"img-2", 3'599'999, "images/b.png", " Slide 2 "}};
  m.summary = "  ";
  m.notes = "x";
  return m;
}

// The creation time 1 and the title A give the short folder name "1 A" that the tests below build
// by hand. There are no segments or images, but there are enhanced notes.
store::FullMeeting a_meeting() {
  store::FullMeeting m;
  m.id = "mtg-a";
  m.title = "A";
  m.created_at = 1;
  m.summary = "Line one\n";
  m.notes = "x";
  m.enhanced_notes = "- better";
  return m;
}

// The folder comes from a macro set by the build, so the tests do not depend on the working
// directory.
std::string golden(const std::string& name) {
  return read_file(fs::path(STORAGE_GOLDEN_DIR) / name);
}

using MeetingFilesTest = StoreTest;

TEST_F(MeetingFilesTest, FilesMatchGoldenBytes) {
  struct Case {
    store::FullMeeting meeting;
    std::string prefix;
    std::string folder;
  };
  const Case cases[] = {{q3_meeting(), "q3", "Unfiled/1700000000000 Q3 - Planning"},
                        {a_meeting(), "a", "Unfiled/1 A"}};
  for (const auto& c : cases) {
    auto dir = store::write_files(db(), c.meeting, root);
    ASSERT_TRUE(dir) << dir.error();
    // Neither record has a project, hence Unfiled. The slash in "Q3 / Planning" becomes a dash, so
    // the title cannot open a further folder level.
    EXPECT_EQ(*dir, root / c.folder);
    for (std::string file : {"transcript", "summary", "notes"})
      EXPECT_EQ(read_file(*dir / (file + ".md")), golden(c.prefix + "-" + file + ".md")) << file;
  }
  auto minimal = a_meeting();
  minimal.enhanced_notes = "";
  // The whole file is counted, so a leftover heading or blank line for the emptied enhanced notes
  // would change the 17.
  EXPECT_EQ(store::notes_markdown(minimal).size(), 17u);
}

// Project names are cleaned like titles, so "Client: X" becomes "Client- X". A project id with no
// row behind it falls back to Unfiled instead of failing.
TEST_F(MeetingFilesTest, FolderFollowsTheProjectOrUnfiled) {
  ASSERT_TRUE(db().execute("INSERT INTO projects (id, name, created_at) VALUES ('p1', 'Client: X', 1)"));
  auto m = a_meeting();
  m.project_id = "p1";
  EXPECT_EQ(store::meeting_dir(db(), m, root), root / "Client- X" / "1 A");
  m.project_id = "gone";
  EXPECT_EQ(store::meeting_dir(db(), m, root), root / "Unfiled" / "1 A");
}

TEST_F(MeetingFilesTest, UnreadableTranscriptKeepsItsFile) {
  auto m = a_meeting();
  auto dir = store::write_files(db(), q3_meeting(), root);
  ASSERT_TRUE(dir);
  auto broken = q3_meeting();
  broken.segments.clear();
  broken.images.clear();
  // The flag tells an unreadable transcript from an empty one. Without it the cleared lists would
  // be written out and replace the good transcript.md of the first call.
  broken.transcript_unreadable = true;
  ASSERT_TRUE(store::write_files(db(), broken, root));
  EXPECT_EQ(read_file(*dir / "transcript.md"), golden("q3-transcript.md"));
}

TEST_F(MeetingFilesTest, WriteFailureGivesTheSystemText) {
  // A plain file takes the name of the parent folder, so creating the folder must fail, and the
  // error has to carry both the path and the system's own text.
  write_file(root / "Unfiled", "a file where a folder should be");
  auto dir = store::write_files(db(), a_meeting(), root);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "cannot create the folder " + (root / "Unfiled").string() + ": Not a directory");
}

TEST_F(MeetingFilesTest, PlantedLinksLeaveOutsideFilesUntouched) {
  store_test::TempDir outside;
  write_file(outside.path() / "victim", "untouched");
  // The meeting folder itself a link out of the save folder.
  fs::create_directories(root / "Unfiled");
  fs::create_symlink(outside.path(), root / "Unfiled" / "1 A");
  // The path looks right by name but resolves outside the save folder, so the call must fail
  // before it writes through the link.
  auto dir = store::write_files(db(), a_meeting(), root);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), (root / "Unfiled" / "1 A").string() + " leaves " + root.string());
  EXPECT_EQ(fs::directory_iterator(outside.path())->path().filename(), "victim");

  // A file of the folder a link to a file elsewhere: replaced, not followed.
  fs::remove(root / "Unfiled" / "1 A");
  fs::create_directories(root / "Unfiled" / "1 A");
  fs::create_symlink(outside.path() / "victim", root / "Unfiled" / "1 A" / "notes.md");
  ASSERT_TRUE(store::write_files(db(), a_meeting(), root));
  EXPECT_EQ(read_file(outside.path() / "victim"), "untouched");
  EXPECT_FALSE(fs::is_symlink(root / "Unfiled" / "1 A" / "notes.md"));
}

// A path may name a file or subfolder that does not exist yet, as "images/new/b.png" does. Refused
// are an empty path, an absolute one, one that climbs out, one that passes through the link
// "escape", and "." or "images/..", which both come back to the meeting folder itself.
TEST(MeetingFolders, ImagePathStaysInsideTheFolder) {
  store_test::TempDir dir;
  auto meeting = dir / "meeting";
  fs::create_directories(meeting / "images");
  fs::create_directories(dir / "outside");
  fs::create_symlink(dir / "outside", meeting / "escape");
  const std::pair<std::string, bool> cases[] = {
      {"images/a.png", true}, {"images/new/b.png", true}, {"workflows.md", true},
      {"", false}, {"../x.png", false}, {"images/../../x.png", false}, {"/etc/passwd", false},
      {"escape/x.png", false}, {".", false}, {"images/..", false}};
  for (const auto& [rel, ok] : cases) {
    auto path = store::image_path(meeting, rel);
    EXPECT_EQ(path.has_value(), ok) << rel;
    // The value is read only on success and the error only on failure, so a wrong outcome is
    // reported above without touching the missing half.
    if (ok && path) {
      EXPECT_EQ(*path, meeting / rel);
    } else if (!ok && !path) {
      EXPECT_EQ(path.error(), "image path leaves the meeting folder: " + rel);
    }
  }
}

TEST(MeetingFolders, LoadCaptureDecodesPngWebpAndTiff) {
  store_test::TempDir dir;
  auto meeting = dir / "m";
  fs::create_directories(meeting / "images");
  // Two rows of two RGBA pixels, 8 bytes a row. That is the stride passed to the encoders and the
  // step between scanlines below.
  const unsigned char pixels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};
  ASSERT_TRUE(stbi_write_png((meeting / "images/a.png").c_str(), 2, 2, 4, pixels, 8));
  std::uint8_t* webp = nullptr;
  // Lossless, because the decoded pixels are compared byte for byte. The encoder allocates the
  // buffer, so it is freed once its bytes are in the file.
  std::size_t webp_size = WebPEncodeLosslessRGBA(pixels, 2, 2, 8, &webp);
  ASSERT_GT(webp_size, 0u);
  write_file(meeting / "images/b.webp", std::string(reinterpret_cast<char*>(webp), webp_size));
  WebPFree(webp);
  {
    TIFF* tiff = TIFFOpen((meeting / "images/d.tif").c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // RGB accounts for three of the four samples, so the fourth has to be declared. Unassociated
    // alpha means the colours are not multiplied by it.
    const std::uint16_t alpha[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, alpha);
    for (std::uint32_t y = 0; y < 2; ++y)
      ASSERT_EQ(TIFFWriteScanline(tiff, const_cast<unsigned char*>(pixels + 8 * y), y, 0), 1);
    // Closing writes the image directory, without which the file cannot be read back.
    TIFFClose(tiff);
  }
  // A TIFF header with nothing behind it.
  write_file(meeting / "images/e.tif", std::string("II*\0\x08\0\0\0", 8));
  write_file(meeting / "images/c.png", "not an image");
  // A valid image outside the meeting folder, so the refusal of "../secret.png" below is due to
  // its path and not to its content.
  write_file(dir / "secret.png", read_file(meeting / "images/a.png"));

  for (std::string rel : {"images/a.png", "images/b.webp", "images/d.tif"}) {
    auto image = store::load_capture(meeting, rel);
    ASSERT_TRUE(image) << rel;
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->rgba, std::vector<std::uint8_t>(pixels, pixels + 16)) << rel;
  }
  EXPECT_FALSE(store::load_capture(meeting, "images/c.png"));
  EXPECT_FALSE(store::load_capture(meeting, "images/e.tif"));
  EXPECT_FALSE(store::load_capture(meeting, "images/missing.png"));
  EXPECT_FALSE(store::load_capture(meeting, "../secret.png"));
  // Without a meeting folder there is nothing to resolve against, and the call fails even for a
  // good path.
  EXPECT_FALSE(store::load_capture(std::nullopt, "images/a.png"));
}

// The caption is trimmed and followed by the time: 187,000 ms is 187 s, or 3:07. A blank caption
// gets the default text.
TEST(MeetingFolders, ImageCaption) {
  EXPECT_EQ(store::image_caption({"i", 187'000, "images/a.png", "Whiteboard"}), "Whiteboard [3:07]");
  EXPECT_EQ(store::image_caption({"i", 0, "images/a.png", " Slide 2 "}), "Slide 2 [0:00]");
  EXPECT_EQ(store::image_caption({"i", 0, "images/a.png", "   "}), "Screen capture [0:00]");
}

}  // namespace
