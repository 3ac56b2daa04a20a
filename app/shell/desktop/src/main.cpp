// The `sonvel` program: options, then one start/stop order for both faces
// (the desktop window, or with no display or with --browser the browser host
// on 127.0.0.1): claim the data folder, open, setup, serve, run until quit or
// a signal, stop serving, shut the commands down, release the folder.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "commands/app_state.hpp"
#include "commands/dictation_commands.hpp"
#include "commands/recording_commands.hpp"
#include "config/app_config.hpp"
#include "config/assets.hpp"
#include "core/log.hpp"
#include "desktop/app.hpp"
#include "frontend.hpp"
#include "host/context_thread.hpp"
#include "host/single_instance.hpp"
#include "shell/app_commands.hpp"
#include "shell/crash.hpp"
#include "shell/detect.hpp"
#include "shell/migrate.hpp"
#include "shell/dispatcher.hpp"
#include "shell/paths.hpp"
#include "shell/setup.hpp"

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kLog = "sonvel: ";

struct Options {
  bool browser = false;
  int port = 0;  // 0: not given
};

constexpr const char* kUsage =
    "usage: sonvel [--browser] [--port N]\n"
    "  --browser  serve the pages on 127.0.0.1 instead of opening a window\n"
    "             (also the default when there is no display)\n"
    "  --port N   port of the browser host (default: any free port)\n";

[[noreturn]] void usage(int status) {
  std::fputs(kUsage, status ? stderr : stdout);
  std::exit(status);
}

[[noreturn]] void bad_argument(const std::string& text) {
  std::fprintf(stderr, "sonvel: %s\n%s", text.c_str(), kUsage);
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--browser") {
      o.browser = true;
    } else if (a == "--port") {
      if (i + 1 >= argc) bad_argument("--port needs a port number");
      std::string value = argv[++i];
      char* end = nullptr;
      errno = 0;
      long p = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || !end || *end || errno || p < 1 || p > 65535)
        bad_argument("--port " + value + ": not a port number (1 to 65535)");
      o.port = static_cast<int>(p);
    } else if (a == "--help" || a == "-h") {
      usage(0);
    } else {
      bad_argument("unknown argument " + std::string(a));
    }
  }
  return o;
}

// The generated application context: identity, the declared window and the
// embedded pages, all checked once.
struct Context {
  const config::Identity* identity = nullptr;
  const config::MainWindow* main_window = nullptr;
};

Status build_context(Context& out) {
  out.identity = &config::identity();
  out.main_window = &config::main_window();
  (void)config::updater();
  const auto* index = config::assets::find("/index.html");
  if (!index) return core::fail("the embedded pages have no /index.html");
  TRY(config::assets::decompress(*index));
  return {};
}

// The signals that end the program in order. They are blocked in every
// thread (the mask is set first thing in main and inherited) and taken by one
// thread, which asks the front end to quit: every mode ends the same way,
// with status 0.
sigset_t quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

// A library may start a thread before main (JavaScriptCore's heap scavenger
// does), which then runs with the signals unblocked. A signal landing there
// is handed on to the signal thread, or kept for it until it starts.
std::atomic<pid_t> signal_thread_id{0};
volatile sig_atomic_t early_signal = 0;

extern "C" void hand_on_signal(int sig) {
  early_signal = sig;
  if (pid_t tid = signal_thread_id.load()) ::tgkill(::getpid(), tid, sig);
}

void take_quit_signals() {
  sigset_t set = quit_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction action {};
  action.sa_handler = hand_on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

class SignalWatch {
 public:
  explicit SignalWatch(frontend::Frontend& front) : thread_([this, &front] { watch(front); }) {}
  ~SignalWatch() {
    stopping_ = true;
    signal_thread_id = 0;
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }

 private:
  void watch(frontend::Frontend& front) {
    pthread_setname_np(pthread_self(), "sonvel-signals");
    signal_thread_id = ::gettid();
    if (int sig = early_signal) quit_on(front, sig);
    sigset_t set = quit_signals();
    int sig = 0;
    while (sigwait(&set, &sig) == 0 && !stopping_) quit_on(front, sig);
  }

  static void quit_on(frontend::Frontend& front, int sig) {
    core::log::line(kLog, std::string("quitting on ") + sigabbrev_np(sig));
    front.quit(0);
  }

  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

[[noreturn]] void relaunch(char** argv) {
  ::execv("/proc/self/exe", argv);
  crash::fatal(std::string("restart failed: ") + std::strerror(errno));
}

using MakeFrontend = Result<std::unique_ptr<frontend::Frontend>> (*)(frontend::Startup);

int run_app(MakeFrontend make, char** argv, const Context& context, const fs::path& data_dir, int port) {
  commands::AppContext app_ctx;
  shell::Dispatcher dispatcher(app_ctx);
  shell::register_own_commands(dispatcher);
  auto made = make({*context.identity, *context.main_window, data_dir, port, app_ctx, dispatcher});
  if (!made) crash::fatal("cannot start: " + made.error());
  auto& front = **made;

  // A second start only reports where the first one is.
  auto instance = host::SingleInstance::claim(data_dir, [&front] { return front.reopen(); });
  if (!instance) crash::fatal(instance.error());
  if ((*instance)->role() == host::SingleInstance::Role::kSecondary) {
    const auto& address = (*instance)->answer();
    if (address.empty()) {
      core::log::line(kLog, "already running for " + data_dir.string() + "; showed its window");
    } else {
      core::log::line(kLog, "already running for " + data_dir.string());
      std::printf("Sonvel browser host: %s\n", address.c_str());
    }
    return 0;
  }

  if (auto opened = front.open(); !opened) crash::fatal("cannot start: " + opened.error());
  frontend::use_main_loop_for_commands(app_ctx);
  auto steps = front.setup_steps();
  if (!steps.start_detection) {
    steps.start_detection = [](commands::AppContext& ctx, commands::SharedFlag detection, commands::SharedFlag recording) {
      (void)detect::spawn(ctx, std::move(detection), std::move(recording));
    };
  }
  if (auto ready = shell::setup(app_ctx, steps); !ready) crash::fatal(ready.error());
  // Not serving (a port in use) is the user's to fix, not a crash: say it
  // and end in order with status 1.
  int code = 1;
  if (auto serving = front.serve(); !serving) {
    std::fprintf(stderr, "sonvel: %s\n", serving.error().c_str());
  } else {
    SignalWatch signals(front);
    code = front.run();
  }
  // Long-lived work ends while its events can still reach the pages; a
  // running recording's copy stays on disk for the next start.
  commands::shutdown_recording(app_ctx);
  commands::shutdown_dictation(app_ctx);
  front.close();
  dispatcher.shutdown();
  app_ctx.set_events(std::make_shared<core::NullEventSink>());
  (*instance)->release();
  if (front.restart_requested()) relaunch(argv);
  return code;
}

int run(int argc, char** argv) {
  take_quit_signals();
  crash::install_panic_hook();
  Options options = parse_options(argc, argv);

  Context context;
  host::build_context_or_exit([&] { return build_context(context); });

  auto data_dir = paths::app_data_dir();
  if (!data_dir) crash::fatal(data_dir.error());
  // Before anything lands in the data folder (the instance lock, the
  // window's web storage), which would block adopting the sibling's folder.
  if (!paths::data_dir_override()) {
    crash::set_log_dir(*data_dir);
    migrate::migrate_from_qorm(*data_dir);
  }

  bool display = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
  if (!options.browser && display && options.port) {
    // Said rather than dropped: the window has no port.
    bad_argument("--port " + std::to_string(options.port) + ": only the browser host has a port; add --browser");
  }
  if (!options.browser && display && desktop::init_gtk())
    return run_app(frontend::make_window, argv, context, *data_dir, options.port);
  if (!options.browser) {
    core::log::line(kLog, std::getenv("WAYLAND_DISPLAY") ? "no X11 display (Wayland only); serving the pages in the browser instead"
                                                         : "no display; serving the pages in the browser instead");
  }
  return run_app(frontend::make_browser_host, argv, context, *data_dir, options.port);
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
