// Slide extraction with a fake sonvel-frames (a shell script that copies
// prepared frames and answers prepared texts): frame names, repeated
// slides, text cut at a character boundary, cancel, no helper.
#include "import/frames.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "test_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// 90 x 80 grey pictures whose difference hashes are far apart.
enum class Picture { Flat, Darkening, Stripes };

// One grey channel at quality 95, which keeps the brightness steps close to what is computed here.
// A failed write ends only this helper, because ASSERT_NE returns from the function it stands in;
// the calling test goes on, marked as failed.
void write_jpeg(const fs::path& path, Picture picture) {
  constexpr int kW = 90, kH = 80;
  std::vector<unsigned char> pixels(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      unsigned char v = 128;
      // Falls from 255 at x = 0 to 3 at x = 89 (89 * 255 / 90 is 252 in whole numbers), so
      // brightness drops steadily from left to right.
      if (picture == Picture::Darkening) v = static_cast<unsigned char>(255 - x * 255 / kW);
      // Nine bands of ten columns: 0-9 white, 10-19 black, and so on.
      if (picture == Picture::Stripes) v = (x / 10) % 2 == 0 ? 255 : 0;
      pixels[y * kW + x] = v;
    }
  ASSERT_NE(stbi_write_jpg(path.c_str(), kW, kH, 1, pixels.data(), 95), 0);
}

class Slides : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(frames);
    fs::create_directories(texts);
    fs::create_directories(out);
  }

  // extract: copies every prepared frame (after `delay` seconds); ocr: one
  // line per path with the text prepared under its file name, plus noise.
  fs::path helper(int delay = 0, int extract_status = 0) {
    const fs::path script = dir / "sonvel-frames";
    std::ofstream s(script);
    // After the shift, "$2" in extract mode is the folder that receives the frames. The status is
    // returned after copying, so a failing run still leaves pictures behind. With no prepared
    // frames the cp fails, yet the script goes on to report its given status. In the other mode, a
    // line that is not JSON, an answer for a path nobody asked about and CR LF line ends test how
    // the answers are read; a frame without prepared text gets no line.
    s << "#!/bin/sh\n"
         "mode=\"$1\"; shift\n"
         "if [ \"$mode\" = extract ]; then\n"
         "  sleep " << delay << "\n"
         "  cp '" << frames.string() << "'/* \"$2\"/\n"
         "  echo 6\n"
         "  exit " << extract_status << "\n"
         "fi\n"
         "echo 'not json'\n"
         "echo '{\"path\":\"/elsewhere.jpg\",\"text\":\"stray\"}'\n"
         "for p in \"$@\"; do\n"
         "  n=$(basename \"$p\")\n"
         "  if [ -f '" << texts.string() << "'/\"$n\" ]; then\n"
         "    printf '{\"path\":\"%s\",\"text\":\"%s\"}\\r\\n' \"$p\" \"$(cat '" << texts.string() << "'/\"$n\")\"\n"
         "  fi\n"
         "done\n";
    // The script must be flushed and closed before it is run: Linux refuses to execute a file that
    // is still open for writing.
    s.close();
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }

  std::vector<import::frames::SlideImage> extract(const std::optional<fs::path>& program) {
    auto emit = [this](std::string_view event, const Json& payload) {
      // The lock lets events be reported from another thread; the tests read the list after
      // extract has returned.
      std::lock_guard held(mutex);
      events.push_back(std::string(event) + " " + payload.dump());
    };
    // talk.mp4 is never created, since the fake helper ignores the video path.
    return import::frames::extract_slides(emit, program, dir / "talk.mp4", out, cancel);
  }

  // Lists folders as well as files, so a working folder left behind would show up in the count.
  std::vector<std::string> out_entries() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    return names;
  }

  // Must stay the first member: the three paths below are initialised from it, and members are
  // built in order of declaration.
  TestDir dir;
  fs::path frames = dir / "frames";
  fs::path texts = dir / "texts";
  fs::path out = dir / "live";
  // Atomic because the cancel test sets it from a second thread while extract is running.
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST(VideoPath, ByExtension) {
  for (auto [name, video] : {std::pair{"Meeting.MKV", true}, {"a.mp4", true}, {"b.WebM", true},
                             {"Meeting.mov", false}, {"Meeting.m4a", false}, {"mp4", false}})
    EXPECT_EQ(import::frames::is_video_path(name), video) << name;
}

TEST_F(Slides, GroupsFramesNamesThemAndReadsTheirText) {
  write_jpeg(frames / "frame-0.jpg", Picture::Flat);
  write_jpeg(frames / "frame-5000.jpg", Picture::Flat);
  write_jpeg(frames / "frame-10000.jpg", Picture::Darkening);
  write_jpeg(frames / "frame-15000.jpg", Picture::Flat);  // shown again: listed once
  write_jpeg(frames / "frame-20000.jpg", Picture::Stripes);
  write_jpeg(frames / "frame-+25000.jpg", Picture::Stripes);
  // None of these names counts as a frame. Were frame-10.JPG accepted, the darkening slide would
  // start at 10 ms and not at 10000.
  for (auto junk : {"frame-abc.jpg", "frame-.jpg", "frame-10.JPG", "thumb.jpg"}) write_jpeg(frames / junk, Picture::Darkening);
  std::ofstream(frames / "frame-30000.jpg") << "not a picture";  // skipped
  std::ofstream(texts / "frame-5000.jpg") << "  Agenda  ";
  // A cut after 2000 bytes would keep the first byte of é and lose the second, so the text has to
  // end one byte earlier, at 1999.
  std::string long_text = std::string(1999, 'a') + "\xC3\xA9" + std::string(499, 'b');  // é on bytes 1999-2000
  std::ofstream(texts / "frame-10000.jpg") << long_text;

  auto slides = extract(helper());
  ASSERT_EQ(slides.size(), 3u);
  EXPECT_EQ(slides[0].t_ms, 0);
  // Text was prepared for frame-5000 alone, yet it belongs to the slide that starts at 0: the two
  // flat frames form one slide. The spaces around the word are trimmed.
  EXPECT_EQ(slides[0].text, "Agenda");
  EXPECT_EQ(slides[1].t_ms, 10000);
  EXPECT_EQ(slides[1].text, std::string(1999, 'a'));
  EXPECT_EQ(slides[2].t_ms, 20000);
  // A slide without recognised text is kept, with an empty string.
  EXPECT_EQ(slides[2].text, "");
  for (const auto& slide : slides) {
    const fs::path written(slide.path);
    EXPECT_EQ(written.parent_path(), out);
    EXPECT_TRUE(written.filename().string().starts_with("cap-"));
    EXPECT_EQ(written.extension(), ".webp");
    std::ifstream in(written, std::ios::binary);
    std::string head(12, '\0');
    in.read(head.data(), 12);
    // A WebP file starts with "RIFF" and a four-byte size; the format name follows at bytes 8 to
    // 11.
    EXPECT_EQ(head.substr(8, 4), "WEBP");
  }
  EXPECT_EQ(out_entries().size(), 3u);  // the working folder is gone
  EXPECT_EQ(events, (std::vector<std::string>{
                        "import://status {\"state\":\"slides\",\"message\":\"Reading slides from the video…\"}",
                        "import://status {\"state\":\"slides\",\"message\":\"Reading text on 3 slide(s)…\"}"}));
}

TEST_F(Slides, NothingWithoutAHelperOrFrames) {
  EXPECT_TRUE(extract(std::nullopt).empty());
  // Without a helper not even the first status message is sent.
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(extract(helper()).empty());  // no frames at all
  write_jpeg(frames / "frame-0.jpg", Picture::Flat);
  // The frame has been copied by the time the script exits with 3, so the exit status alone must
  // discard it.
  EXPECT_TRUE(extract(helper(0, 3)).empty());  // extraction failed
  EXPECT_TRUE(extract(dir / "no-such-helper").empty());
  EXPECT_TRUE(out_entries().empty());
}

TEST_F(Slides, CancelEndsARunningHelper) {
  write_jpeg(frames / "frame-0.jpg", Picture::Flat);
  // The helper would sleep for 30 seconds and cancel comes after 200 ms. Returning in under 10
  // seconds shows that the running process was ended, not waited for.
  const fs::path program = helper(30);
  std::thread canceller([this] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  const auto started = std::chrono::steady_clock::now();
  auto slides = extract(program);
  canceller.join();
  EXPECT_TRUE(slides.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(out_entries().empty());
}

}  // namespace
