// Runs under xvfb-run: a take pasted into a real X client (paste_client)
// through XTest, with the GTK clipboard saved and put back. The microphone
// and the decoder are fakes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <thread>

#include "desktop/dictation_desktop.hpp"
#include "fake_audio.hpp"
#include "fake_dictation.hpp"
#include "glib_handles.hpp"
#include "gtk_loop.hpp"
#include "recording_sink.hpp"

// POSIX leaves it to the program to declare this. It is passed to posix_spawn so the client
// inherits the environment, including DISPLAY.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// The client's stdout, line by line, read while the GTK loop runs.
class Client {
 public:
  // Starts the client in the given mode with its stdout connected to a pipe, whose read end stays
  // here.
  explicit Client(const char* mode) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char* argv[] = {const_cast<char*>(PASTE_CLIENT), const_cast<char*>(mode), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, PASTE_CLIENT, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go, or the pipe would never report end of file
    // after the client exits.
    close(fds[1]);
    fd_ = fds[0];
    // Reads must not block: lines() is called from conditions polled by the GTK loop, and the
    // client may need that loop to get any further.
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~Client() {
    kill_now();
    close(fd_);
  }
  void kill_now() {
    // Makes a second call harmless, as when a test kills the client and the destructor follows. It
    // also keeps kill() from getting pid 0, which would signal the whole process group.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Waits for the process to be gone, so its X connection is closing and no zombie remains.
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  // Lines so far.
  const std::vector<std::string>& lines() {
    char buf[512];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) partial_.append(buf, static_cast<std::size_t>(n));
    // Moves complete lines out and keeps the rest for the next read: "rea" followed by "dy\naft"
    // yields "ready" and leaves "aft" in partial_.
    for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos; partial_.erase(0, nl + 1))
      lines_.push_back(partial_.substr(0, nl));
    return lines_;
  }
  // Reads new output first, so polling this is enough to notice a line as it arrives.
  bool has(const std::string& line) {
    for (auto& l : lines())
      if (l == line) return true;
    return false;
  }
  bool has_prefix(const std::string& prefix) {
    for (auto& l : lines())
      if (l.starts_with(prefix)) return true;
    return false;
  }

 private:
  pid_t pid_ = 0;
  int fd_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
};

class DictationPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the clipboard and the X11 desktop created below need GTK and a display.
    ASSERT_TRUE(test_support::start_gtk_loop()) << "no display";
    decoder->answer = {"dictated words"};
    decoder->clock = dictation::system_clock();
    dictation::Services s;
    // The lambdas copy the shared pointers instead of capturing the fixture, so work still running
    // late in a test keeps the fakes alive.
    s.to_overlay = [sink = sink](std::string_view e, const Json& p) { sink->emit_to("dictation", e, p); };
    s.broadcast = [sink = sink](std::string_view e, const Json& p) { sink->emit(e, p); };
    s.run_on_main = [](const std::function<void()>& work) -> Status {
      host::run_on_main(work);
      return {};
    };
    s.input_host = [input = input] { return std::shared_ptr<audio::InputHost>(input); };
    s.load_decoder = [log = decoder]() -> Result<std::unique_ptr<dictation::Decoder>> {
      return std::unique_ptr<dictation::Decoder>(std::make_unique<test_support::FakeDecoder>(log));
    };
    s.desktop = desktop::x11_dictation_desktop(nullptr);
    state = std::make_shared<dictation::DictationState>(std::move(s));
  }
  void TearDown() override {
    // Waits until the fixture holds the last reference to the state, so background work is
    // finished with it before the main loop is taken away.
    test_support::pump_until([&] { return state.use_count() == 1; }, 3000ms);
    host::install_main_loop(nullptr);
  }

  // A take on its own thread while this one runs the GTK loop; `between`
  // runs after the take started and before it is finished.
  void take(const std::function<void()>& between = [] {}) {
    // Shared by the two threads: the worker sets `started` and `done`, and this thread sets
    // `finish_now` to let it go on.
    std::atomic<bool> started{false}, finish_now{false}, done{false};
    std::thread t([&] {
      dictation::toggle(*state);
      started = true;
      while (!finish_now) std::this_thread::sleep_for(5ms);
      dictation::finish(*state);
      done = true;
    });
    // Audio can only be delivered once the fake microphone is open, which happens some time after
    // the toggle.
    ASSERT_TRUE(test_support::pump_until([&] { return started && input->mic->is_open(); }));
    input->mic->deliver(std::vector<float>(16000, 0.2f));
    test_support::pump_until([&] { return !sink->named("dictation://state").empty(); });
    between();
    finish_now = true;
    // The loop has to keep running while the take finishes, because the take sends work to the
    // main thread. Joining straight away would leave each thread waiting for the other.
    EXPECT_TRUE(test_support::pump_until([&] { return done.load(); }, 10000ms));
    t.join();
  }

  std::shared_ptr<test_support::FakeInputHost> input = std::make_shared<test_support::FakeInputHost>();
  std::shared_ptr<test_support::DecoderLog> decoder = std::make_shared<test_support::DecoderLog>();
  std::shared_ptr<test_support::RecordingSink> sink = std::make_shared<test_support::RecordingSink>();
  std::shared_ptr<dictation::DictationState> state;
};

// The client reports what was pasted as "pasted:" and what the clipboard holds later as "after:".
// Its earlier content, "before", must be back by then, and no notice may be shown.
TEST_F(DictationPaste, FocusedClientGetsTheTextThenItsClipboardBack) {
  Client client("text");
  ASSERT_TRUE(test_support::pump_until([&] { return client.has("ready"); }));
  take();
  // The "after:" line comes last, so waiting for it also covers the pasted line checked next.
  EXPECT_TRUE(test_support::pump_until([&] { return client.has_prefix("after:"); }, 8000ms));
  EXPECT_TRUE(client.has("pasted:dictated words")) << testing::PrintToString(client.lines());
  EXPECT_TRUE(client.has("after:before")) << testing::PrintToString(client.lines());
  EXPECT_TRUE(sink->named("dictation://notice").empty());
}

// The same round trip with a PNG on the clipboard; the client compares the bytes itself and prints
// "same" when they match.
TEST_F(DictationPaste, AnImageOnTheClipboardComesBackByteForByte) {
  Client client("image");
  ASSERT_TRUE(test_support::pump_until([&] { return client.has("ready"); }));
  take();
  EXPECT_TRUE(test_support::pump_until([&] { return client.has_prefix("after-png:"); }, 8000ms));
  EXPECT_TRUE(client.has("pasted:dictated words")) << testing::PrintToString(client.lines());
  EXPECT_TRUE(client.has("after-png:same")) << testing::PrintToString(client.lines());
}

// With no client left to paste into, the take must send exactly one notice, with kSwitchText, and
// leave the dictated words on the clipboard for the user to paste.
TEST_F(DictationPaste, ClientGoneBeforeFinishLeavesTheTextOnTheClipboard) {
  Client client("text");
  ASSERT_TRUE(test_support::pump_until([&] { return client.has("ready"); }));
  take([&] { client.kill_now(); });
  auto notices = sink->named("dictation://notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].payload, std::string(dictation::kSwitchText));
  // Gives a delayed restore time to happen, so the check below would catch the old clipboard
  // content being put back over the text.
  test_support::pump_for(800ms);
  glib::Chars text{gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD))};
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), "dictated words");
}

}  // namespace
