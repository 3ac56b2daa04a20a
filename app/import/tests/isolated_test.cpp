// Previews and decoding in the sonvel-parse helper: the same answers as in
// this process for ordinary files, and clear errors (never a crash or a
// hang here) for files built to hurt a parser, for a child past its limits,
// and for an answer past its cap.
#include "import/isolated.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "import_fixtures.hpp"
#include "test_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Sends previews and audio decoding through import::isolated, which runs the program at
// PARSE_HELPER, and compares the outcome with the same call made in this process or with an exact
// error text. The fixture gives each test its own Parser; tests change its program path, limits
// and answer cap before a call, and gtest builds a new fixture per test, so no change carries
// over. kAddressSanitizer drops the out-of-memory case, because the sanitizer reserves far more
// address space than that limit allows.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC defines a macro for the sanitizer, while Clang answers through __has_feature. The query
// needs its own nested #if: a preprocessor without __has_feature cannot parse it, even behind a
// defined() test on the same line.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The parser starts with default limits and the helper's path; a test overrides just the fields it
// is about.
class Isolated : public ::testing::Test {
 protected:
  TestDir dir;
  import::isolated::Parser parser{.program = PARSE_HELPER};
};

TEST_F(Isolated, OrdinaryFilesPreviewAsInThisProcess) {
  std::ofstream(dir / "Standup.md") << "Alice: hi\nBob: hello\nAlice: how are you\nBob: fine\n";
  import_fixtures::write_docx(dir / "notes.docx", {"Hello", "World"});
  import_fixtures::write_pdf(dir / "Minutes.pdf", {"Alice: first page"});
  std::ofstream(dir / "notes.rtf") << "x";
  std::ofstream(dir / "latin1.txt") << "caf\xE9";
  // The last three names fail in both places: an unsupported type, bytes that are not UTF-8 and a
  // file that does not exist. Their error texts must match to the letter, so a user cannot tell
  // which process read the file.
  for (auto name : {"Standup.md", "notes.docx", "Minutes.pdf", "notes.rtf", "latin1.txt", "missing.txt"}) {
    SCOPED_TRACE(name);
    auto here = import::preview_file(dir / name);
    auto there = import::isolated::preview_file(parser, dir / name);
    // error() may be asked for only when there is no value, hence the condition in the message.
    ASSERT_EQ(here.has_value(), there.has_value()) << (there ? "" : there.error());
    if (here) EXPECT_EQ(*here, *there);
    else EXPECT_EQ(here.error(), there.error());
  }
}

TEST_F(Isolated, HostileDocumentsAnswerClearErrors) {
  import_fixtures::write_deep_docx(dir / "deep.docx", 100000);
  import_fixtures::write_repeated_text_pdf(dir / "slow.pdf", 100000);
  fs::create_symlink("/proc/self/environ", dir / "env.txt");
  // 4 MiB is well below the preview's 64 MB file limit but four times the 1 MiB answer cap used
  // below, so that refusal concerns the size of the answer, not of the file.
  std::ofstream(dir / "big.txt") << std::string(4u << 20, 'a');

  struct Case {
    std::string name;
    std::string file;
    import::isolated::Limits limits;
    std::uint64_t answer_bytes;
    std::string error;
  };
  // In order: address space in bytes, CPU seconds and wall clock time. A case about one limit
  // lowers that one and leaves the others roomy, so the error can be traced to the limit in its
  // name.
  const import::isolated::Limits roomy{1ull << 30, 60, 60s};
  std::vector<Case> cases = {
      {"deep paragraph", "deep.docx", roomy, import::isolated::kPreviewAnswerLimit, std::string(import::kTooComplex)},
      {"slow PDF past the wall clock", "slow.pdf", {1ull << 30, 60, 1500ms}, import::isolated::kPreviewAnswerLimit,
       std::string(import::kTookTooLong)},
      {"slow PDF past the CPU time", "slow.pdf", {1ull << 30, 1, 60s}, import::isolated::kPreviewAnswerLimit,
       std::string(import::kTookTooLong)},
      {"answer past its cap", "big.txt", roomy, 1u << 20, std::string(import::kTooLarge)},
      {"link into /proc", "env.txt", roomy, import::isolated::kPreviewAnswerLimit,
       "could not read file: files under /proc, /sys and /dev cannot be imported"},
  };
  // The address space limit is left off in sanitizer builds.
  if (!kAddressSanitizer)
    cases.push_back({"out of memory", "big.txt", {64ull << 20, 60, 60s}, import::isolated::kPreviewAnswerLimit,
                     std::string(import::kTooComplex)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The parser is shared by the whole loop, so both fields are set again for every case;
    // otherwise a tight limit would leak into the next one.
    parser.preview = c.limits;
    parser.preview_answer_bytes = c.answer_bytes;
    auto preview = import::isolated::preview_file(parser, dir / c.file);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error(), c.error);
  }
}

TEST_F(Isolated, StopEndsAPreviewEarly) {
  import_fixtures::write_repeated_text_pdf(dir / "slow.pdf", 100000);
  // The callback turns true 300 ms after this point. The expected error differs from the time
  // limit's, so a stop and a timeout can be told apart.
  const auto asked = std::chrono::steady_clock::now() + 300ms;
  auto preview = import::isolated::preview_file(parser, dir / "slow.pdf",
                                                [asked] { return std::chrono::steady_clock::now() > asked; });
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(), import::isolated::kPreviewCancelled);
}

TEST_F(Isolated, MissingHelperIsAClearError) {
  parser.program = dir / "no-such-helper";
  auto preview = import::isolated::preview_file(parser, dir / "a.txt");
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(), "could not read file: could not start sonvel-parse: No such file or directory");
  // An empty path has its own message, while a wrong path reports the system's reason. The prefix
  // follows the operation: reading for previews, decoding for audio.
  parser.program.clear();
  EXPECT_EQ(import::isolated::decode_audio_file(parser, dir / "a.wav").error(),
            "error decoding audio: could not start sonvel-parse: the helper is not installed");
}

TEST_F(Isolated, DecodingMatchesThisProcess) {
  import_fixtures::write_wav(dir / "ok.wav", 44100, 2, 44100 * 3);
  // At a rate of 1 Hz, 10000 samples last 10000 seconds, so a small file stands for almost three
  // hours of sound.
  import_fixtures::write_wav(dir / "one-hertz.wav", 1, 1, 10000);
  // ffmpeg generates the tone itself, so no recording has to be kept with the tests, but the
  // machine needs an ffmpeg with libmp3lame.
  ASSERT_TRUE(import_fixtures::run({"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=48000:duration=3", "-c:a", "libmp3lame",
                                    (dir / "tone.mp3").string()}));
  // talk.opus and missing.wav are never written; they take the failing branch, where the two error
  // texts are compared.
  for (auto name : {"ok.wav", "tone.mp3", "one-hertz.wav", "talk.opus", "missing.wav"}) {
    SCOPED_TRACE(name);
    auto here = import::audio::decode_audio_file(dir / name);
    auto there = import::isolated::decode_audio_file(parser, dir / name);
    ASSERT_EQ(here.has_value(), there.has_value()) << (there ? "" : there.error());
    if (!here) {
      EXPECT_EQ(here.error(), there.error());
      continue;
    }
    // Exact equality: the samples must cross the process boundary without rounding.
    EXPECT_EQ(here->samples, there->samples);
    EXPECT_EQ(here->sample_rate, there->sample_rate);
    EXPECT_EQ(here->duration_ms, there->duration_ms);
  }
}

// Each was once followed: a GET reached the listener, the other file was
// imported as the meeting, the WAV beside the list was decoded.
TEST_F(Isolated, MediaNamingOtherFilesOrAddressesOpensNothing) {
  import_fixtures::Listener listener;
  const auto media = import_fixtures::write_media_naming_others(dir.path(), listener.port());
  // Created after the media files are written and before the first decode, so that what it sees
  // comes from decoding and not from the setup.
  import_fixtures::OpenWatch watch;
  watch.add(media.secret);
  watch.add(media.beside);
  // A decode that waited on something would end here as "took too long".
  parser.decode.wall = 10s;
  for (const auto& file : {media.playlist_of_address, media.playlist_of_file, media.concat_list}) {
    auto decoded = import::isolated::decode_audio_file(parser, file);
    ASSERT_FALSE(decoded) << file;
    EXPECT_EQ(decoded.error(),
              "could not read \"mp3\" audio: the file is a playlist of other files or addresses; Sonvel opens "
              "only the file itself")
        << file;
  }
  // The error text alone would not show this: a decoder could contact the address first and refuse
  // afterwards.
  EXPECT_EQ(listener.connections(), 0);
  EXPECT_FALSE(watch.any_opened());
}

TEST_F(Isolated, DecodingEndsOnCancelAndOnTheWallClock) {
  import_fixtures::write_wav(dir / "ok.wav", 16000, 1, 16000);
  // Set before the call, so the outcome does not depend on timing.
  std::atomic<bool> cancel{true};
  EXPECT_EQ(import::isolated::decode_audio_file(parser, dir / "ok.wav", &cancel).error(),
            import::audio::kImportCancelled);
  // Zero means that the time is already up, not that there is no limit.
  parser.decode.wall = 0ms;
  EXPECT_EQ(import::isolated::decode_audio_file(parser, dir / "ok.wav").error(),
            import::isolated::kDecodeTookTooLong);
}

}  // namespace
