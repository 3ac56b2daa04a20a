// A private PulseAudio server for tests, one per test program, started on
// first use and ended when the program exits. It has a silent default
// output ("speakers") and a default source ("mic") that is a remap of a
// second output ("voice") into which speech can be played, so the code
// under test hears a microphone. PULSE_SERVER is set for the whole program.
//
//   auto& pulse = test_support::PulseDaemon::shared();
//   ASSERT_TRUE(pulse.ready()) << pulse.problem();
//   pulse.play_speech("voice");         // loops until stop_speech()
//
// Nothing is shared with the machine's own sound server: the daemon has its
// own HOME, runtime folder and socket.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"

namespace test_support {

class PulseDaemon {
 public:
  static PulseDaemon& shared() {
    static PulseDaemon daemon;
    return daemon;
  }

  bool ready() const { return ready_; }
  const std::string& problem() const { return problem_; }
  const std::string& server() const { return server_; }
  const std::filesystem::path& folder() const { return folder_; }

  // espeak-ng speech with pauses, made once (22050 Hz mono WAV).
  std::filesystem::path speech_wav() {
    auto wav = folder_ / "speech.wav";
    if (!std::filesystem::exists(wav)) {
      run({"espeak-ng", "-s", "150", "-w", wav.string(),
           "Good morning everyone. Let us review the budget for the next quarter. "
           "The numbers look better than expected."});
    }
    return wav;
  }

  // Plays the speech into `sink` over and over until stop_speech().
  void play_speech(const std::string& sink = "voice") {
    stop_speech();
    play_also(sink, speech_wav());
  }

  // Plays `wav` into `sink` over and over as well, beside what already plays
  // ("speakers" is the computer's sound, "voice" the microphone).
  void play_also(const std::string& sink, const std::filesystem::path& wav) {
    auto playing = std::make_shared<std::atomic<bool>>(true);
    players_.push_back({playing, std::thread([flag = playing, wav, sink] {
      while (flag->load()) {
        auto child = core::process::Child::spawn(
            {.program = "paplay", .args = {"--device=" + sink, wav.string()},
             .stdin_route = core::process::Route::Discard, .stdout_route = core::process::Route::Discard});
        if (!child) return;
        while (flag->load() && !child->try_reap()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!flag->load()) child->terminate(std::chrono::milliseconds(500));
      }
    })});
  }

  // A second voice for the other side of a call, made once.
  std::filesystem::path other_speech_wav() {
    auto wav = folder_ / "other.wav";
    if (!std::filesystem::exists(wav)) {
      run({"espeak-ng", "-v", "en+f3", "-s", "160", "-w", wav.string(),
           "Thanks for having us. We shipped the release on Monday. "
           "Support tickets are down by a third since then."});
    }
    return wav;
  }

  void stop_speech() {
    for (auto& player : players_) player.playing->store(false);
    for (auto& player : players_)
      if (player.thread.joinable()) player.thread.join();
    players_.clear();
  }

  // "pactl ..." against this server; true on exit status 0.
  bool pactl(std::vector<std::string> args) {
    args.insert(args.begin(), "pactl");
    return run(args);
  }

  ~PulseDaemon() {
    stop_speech();
    if (daemon_) daemon_->terminate(std::chrono::milliseconds(2000));
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

 private:
  PulseDaemon() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sonvel-pulse-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      problem_ = "no temporary folder";
      return;
    }
    folder_ = pattern;
    std::filesystem::create_directories(folder_ / "home");
    std::filesystem::create_directories(folder_ / "run");
    std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
    const auto socket = folder_ / "run" / "native";
    {
      std::ofstream config(folder_ / "default.pa");
      config << "load-module module-native-protocol-unix socket=" << socket.string() << " auth-anonymous=1\n"
             << "load-module module-null-sink sink_name=speakers rate=48000 channels=2\n"
             << "load-module module-null-sink sink_name=voice rate=44100 channels=2\n"
             << "load-module module-remap-source source_name=mic master=voice.monitor\n"
             << "set-default-sink speakers\n"
             << "set-default-source mic\n";
    }
    server_ = "unix:" + socket.string();
    // It runs as root in CI: -n with our own file, no system mode, own
    // folders. It dies with this program even when a test crashes.
    auto daemon = core::process::Child::spawn(
        {.program = "setpriv",
         .args = {"--pdeathsig", "KILL", "env", "HOME=" + (folder_ / "home").string(), "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
                  "pulseaudio", "-n", "-F", (folder_ / "default.pa").string(), "--daemonize=no",
                  "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit"},
         .stdin_route = core::process::Route::Discard,
         .stdout_route = core::process::Route::Discard,
         .stderr_route = core::process::Route::File,
         .stderr_file = folder_ / "pulseaudio.log"});
    if (!daemon) {
      problem_ = "pulseaudio did not start: " + daemon.error();
      return;
    }
    daemon_ = std::make_unique<core::process::Child>(std::move(*daemon));
    ::setenv("PULSE_SERVER", server_.c_str(), 1);
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::exists(socket) && run({"pactl", "info"})) {
        ready_ = true;
        return;
      }
      if (daemon_->try_reap()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream log(folder_ / "pulseaudio.log");
    problem_ = "pulseaudio did not come up: " + std::string(std::istreambuf_iterator<char>(log), {});
  }

  static bool run(std::vector<std::string> args) {
    core::process::Spec spec{.program = args.front(), .args = {args.begin() + 1, args.end()},
                             .stdin_route = core::process::Route::Discard,
                             .stdout_route = core::process::Route::Pipe};
    auto out = core::process::run(spec, "", std::chrono::milliseconds(10'000));
    return out && !out->timed_out && out->exit_status == 0;
  }

  std::filesystem::path folder_;
  std::string server_;
  std::string problem_;
  bool ready_ = false;
  std::unique_ptr<core::process::Child> daemon_;
  struct Player {
    std::shared_ptr<std::atomic<bool>> playing;
    std::thread thread;
  };
  std::vector<Player> players_;
};

}  // namespace test_support
