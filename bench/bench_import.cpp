// Imported media: decoding to 16 kHz mono against the ffmpeg program doing
// the same (10-minute MP3 and M4A, alternating, best of 3), peak memory of
// decoding a 2-hour file over its decoded size (through sonvel-parse, as the
// app decodes), peak memory of the slide extraction over 720 full-HD frames
// against 72, and what files built to hurt a parser cost the app and the
// helper. Media is made here with ffmpeg; each memory figure is the peak of
// a child process running one step.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "import/audio_file.hpp"
#include "import/frames.hpp"
#include "import/isolated.hpp"
#include "import_fixtures.hpp"

extern char** environ;
namespace fs = std::filesystem;

namespace {

// The defaults describe a run that never started: not ok, with zero time and memory. peak_kib
// holds ru_maxrss, which Linux gives in KiB.
struct Ran {
  bool ok = false;
  double seconds = 0;
  long peak_kib = 0;
  std::size_t out_bytes = 0;
};

// Show leaves the child's stdout as inherited, so its lines land among this program's own.
enum class Out { Discard, Count, Show };

// Runs argv; stdout is read (and counted), discarded or passed on.
Ran run(const std::vector<std::string>& argv, Out out = Out::Discard) {
  const bool read_out = out == Out::Count;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int pipe_fd[2];
  // The pipe is made in every mode, though only Count sends stdout into it. Otherwise the child
  // merely inherits the write end, and the read below ends when the child exits.
  if (pipe(pipe_fd) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (read_out) posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], 1);
  else if (out == Out::Discard) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Error text is dropped in every mode, so a caller learns of a failure only through ok.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // The name is looked up in PATH, which lets callers pass plain "ffmpeg". Failure comes back as
  // the return value.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its own write end before reading, or the loop below would never see
  // the end of the stream.
  close(pipe_fd[1]);
  Ran ran;
  if (rc != 0) {
    close(pipe_fd[0]);
    return ran;
  }
  std::vector<char> buffer(1 << 16);
  // Reading to the end also keeps a child with much output from blocking on a full pipe: ten
  // minutes of 16 kHz mono floats are 600 * 16000 * 4 = 38,400,000 bytes.
  for (ssize_t got; (got = read(pipe_fd[0], buffer.data(), buffer.size())) > 0;) ran.out_bytes += static_cast<std::size_t>(got);
  close(pipe_fd[0]);
  int status = 0;
  struct rusage usage {};
  // The peak covers the child and the descendants it waited for, as the largest single process and
  // not their sum.
  wait4(pid, &status, 0, &usage);
  ran.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ran.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  ran.peak_kib = usage.ru_maxrss;
  return ran;
}

// Memory is measured per process, so each step starts this same binary again with a flag that main
// recognises. The link finds it whatever the working directory.
std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// -nostdin and -y keep ffmpeg from waiting for an answer at the terminal.
bool make(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv).ok;
}

void compare_decode(const fs::path& file, const char* label) {
  double ours = 1e30, theirs = 1e30;
  for (int round = 0; round < 3; ++round) {
    // Both times include starting the process. Ours prints just a sample count, while ffmpeg
    // writes all its samples to the pipe. One failed run drops the whole comparison.
    auto a = run({self_path(), "--decode", file.string()});
    auto b = run({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-ar", "16000", "-ac", "1", "-f", "f32le", "-"},
                 Out::Count);
    if (!a.ok || !b.ok) {
      std::printf("  %s: a run failed\n", label);
      return;
    }
    ours = std::min(ours, a.seconds);
    theirs = std::min(theirs, b.seconds);
  }
  std::printf("  %s: ours %.2f s, ffmpeg %.2f s, ratio %.2f (target at most 1.1)\n", label, ours, theirs, ours / theirs);
}

int child_decode(const char* path) {
  auto decoded = import::isolated::decode_audio_file(import::isolated::Parser{.program = PARSE_HELPER}, path);
  if (!decoded) {
    std::fprintf(stderr, "%s\n", decoded.error().c_str());
    return 1;
  }
  std::printf("%zu\n", decoded->samples.size());
  return 0;
}

// One hostile file through the helper: the answer, the time, and the peaks
// of this process (the app's side) and of the helper.
int child_hostile(const char* path) {
  const auto start = std::chrono::steady_clock::now();
  import::isolated::Parser parser{.program = PARSE_HELPER};
  std::string answer;
  // Only the WAV goes through the audio decoder; the other files take the preview path. A refusal
  // is a valid answer here and is printed, so the exit code stays 0 and main reports a failure
  // only if this process dies or cannot start.
  if (fs::path(path).extension() == ".wav") {
    auto decoded = import::isolated::decode_audio_file(parser, path);
    answer = decoded ? "decoded" : decoded.error();
  } else {
    auto preview = import::isolated::preview_file(parser, path);
    answer = preview ? "previewed" : preview.error();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage self {}, helper {};
  // RUSAGE_CHILDREN counts only children already waited for, so both readings come after the
  // parser call has returned.
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &helper);
  std::printf("  %s: %.1f s, app peak %.0f MB, helper peak %.0f MB: %s\n", fs::path(path).filename().c_str(), seconds,
              self.ru_maxrss / 1024.0, helper.ru_maxrss / 1024.0, answer.c_str());
  return 0;
}

int child_slides(const char* helper, const char* video, const char* out) {
  std::atomic<bool> cancel{false};
  // Progress events are ignored and cancel stays false, so the extraction runs to its end. No
  // slides at all gives exit code 1, which main shows as "(no slides)".
  auto slides = import::frames::extract_slides([](std::string_view, const Json&) {}, fs::path(helper), video, out, cancel);
  return slides.empty() ? 1 : 0;
}

// A fake sonvel-frames that copies `count` prepared frames, five seconds apart.
fs::path frames_helper(const fs::path& dir, const fs::path& frames, int count) {
  const fs::path script = dir / ("frames-" + std::to_string(count));
  std::ofstream s(script);
  // The script acts only on "extract" and writes into its third argument; any other command
  // succeeds without doing anything. The number in a name is i * 5000, so the third frame becomes
  // frame-10000.jpg.
  s << "#!/bin/sh\n[ \"$1\" = extract ] || exit 0\ni=0\n"
       "for f in '" << frames.string() << "'/*.jpg; do\n"
       "  [ $i -lt " << count << " ] || break\n"
       "  cp \"$f\" \"$3/frame-$((i * 5000)).jpg\"; i=$((i + 1))\n"
       "done\n";
  // Linux refuses to execute a file still open for writing, so the stream is closed before the
  // script is used.
  s.close();
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

}  // namespace

int main(int argc, char** argv) {
  // The child modes return before the temporary folder is made, so a measured step does none of
  // the parent's setup.
  if (argc == 3 && std::string(argv[1]) == "--decode") return child_decode(argv[2]);
  if (argc == 5 && std::string(argv[1]) == "--slides") return child_slides(argv[2], argv[3], argv[4]);
  if (argc == 3 && std::string(argv[1]) == "--hostile") return child_hostile(argv[2]);

  // mkdtemp replaces the X characters in place, so this has to be a writable array.
  char pattern[] = "/tmp/sonvel-bench-import-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  // Removes the folder on every return below. The error_code overload reports a failed removal
  // without throwing from the destructor.
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};

  std::printf("files built to hurt a parser, through sonvel-parse (default limits)\n");
  import_fixtures::write_deep_docx(dir / "deep.docx", 100000);
  import_fixtures::write_repeated_text_pdf(dir / "slow.pdf", 100000);
  import_fixtures::write_wav(dir / "one-hertz.wav", 1, 1, 10000);
  for (auto name : {"deep.docx", "slow.pdf", "one-hertz.wav"}) {
    // The child writes to the same stdout, so text still buffered here would otherwise appear
    // after its lines.
    std::fflush(stdout);
    auto ran = run({self_path(), "--hostile", (dir / name).string()}, Out::Show);
    if (!ran.ok) std::printf("  %s: the run failed\n", name);
  }
  std::fflush(stdout);
  if (argc == 2 && std::string(argv[1]) == "--hostile-only") return 0;

  std::printf("decoding to 16 kHz mono against ffmpeg (10 minutes, best of 3, alternating)\n");
  const fs::path mp3 = dir / "talk.mp3", m4a = dir / "talk.m4a";
  // Neither source rate is 16 kHz and both files are stereo, so each decoder also has to resample
  // and mix down.
  if (!make({"-f", "lavfi", "-i", "anoisesrc=d=600:r=44100:a=0.1", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", mp3.string()}) ||
      !make({"-f", "lavfi", "-i", "anoisesrc=d=600:r=48000:a=0.1", "-ac", "2", "-c:a", "aac", "-b:a", "128k", m4a.string()})) {
    std::printf("  could not make the media\n");
    return 1;
  }
  compare_decode(mp3, "MP3 44.1 kHz stereo");
  compare_decode(m4a, "M4A 48 kHz stereo");
  if (argc == 2 && std::string(argv[1]) == "--speed-only") return 0;

  std::printf("peak memory decoding 2 hours\n");
  const fs::path long_file = dir / "long.mp3";
  if (make({"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=22050:duration=7200", "-c:a", "libmp3lame", "-b:a", "32k",
            long_file.string()})) {
    auto ran = run({self_path(), "--decode", long_file.string()});
    // 7200 * 16000 * 4 = 460,800,000 bytes, printed as 439 MB because both figures use units of
    // 1024 * 1024. A peak of 675,000 KiB would give a ratio of exactly 1.5.
    const double output = 7200.0 * 16000 * sizeof(float);
    std::printf("  peak %.0f MB, output %.0f MB, ratio %.2f (target at most 1.5)\n", ran.peak_kib / 1024.0,
                output / 1e6 / 1.048576, ran.peak_kib * 1024.0 / output);
  }

  std::printf("peak memory of the slide extraction, 720 against 72 full-HD frames\n");
  const fs::path frames = dir / "frames";
  fs::create_directories(frames);
  // One frame per second for 720 s gives f0001.jpg to f0720.jpg; the zero padding makes the
  // script's glob follow time order.
  if (make({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=1:d=720", "-q:v", "3", (frames / "f%04d.jpg").string()})) {
    const fs::path video = dir / "talk.mp4";
    // The video can be empty because the fake helper never opens it; the frames come from the
    // prepared folder.
    std::ofstream(video) << "";
    long peaks[2] = {0, 0};
    const int counts[2] = {72, 720};
    // Ten times the frames should barely move the peak. Held at 3 bytes per pixel, one frame is
    // about 6.2 MB, so keeping all 720 would take some 4.5 GB.
    for (int i = 0; i < 2; ++i) {
      const fs::path out = dir / ("out-" + std::to_string(counts[i]));
      fs::create_directories(out);
      auto ran = run({self_path(), "--slides", frames_helper(dir, frames, counts[i]).string(), video.string(), out.string()});
      peaks[i] = ran.peak_kib;
      std::printf("  %d frames: peak %.0f MB%s\n", counts[i], ran.peak_kib / 1024.0, ran.ok ? "" : " (no slides)");
    }
    std::printf("  ratio %.2f (target at most 1.2)\n", static_cast<double>(peaks[1]) / static_cast<double>(peaks[0]));
  }
  return 0;
}
