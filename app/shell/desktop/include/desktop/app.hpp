// The desktop layer: GTK 3 windows showing the embedded pages in WebKitGTK
// web views, addressed by label ("main", "copilot", "dictation").
//
//   auto app = TRY(desktop::App::create(config));   // main thread, after gtk init
//   TRY_VOID(app->create_window(desktop::main_window_spec()));
//   int code = app->run();                           // until exit()
//
// Pages are served from the "sonvel" scheme (one origin, sonvel://localhost,
// for every window, so they share local storage); website data lives in the
// data folder. A page calls commands with
//   window.webkit.messageHandlers.sonvel.postMessage({key, cmd, args})
// whose promise resolves to {ok, value} or {ok: false, error}; the key is
// injected per launch as window.__SONVEL__.key. Events arrive through
// window.__sonvelEvent(name, payload); each window is told of its own moves
// and resizes as "window://moved" {x, y} and "window://resized" {width,
// height}, in physical pixels.
//
// Threads: every method runs on the main thread unless marked otherwise;
// emit(), emit_to() and exit() may be called from any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/events.hpp"
#include "core/result.hpp"
#include "host/bridge.hpp"

namespace desktop {

using core::Json;

struct WindowSpec {
  std::string label;
  std::string title = "Sonvel";
  std::string page = "/index.html";
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  int max_width = 0;  // 0: no limit
  int max_height = 0;
  std::optional<std::pair<int, int>> position;  // none: the window manager places it
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

// The window declared up front: "main", 1100 x 760, at least 880 x 600.
WindowSpec main_window_spec();

// Window and run events. All run on the main thread.
struct Handlers {
  // A close request of a window; return true to keep the window (the
  // handler hid it), false to let it close.
  std::function<bool(std::string_view label)> close_requested;
  // Another launch of Sonvel asked this one to show itself.
  std::function<void()> reopen;
  std::function<void()> exit_requested;
  std::function<void()> exit;
};

// A window's place in logical points (GDK's units) and its scale factor.
struct WindowGeometry {
  bool visible = false;
  int x = 0, y = 0;           // outer position
  int width = 0, height = 0;  // inner size
  int scale = 1;
};

// A monitor's rectangle in physical pixels and its scale factor.
struct MonitorInfo {
  int x = 0, y = 0, width = 0, height = 0;
  int scale = 1;
};

struct Config {
  std::filesystem::path data_dir;  // website data goes to data_dir / "webview"
  host::Dispatch dispatch;
  host::AssetLookup assets;
  host::FileScope file_scope;
  std::string content_security_policy = std::string(host::kContentSecurityPolicy);
  Handlers handlers;
  // "host:" operations that take long (updates): answered through `reply`
  // from any thread; false leaves the operation to host_op().
  std::function<bool(std::string_view op, const Json& args, host::Reply reply)> slow_host_op;
  // Which "host:" operations the pages may call; empty: all of them.
  std::function<bool(std::string_view op)> page_may_call;
  std::string version;
  std::string identifier;
  // Extra script run at the end of every page load of the main window, and
  // console messages on stdout: for whole-program tests only.
  std::string test_script;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

class App final : public core::EventSink {
 public:
  // Needs an initialised GTK (gtk_init_check) on the calling thread, which
  // becomes the main thread.
  [[nodiscard]] static Result<std::unique_ptr<App>> create(Config config);
  ~App() override;

  [[nodiscard]] Status create_window(const WindowSpec& spec);
  bool has_window(std::string_view label) const;
  [[nodiscard]] Status show(std::string_view label);
  [[nodiscard]] Status hide(std::string_view label);
  [[nodiscard]] Status focus(std::string_view label);
  // As if the user closed it: the close handler may keep it.
  [[nodiscard]] Status close(std::string_view label);
  [[nodiscard]] Status set_size(std::string_view label, int width, int height);
  [[nodiscard]] Status set_position(std::string_view label, int x, int y);
  [[nodiscard]] Status start_drag(std::string_view label);
  [[nodiscard]] Status start_resize(std::string_view label, std::string_view edge);
  [[nodiscard]] Result<Json> window_state(std::string_view label);
  [[nodiscard]] Result<WindowGeometry> geometry(std::string_view label);
  // Centres the window on the monitor it is on (the primary one when hidden).
  [[nodiscard]] Status center(std::string_view label);
  std::vector<MonitorInfo> monitors() const;
  // The monitor the window is on (the primary one while it has none).
  [[nodiscard]] Result<MonitorInfo> current_monitor(std::string_view label);

  // Shows and focuses "main" (what a second launch asks for).
  void reopen();

  // Shows a window above the others without giving it the keyboard focus
  // (the focus stays where the user has it).
  [[nodiscard]] Status show_without_focus(std::string_view label);
  // On every workspace.
  [[nodiscard]] Status stick(std::string_view label);
  // Top centre of the window's monitor (else the primary one), `top` pixels
  // down; x never below 0. Positions are desktop coordinates.
  [[nodiscard]] Status place_top_center(std::string_view label, int top);
  // The icon of every window, now and later; empty `rgba`: the program's own.
  void set_windows_icon(const std::vector<std::uint8_t>& rgba, int size);

  // Whether a tray icon is shown on a StatusNotifier host: only then can a
  // hidden window be brought back without a new start. Any thread.
  bool tray_shown() const;
  void set_tray_shown(bool shown);

  // Runs the GTK main loop until exit(); returns the exit code.
  int run();
  // Any thread. Asks the loop to end; the exit handlers run on the way out.
  void exit(int code);
  // Ends the loop and marks the process for a restart (see restart_requested).
  void restart();
  bool restart_requested() const;
  const Config& config() const;

  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;

  // Dialogs; an empty result means the user cancelled.
  [[nodiscard]] Result<std::optional<std::string>> pick_folder(const std::string& title);
  [[nodiscard]] Result<std::vector<std::string>> pick_files(const std::string& title, const std::vector<FileFilter>& filters,
                                              bool multiple);
  [[nodiscard]] Result<std::optional<std::string>> save_file(const std::string& title, const std::string& suggested_name,
                                               const std::vector<FileFilter>& filters);

  [[nodiscard]] Status notify(const std::string& title, const std::string& body);
  // http, https, mailto, tel and the settings panes only.
  [[nodiscard]] Status open_url(const std::string& url);
  // Opens the folder holding `path` (or the folder itself) in the file manager.
  [[nodiscard]] Status reveal(const std::string& path);

  // "sonvel://localhost/__file/<path>" for an absolute path.
  static std::string file_url(const std::string& path);

  // A "host:" operation called by the page of window `label`.
  host::Answer host_op(std::string_view label, std::string_view name, const Json& args);

  struct Impl;

 private:
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Initialises GTK on the X11 backend; false when there is no display.
bool init_gtk();

// The icon of every window that sets none: `size` x `size` RGBA pixels.
void set_default_icon(const unsigned char* rgba, int size);

}  // namespace desktop
