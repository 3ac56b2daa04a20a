// The system-audio client with fake helper programs (small shell scripts made
// at test time): the header rules, the byte and frame carry, orphans found in
// a fake /proc tree, and the ends of a helper that misbehaves.
#include "audio/system_tap.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "test_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Checks the client from its parts upward: first the header line, the frame decoder and the orphan
// search alone, then SystemAudio::start with real child processes. helper_script writes the shell
// script that plays the helper, and options_for points the client at it with short waits. Scripts
// whose end is checked write their pid to a file, which read_pid waits for and gone looks up in
// the real /proc. Sample bytes pass from floats through printf_bytes into the script's printf, and
// come back as averaged values in the tap's buffer.
TEST(SystemTapHeader, Rules) {
  struct Case {
    std::string line;
    bool valid;
    uint32_t rate, channels;
  };
  // Spaces, tabs, a leading blank, a trailing carriage return and extra fields are all accepted,
  // but the first word must match in case. 99999999999 does not fit in 32 bits. 4294967295 does,
  // and is still refused as a channel count.
  const Case cases[] = {
      {"SONVEL_AUDIO 48000 2", true, 48000, 2},
      {"SONVEL_AUDIO\t44100   1 extra fields", true, 44100, 1},
      {"  SONVEL_AUDIO 16000 1\r", true, 16000, 1},
      {"SONVEL_AUDIO 0 2", false, 0, 0},
      {"SONVEL_AUDIO 48000 0", false, 0, 0},
      {"SONVEL_AUDIO 48000", false, 0, 0},
      {"SONVEL_VIDEO 48000 2", false, 0, 0},
      {"sonvel_audio 48000 2", false, 0, 0},
      {"SONVEL_AUDIO -48000 2", false, 0, 0},
      {"SONVEL_AUDIO 48000.0 2", false, 0, 0},
      {"SONVEL_AUDIO 99999999999 2", false, 0, 0},
      {"SONVEL_AUDIO 48000 4294967295", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto header = system_tap::parse_header(c.line);
    // An assertion rather than an expectation, because the lines below read the header and need it
    // to be there.
    ASSERT_EQ(header.has_value(), c.valid) << c.line;
    if (!c.valid) continue;
    EXPECT_EQ(header->sample_rate, c.rate) << c.line;
    EXPECT_EQ(header->channels, c.channels) << c.line;
  }
}

std::string floats(std::initializer_list<float> values) {
  // Four bytes for each value, in the machine's own byte order.
  std::string out(values.size() * 4, '\0');
  std::memcpy(out.data(), std::data(values), out.size());
  return out;
}

TEST(SystemTapDecoder, CarriesIncompleteSamplesAndFrames) {
  system_tap::FrameDecoder mono(1);
  const std::string three = floats({0.25f, 0.5f, 0.75f});
  // Ten bytes hold two whole floats and the first two bytes of 0.75; those two are carried and
  // completed by the next call.
  EXPECT_EQ(mono.decode(three.substr(0, 10)), (std::vector<float>{0.25f, 0.5f}));
  EXPECT_EQ(mono.carried(), 2u);
  EXPECT_EQ(mono.decode(three.substr(10)), (std::vector<float>{0.75f}));

  // A stereo read that ends inside a frame: the frame's first sample waits
  // for its partner instead of pairing with the next frame's left channel.
  system_tap::FrameDecoder stereo(2);
  const std::string frames = floats({1.0f, 0.0f, 0.5f, 0.5f, -1.0f, 1.0f});
  // Twelve bytes are one and a half frames. The first gives (1.0 + 0.0) / 2 = 0.5, and the left
  // 0.5 of the second is carried as 4 bytes. The rest then gives (0.5 + 0.5) / 2 = 0.5 and (-1.0 +
  // 1.0) / 2 = 0.0.
  EXPECT_EQ(stereo.decode(frames.substr(0, 12)), (std::vector<float>{0.5f}));
  EXPECT_EQ(stereo.carried(), 4u);
  EXPECT_EQ(stereo.decode(frames.substr(12)), (std::vector<float>{0.5f, 0.0f}));
  EXPECT_EQ(stereo.carried(), 0u);
}

// A fake /proc entry: an "exe" link and a status file.
void fake_process(const fs::path& proc, int pid, const std::string& exe, long uid, long ppid) {
  auto dir = proc / std::to_string(pid);
  fs::create_directories(dir);
  // The link may dangle, since its target is never created. Linux adds " (deleted)" to such a link
  // when the program file has been removed, which entry 101 imitates.
  fs::create_symlink(exe, dir / "exe");
  // The name is cut to 15 bytes as the kernel does, so it cannot tell the helper from a program
  // with a longer or a shortened name.
  std::ofstream(dir / "status") << "Name:\t" << fs::path(exe).filename().string().substr(0, 15) << "\nPPid:\t" << ppid
                                << "\nUid:\t" << uid << "\t" << uid << "\t" << uid << "\t" << uid << "\n";
}

TEST(SystemTapOrphans, OnlyOwnHelpersWhoseParentIsGone) {
  TestDir dir;
  const auto proc = dir.path() / "proc";
  const long me = static_cast<long>(::getuid());
  fake_process(proc, 100, "/opt/sonvel/sonvel-systemaudio", me, 1);              // orphan
  fake_process(proc, 101, "/opt/sonvel/sonvel-systemaudio (deleted)", me, 1);    // orphan of an older build
  fake_process(proc, 102, "/opt/sonvel/sonvel-systemaudio", me, 4242);           // still owned
  fake_process(proc, 103, "/opt/sonvel/sonvel-systemaudio", me + 1, 1);          // another user's
  fake_process(proc, 104, "/usr/bin/sonvel-systemaudio-old", me, 1);             // another program
  fake_process(proc, 105, "/usr/bin/sonvel-systemau", me, 1);                    // the 15-byte name only
  fs::create_directories(proc / "self");
  fs::create_directories(proc / "106");  // no exe link readable
  // Neither "self", which is no pid, nor 106 without its link may stop the search or show up in
  // the result.
  auto found = system_tap::find_orphans(proc, static_cast<uid_t>(me));
  // The order in which a folder is listed is not defined, so the pids are sorted before they are
  // compared.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<pid_t>{100, 101}));
}

// A helper script in `dir`: `body` runs after `#!/bin/sh`.
fs::path helper_script(const fs::path& dir, const std::string& body) {
  auto path = dir / "sonvel-systemaudio";
  // The unnamed stream closes at the end of the statement, so the script is complete on disk
  // before anything runs it.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

system_tap::Options options_for(const fs::path& helper, const fs::path& dir) {
  system_tap::Options options;
  options.helper = helper;
  // This folder does not exist, so a start finds no orphans unless a test sets another tree.
  options.proc = dir / "no-proc";
  // With the grace below, a silent helper that ignores SIGTERM costs about 800 ms, well inside the
  // 2 s the tests allow.
  options.header_wait = 500ms;
  options.term_grace = 300ms;
  return options;
}

bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The program name stands in parentheses and may itself hold spaces or a ")", so the last ")" is
  // the one to search for. In "12 (sh) Z 1" the state is two characters after it. A zombie counts
  // as gone, since it no longer runs.
  return line.substr(line.rfind(')') + 2, 1) == "Z";
}

pid_t read_pid(const fs::path& file) {
  // Waits up to 2 s for the script to write the file; without it the result is 0, which no helper
  // can have as its pid.
  for (int i = 0; i < 200 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

TEST(SystemTapStart, BadHelpersGiveNoneAndAreEnded) {
  struct Case {
    const char* name;
    std::string body;
  };
  // All but "exits at once" would outlive the test, so start has to end them itself. The last one
  // ignores SIGTERM and can only be ended by a kill after the grace.
  const Case cases[] = {
      {"silent", "sleep 30"},
      {"zero rate", "printf 'SONVEL_AUDIO 0 2\\n'; sleep 30"},
      {"two fields", "printf 'SONVEL_AUDIO 48000\\n'; sleep 30"},
      {"another word", "printf 'AUDIO 48000 2\\n'; sleep 30"},
      {"exits at once", "exit 3"},
      {"ignores TERM and stays silent", "trap '' TERM; while :; do sleep 0.05; done"},
  };
  for (const auto& c : cases) {
    TestDir dir;
    auto pid_file = dir.path() / "pid";
    // The pid is written before the body runs, so it is known even for a helper that exits or is
    // ended early.
    auto helper = helper_script(dir.path(), "echo $$ > " + pid_file.string() + "\n" + c.body);
    auto begun = std::chrono::steady_clock::now();
    auto tap = system_tap::SystemAudio::start(std::make_shared<std::atomic<bool>>(false), options_for(helper, dir.path()));
    EXPECT_FALSE(tap) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s) << c.name;
    const pid_t pid = read_pid(pid_file);
    ASSERT_GT(pid, 0) << c.name;
    EXPECT_TRUE(gone(pid)) << c.name;
  }
  TestDir dir;
  auto missing = options_for(dir.path() / "absent", dir.path());
  EXPECT_FALSE(system_tap::SystemAudio::start(std::make_shared<std::atomic<bool>>(false), missing));
  // No helper path at all must fail in the same way as a path to nothing.
  missing.helper.reset();
  EXPECT_FALSE(system_tap::SystemAudio::start(std::make_shared<std::atomic<bool>>(false), missing));
}

// Polls for up to 5 s, then returns what has arrived so far, so that a failed comparison shows the
// samples received.
std::vector<float> wait_for_samples(system_tap::SystemAudio& tap, std::size_t count) {
  for (int i = 0; i < 500; ++i) {
    {
      // The lock ends with this block, before the sleep, so the tap can add samples in between.
      auto held = tap.buffer()->lock();
      if ((*held)->size() >= count) return **held;
    }
    std::this_thread::sleep_for(10ms);
  }
  return **tap.buffer()->lock();
}

// Octal escapes for printf of little-endian floats.
std::string printf_bytes(const std::string& bytes) {
  std::string out;
  char buffer[8];
  for (unsigned char b : bytes) {
    // Three digits for each byte, so that a digit after it cannot be read as part of the escape:
    // 0x3f becomes \077. A zero byte becomes \000, which keeps it out of the script as a raw byte.
    std::snprintf(buffer, sizeof buffer, "\\%03o", b);
    out += buffer;
  }
  return out;
}

TEST(SystemTapStart, StereoPairsAreAveragedAcrossSplitWrites) {
  TestDir dir;
  // The averages are (1.0 + 0.5) / 2 = 0.75, (-1.0 + 0.0) / 2 = -0.5 and 0.25. The writes end
  // after bytes 10 and 12, and the sleeps between them make the pieces arrive in separate reads.
  const std::string frames = floats({1.0f, 0.5f, -1.0f, 0.0f, 0.25f, 0.25f});
  // The second frame is cut in the middle of its right sample, and again
  // between its two samples.
  auto helper = helper_script(dir.path(), "printf 'SONVEL_AUDIO 48000 2 extra\\n'\n"
                                              "printf '" + printf_bytes(frames.substr(0, 10)) + "'; sleep 0.2\n"
                                              "printf '" + printf_bytes(frames.substr(10, 2)) + "'; sleep 0.2\n"
                                              "printf '" + printf_bytes(frames.substr(12)) + "'\n"
                                              "while :; do sleep 0.05; done");
  auto tap = system_tap::SystemAudio::start(std::make_shared<std::atomic<bool>>(false), options_for(helper, dir.path()));
  ASSERT_TRUE(tap);
  EXPECT_EQ((*tap)->sample_rate(), 48000u);
  EXPECT_EQ((*tap)->channels(), 2u);
  EXPECT_EQ(wait_for_samples(**tap, 3), (std::vector<float>{0.75f, -0.5f, 0.25f}));
  (*tap)->stop();
}

TEST(SystemTapStart, PausedSamplesAreDroppedAndStopEndsAHelperThatIgnoresTerm) {
  TestDir dir;
  auto pid_file = dir.path() / "pid";
  const std::string one = floats({0.5f});
  auto helper = helper_script(dir.path(), "echo $$ > " + pid_file.string() +
                                              "\ntrap '' TERM\nprintf 'SONVEL_AUDIO 16000 1\\n'\n"
                                              "while :; do printf '" + printf_bytes(one) + "'; sleep 0.01; done");
  // The tap shares this flag, so clearing it later takes effect while the helper runs.
  auto paused = std::make_shared<std::atomic<bool>>(true);
  auto tap = system_tap::SystemAudio::start(paused, options_for(helper, dir.path()));
  ASSERT_TRUE(tap);
  // The script writes a sample about every 10 ms, so many would have arrived by now if paused ones
  // were kept.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE((*(*tap)->buffer()->lock())->empty());
  *paused = false;
  EXPECT_GE(wait_for_samples(**tap, 3).size(), 3u);
  const pid_t pid = read_pid(pid_file);
  auto begun = std::chrono::steady_clock::now();
  (*tap)->stop();
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_GE(took, 250ms);  // the grace ran out ...
  EXPECT_LT(took, 2s);     // ... then it was killed
  EXPECT_TRUE(gone(pid));
  // Once stop() has returned, the buffer must not grow any more.
  const auto kept = (*(*tap)->buffer()->lock())->size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ((*(*tap)->buffer()->lock())->size(), kept);
}

TEST(SystemTapStart, OrphansGetSigtermBeforeTheNewHelperStarts) {
  TestDir dir;
  fake_process(dir.path() / "proc", 4321, "/x/sonvel-systemaudio", static_cast<long>(::getuid()), 1);
  auto helper = helper_script(dir.path(), "printf 'SONVEL_AUDIO 16000 1\\n'; while :; do sleep 0.05; done");
  auto options = options_for(helper, dir.path());
  options.proc = dir.path() / "proc";
  std::vector<pid_t> ended;
  // The made-up pid is only recorded here, so no real process 4321 is touched.
  options.end_orphan = [&](pid_t pid) { ended.push_back(pid); };
  auto tap = system_tap::SystemAudio::start(std::make_shared<std::atomic<bool>>(false), options);
  ASSERT_TRUE(tap);
  EXPECT_EQ(ended, (std::vector<pid_t>{4321}));
}

}  // namespace
