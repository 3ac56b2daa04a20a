// sonvel-frames on media made here: frame names per interval, the frame cap,
// rotation, files without a picture track, a list of other files, usage
// lines, and text recognition of an ImageMagick picture with its JSON
// escaping.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "capture/image_proc.hpp"
#include "test_dir.hpp"
#include "tool_run.hpp"

namespace fs = std::filesystem;

namespace {

// Makes a file with ffmpeg from a lavfi graph; fails the test otherwise.
void ffmpeg(const std::string& graph, const fs::path& out, const std::string& extra = "-c:v mpeg4") {
  // A failed ASSERT leaves only this function, not the test that called it. Graph and path stand
  // in single quotes for the shell, so neither may contain one.
  ASSERT_TRUE(shell("ffmpeg -nostdin -y -f lavfi -i '" + graph + "' " + extra + " '" + out.string() + "'"))
      << graph;
}

// A missing folder gives an empty set instead of an exception, so "nothing written" can be checked
// whether or not the folder was made.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

// Shared videos, made once for the whole program.
class FramesHelper : public ::testing::Test {
 protected:
  // Runs once before the first test: ten seconds of red and two seconds of green, each a single
  // colour, so that a decoded pixel can be recognised.
  static void SetUpTestSuite() {
    media = new TestDir("sonvel-frames-media");
    ffmpeg("color=c=red:s=64x48:r=5:d=10", *media / "ten.mp4");
    ffmpeg("color=c=green:s=64x48:r=5:d=2", *media / "two.mkv");
  }
  static void TearDownTestSuite() {
    delete media;
    media = nullptr;
  }
  // Shared by all the tests, which therefore only read from it; their own files go to out, which
  // is new for each test.
  static TestDir* media;
  TestDir out;
};
TestDir* FramesHelper::media = nullptr;

TEST_F(FramesHelper, FrameNamesFollowTheInterval) {
  struct Case {
    const char* video;
    const char* interval;
    std::set<std::string> names;
  };
  const Case cases[] = {
      {"ten.mp4", "3", {"frame-0.jpg", "frame-3000.jpg", "frame-6000.jpg", "frame-9000.jpg"}},
      {"ten.mp4", "2.5", {"frame-0.jpg", "frame-2500.jpg", "frame-5000.jpg", "frame-7500.jpg"}},
      {"two.mkv", "5", {"frame-0.jpg"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Two levels that do not exist yet, so the helper has to create the parent as well. The run
    // number also keeps one case's files out of the next one's listing.
    const fs::path folder = out / ("run" + std::to_string(n++)) / "new";
    // The fifth argument is surplus and must not disturb the run.
    auto r = run_tool(HELPER, {"extract", (*media / c.video).string(), folder.string(), c.interval, "ignored"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The count reported and the files in the folder are checked separately, so a wrong tally
    // shows even when the files are right.
    EXPECT_EQ(r.out, "OK " + std::to_string(c.names.size()) + "\n") << c.video << " " << c.interval;
    EXPECT_EQ(names_in(folder), c.names) << c.video << " " << c.interval;
  }
  // Frames are real pictures of the video.
  auto frame = image_proc::decode(out / "run0/new/frame-3000.jpg");
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->width, 64u);
  // JPEG and the video codec both change colours a little, so the test asks for clearly red, not
  // for exactly 255 and 0.
  EXPECT_GT(frame->rgba[0], 200);
  EXPECT_LT(frame->rgba[1], 60);
}

TEST_F(FramesHelper, AnHourAtOneSecondStopsAt720Frames) {
  // Tiny pictures and a key frame at least every 30 frames keep this quick: each of the 720 seeks
  // then has few frames to decode before its target.
  ffmpeg("color=c=blue:s=16x16:r=1:d=3600", out / "hour.mp4", "-c:v mpeg4 -g 30");
  auto r = run_tool(HELPER, {"extract", (out / "hour.mp4").string(), (out / "f").string(), "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OK 720\n");
  auto names = names_in(out / "f");
  EXPECT_EQ(names.size(), 720u);
  // Times start at 0, so the 720th picture is the one at 719 s; the one at 720 s would be number
  // 721.
  EXPECT_TRUE(names.count("frame-719000.jpg"));
  EXPECT_FALSE(names.count("frame-720000.jpg"));
}

TEST_F(FramesHelper, RotatedRecordingComesOutUpright) {
  // Red left half, blue right half, with a display matrix of 90 degrees
  // (shown turned a quarter counter-clockwise, as ffmpeg itself shows it).
  ffmpeg("color=c=red:s=32x32:d=1[a];color=c=blue:s=32x32:d=1[b];[a][b]hstack", out / "flat.mp4");
  // With -c copy the stored pictures stay as they were, 64 wide and 32 high, and only the rotation
  // is recorded. Upright output can thus come only from the helper applying it.
  ASSERT_TRUE(shell("ffmpeg -nostdin -y -i '" + (out / "flat.mp4").string() +
                    "' -c copy -metadata:s:v:0 rotate=90 '" + (out / "turned.mp4").string() + "'"));
  auto r = run_tool(HELPER, {"extract", (out / "turned.mp4").string(), (out / "f").string(), "5"});
  ASSERT_EQ(r.out, "OK 1\n") << r.err;
  auto frame = image_proc::decode(out / "f/frame-0.jpg");
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->width, 32u);
  EXPECT_EQ(frame->height, 64u);
  // Four bytes per pixel in the decoded picture: red is at 0 and blue at 2.
  auto pixel = [&](std::uint32_t x, std::uint32_t y) { return &frame->rgba[(y * frame->width + x) * 4]; };
  // The halves meet at row 32; rows 8 and 56 lie well away from that edge, where compression mixes
  // the colours.
  EXPECT_GT(pixel(16, 8)[2], 180);   // the right half turned to the top
  EXPECT_GT(pixel(16, 56)[0], 180);  // the left half at the bottom
}

TEST_F(FramesHelper, FilesWithoutAPictureTrack) {
  ASSERT_TRUE(shell("ffmpeg -nostdin -y -f lavfi -i sine=d=2 '" + (out / "tone.m4a").string() + "'"));
  ASSERT_TRUE(shell("ffmpeg -nostdin -y -f lavfi -i color=c=white:s=32x32:d=1 -frames:v 1 '" +
                    (out / "cover.png").string() + "'"));
  // The cover becomes a video stream marked as an attached picture, so this file fails only if
  // such streams are passed over.
  ASSERT_TRUE(shell("ffmpeg -nostdin -y -f lavfi -i sine=d=2 -i '" + (out / "cover.png").string() +
                    "' -map 0 -map 1 -c:a libmp3lame -c:v png -disposition:v attached_pic '" +
                    (out / "song.mp3").string() + "'"));
  {
    std::ofstream(out / "notes.mp4") << "not a video";
  }
  // Sound only, sound with cover art, plain text and no file at all: each ends with the same
  // message and nothing on stdout.
  for (const char* file : {"tone.m4a", "song.mp3", "notes.mp4", "missing.mp4"}) {
    auto r = run_tool(HELPER, {"extract", (out / file).string(), (out / "f").string(), "5"});
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_EQ(r.out, "") << file;
    EXPECT_EQ(r.err, "sonvel-frames: no video track (or unsupported container)\n") << file;
  }
}

// A list of files named like a video once gave the frames of the video it
// names; HLS playlists are refused the same way.
TEST_F(FramesHelper, AListOfOtherFilesOpensNothing) {
  // The named clip is a good video lying next to the list, so a refusal cannot be put down to a
  // missing file.
  fs::copy_file(*media / "two.mkv", out / "clip.mkv");
  std::ofstream(out / "list.mp4") << "ffconcat version 1.0\nfile clip.mkv\n";
  auto r = run_tool(HELPER, {"extract", (out / "list.mp4").string(), (out / "f").string(), "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "sonvel-frames: no video track (or unsupported container)\n");
  EXPECT_TRUE(names_in(out / "f").empty());
}

TEST_F(FramesHelper, UsageLines) {
  // A valid video, so that a failure can come only from the arguments.
  const std::string video = (*media / "two.mkv").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string extract_usage = "sonvel-frames: usage: sonvel-frames extract <video> <outdir> <interval_secs>\n";
  // The interval cases cover zero, a negative number, no number at all and a number with text
  // after it.
  const std::vector<Case> cases = {
      {{}, "sonvel-frames: usage: sonvel-frames extract|ocr …\n"},
      {{"Extract"}, "sonvel-frames: unknown mode Extract\n"},
      {{"extract", video, (out / "f").string()}, extract_usage},
      {{"extract", video, (out / "f").string(), "0"}, extract_usage},
      {{"extract", video, (out / "f").string(), "-1"}, extract_usage},
      {{"extract", video, (out / "f").string(), "abc"}, extract_usage},
      {{"extract", video, (out / "f").string(), "2s"}, extract_usage},
      {{"ocr"}, "sonvel-frames: usage: sonvel-frames ocr <image> [<image>…]\n"},
  };
  for (const auto& c : cases) {
    auto r = run_tool(HELPER, c.args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
  }
  // The bad intervals must be refused before any picture is written.
  EXPECT_FALSE(fs::exists(out / "f/frame-0.jpg"));
}

TEST_F(FramesHelper, UnwritableFolderCountsNothing) {
  // A plain file stands where a parent folder is needed, so neither the folder nor a picture can
  // be made. The run still ends with status 0, and the count alone tells that nothing was saved.
  std::ofstream(out / "file") << "x";
  auto r = run_tool(HELPER, {"extract", (*media / "two.mkv").string(), (out / "file/sub").string(), "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "OK 0\n");
}

TEST_F(FramesHelper, RecognisesTextLinesAndEscapesPaths) {
  const fs::path picture = out / "slide.png";
  ASSERT_TRUE(shell("convert -size 900x260 xc:white -font DejaVu-Sans -pointsize 64 -fill black "
                    "-draw \"text 30,90 'Quarterly Plan'\" -draw \"text 30,200 'Ship it soon'\" '" +
                    picture.string() + "'"));
  const fs::path odd = out / "we\"ird\t\\name\f\xc3\xa9.png";
  fs::copy_file(picture, odd);
  // The byte ff is never valid in UTF-8; the reply must carry the replacement character, bytes ef
  // bf bd, in its place.
  const fs::path bad = out / "bad\xff.png";
  std::ofstream(bad) << "not a picture";
  // The bad picture stands between two good ones, to show that it gets its own line with an empty
  // text and does not stop the run.
  auto r = run_tool(HELPER, {"ocr", picture.string(), bad.string(), odd.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string o = out.path().string();
  EXPECT_EQ(r.out, "{\"path\":\"" + o + "/slide.png\",\"text\":\"Quarterly Plan\\nShip it soon\"}\n" +
                       "{\"path\":\"" + o + "/bad\xef\xbf\xbd.png\",\"text\":\"\"}\n" + "{\"path\":\"" + o +
                       "/we\\\"ird\\t\\\\name\\u000c\xc3\xa9.png\",\"text\":\"Quarterly Plan\\nShip it soon\"}\n");
}

}  // namespace
