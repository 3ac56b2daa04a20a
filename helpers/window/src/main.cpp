// sonvel-window: the window list (meeting windows, or all application
// windows with --all) as one JSON line, one window's picture as a JPEG file
// (--capture), or a watch of one window that writes its newest frame on each
// "shoot" line (--watch). X11 only; one job per run.
//
// List sources: the window manager's _NET_CLIENT_LIST when one is set
// (minimised windows count as off screen), else the root window's viewable
// children, front to back.
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "xshot/xshot.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace {

using namespace std::chrono_literals;

std::mutex output_mutex;  // one document or one reply at a time; exits hold it

[[noreturn]] void fail(std::string_view message) {
  std::lock_guard<std::mutex> held(output_mutex);
  std::string line = core::text::lossy_utf8(message);
  line += '\n';
  (void)!::write(2, line.data(), line.size());
  std::fflush(stdout);
  std::_Exit(1);
}

[[noreturn]] void finish() {
  std::fflush(stdout);
  std::_Exit(0);
}

// Meeting labels from the window class, in any ASCII case.
std::optional<std::string> meeting_label(const std::optional<std::string>& window_class) {
  if (!window_class) return std::nullopt;
  const std::string c = core::text::ascii_lower(*window_class);
  if (c.starts_with("zoom")) return "Zoom";
  if (c.starts_with("teams") || c.starts_with("microsoft teams")) return "Microsoft Teams";
  if (c.starts_with("webex")) return "Webex";
  for (const char* browser : {"google-chrome", "google-chrome-beta", "microsoft-edge", "brave-browser", "firefox", "chromium"})
    if (c == browser) return "Browser";
  return std::nullopt;
}

constexpr std::string_view kOwnClass = "Sonvel";

bool is_junk_class(const std::optional<std::string>& window_class) {
  return !window_class || *window_class == kOwnClass;
}

std::string entry(unsigned long id, std::string_view app, std::string_view title, long long width, long long height,
                  bool meeting) {
  return "{\"id\":" + std::to_string(id) + ",\"app\":" + core::text::json_quote(app) + ",\"title\":" + core::text::json_quote(title) +
         ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
         ",\"meeting\":" + (meeting ? "true" : "false") + "}";
}

[[noreturn]] void emit(const std::vector<std::string>& entries) {
  std::lock_guard<std::mutex> held(output_mutex);
  std::string doc = "{\"windows\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) doc += ',';
    doc += entries[i];
  }
  doc += "]}\n";
  std::fwrite(doc.data(), 1, doc.size(), stdout);
  finish();
}

// ---- window properties ----

class Properties {
 public:
  explicit Properties(Display* d) : d_(d) {}

  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

  // Raw items of a property of the given type (format 8 or 32).
  std::optional<std::vector<unsigned long>> longs(Window w, const char* name, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, atom(name), 0, 1 << 20, False, type, &actual, &format, &count, &after, &data) !=
            Success ||
        actual == None || format != 32) {
      if (data) XFree(data);
      return std::nullopt;
    }
    std::vector<unsigned long> out(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    XFree(data);
    return out;
  }

  std::optional<std::string> bytes(Window w, Atom property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, property, 0, 1 << 20, False, type, &actual, &format, &count, &after, &data) !=
            Success ||
        actual == None || format != 8) {
      if (data) XFree(data);
      return std::nullopt;
    }
    std::string out(reinterpret_cast<char*>(data), count);
    XFree(data);
    return out;
  }

  // _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1 when of type STRING).
  std::string title(Window w) {
    if (auto name = bytes(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"))) return *name;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d_, w, XA_WM_NAME, 0, 1 << 20, False, AnyPropertyType, &actual, &format, &count, &after,
                           &data) == Success &&
        data && format == 8) {
      if (actual == XA_STRING) {
        for (unsigned long i = 0; i < count; ++i) {
          const unsigned char c = data[i];
          if (c < 0x80) out += static_cast<char>(c);
          else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
          }
        }
      } else {
        out.assign(reinterpret_cast<char*>(data), count);
      }
    }
    if (data) XFree(data);
    return out;
  }

  std::optional<std::string> window_class(Window w) {
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(d_, w, &hint)) return std::nullopt;
    std::optional<std::string> out;
    if (hint.res_class && *hint.res_class) out = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
  }

  std::string process_name(Window w) {
    auto pid = longs(w, "_NET_WM_PID", XA_CARDINAL);
    if (!pid || pid->empty()) return {};
    std::ifstream comm("/proc/" + std::to_string((*pid)[0]) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
  }

  // Layer 0: no window type, or a normal one.
  bool ordinary(Window w) {
    auto types = longs(w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    return !types || types->empty() || (*types)[0] == atom("_NET_WM_WINDOW_TYPE_NORMAL");
  }

 private:
  Display* d_;
};

struct Seen {
  Window id = 0;
  std::optional<std::string> window_class;
  std::string owner;  // class, else process name, else empty
  std::string title;
  int width = 0, height = 0;
  bool on_screen = false;
};

std::optional<Seen> look(Display* d, Properties& props, Window w) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(d, w, &attributes)) return std::nullopt;
  if (attributes.c_class == InputOnly || attributes.override_redirect) return std::nullopt;
  if (!props.ordinary(w)) return std::nullopt;
  Seen seen;
  seen.id = w;
  seen.window_class = props.window_class(w);
  seen.owner = seen.window_class ? *seen.window_class : props.process_name(w);
  seen.title = props.title(w);
  seen.width = attributes.width;
  seen.height = attributes.height;
  seen.on_screen = attributes.map_state == IsViewable;
  return seen;
}

std::string app_text(const std::optional<std::string>& label, const std::string& owner) {
  if (label) return *label;
  return owner.empty() ? "App" : owner;
}

// The window manager's list: every client, minimised ones off screen.
std::vector<std::string> client_entries(Display* d, Properties& props, const std::vector<unsigned long>& clients,
                                        bool list_all) {
  std::vector<std::string> out;
  for (unsigned long id : clients) {
    auto seen = look(d, props, id);
    if (!seen) continue;
    auto label = meeting_label(seen->window_class);
    if (label) {
      if (seen->width < 400 || seen->height < 300) continue;
    } else {
      if (!list_all || is_junk_class(seen->window_class)) continue;
      if (seen->width < 200 || seen->height < 200) continue;
    }
    if (!seen->on_screen && seen->title.empty() && (seen->width < 900 || seen->height < 600)) continue;
    out.push_back(entry(id, app_text(label, seen->owner), seen->title, seen->width, seen->height, label.has_value()));
  }
  return out;
}

// Without a window manager: the root's viewable children, front to back.
std::vector<std::string> server_entries(Display* d, Properties& props, bool list_all) {
  std::vector<std::string> out;
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) return out;
  std::vector<Window> order(children, children + count);
  if (children) XFree(children);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    auto seen = look(d, props, *it);
    if (!seen || !seen->on_screen) continue;
    auto label = meeting_label(seen->window_class);
    const bool junk = seen->owner == kOwnClass;
    if (label) {
      if (list_all && junk) continue;
      if (seen->width < 400 || seen->height < 300) continue;
    } else {
      if (!list_all || junk) continue;
      if (seen->width < 200 || seen->height < 200) continue;
    }
    out.push_back(entry(*it, app_text(label, seen->owner), seen->title, seen->width, seen->height, label.has_value()));
  }
  return out;
}

[[noreturn]] void list_mode(bool list_all) {
  // A server that does not answer still gets an answer: the empty list.
  std::thread([] {
    std::this_thread::sleep_for(4s);
    emit({});
  }).detach();
  auto connection = xshot::Connection::open();
  if (!connection) emit({});
  Display* d = connection->display();
  Properties props(d);
  if (auto clients = props.longs(DefaultRootWindow(d), "_NET_CLIENT_LIST", XA_WINDOW))
    emit(client_entries(d, props, *clients, list_all));
  emit(server_entries(d, props, list_all));
}

// ---- pictures ----

constexpr int kJpegQuality = 85;

xshot::Connection connect_or_fail() {
  auto connection = xshot::Connection::open();
  if (!connection) fail("shareable content: " + connection.error());
  return std::move(*connection);
}

[[noreturn]] void capture_mode(std::uint32_t id, const std::string& dest) {
  std::thread([] {
    std::this_thread::sleep_for(8s);
    fail("timeout");
  }).detach();
  auto connection = connect_or_fail();
  if (!connection.state_of(id)) fail("window " + std::to_string(id) + " not found");
  auto pixels = connection.grab_window(id);
  if (!pixels) fail(pixels.error());
  if (auto written = xshot::write_jpeg(dest, *pixels, kJpegQuality); !written) fail("write: " + written.error());
  std::lock_guard<std::mutex> held(output_mutex);
  finish();
}

// The newest frame of the watched window, shared by the grabbing main thread
// and the command thread.
struct FrameStore {
  std::mutex lock;
  std::condition_variable changed;
  std::shared_ptr<const xshot::Pixels> latest;
  bool stopped = false;
};

std::optional<std::string> snapshot(FrameStore& store, const std::string& path) {
  std::shared_ptr<const xshot::Pixels> frame;
  {
    std::unique_lock<std::mutex> held(store.lock);
    store.changed.wait_for(held, 2s, [&] { return store.stopped || store.latest; });
    if (store.stopped) return "stopped";
    if (!store.latest) return "no frame";
    frame = store.latest;
  }
  if (auto written = xshot::write_jpeg(path, *frame, kJpegQuality); !written)
    return written.error() == "jpeg encode failed" ? "jpeg encode failed" : "write failed";
  return std::nullopt;
}

void reply(const std::string& line) {
  std::lock_guard<std::mutex> held(output_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void command_loop(FrameStore& store) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "quit") break;
    if (line.starts_with("shoot ")) {
      auto why = snapshot(store, line.substr(6));
      reply(why ? "err " + *why + "\n" : "ok\n");
    }
  }
  std::lock_guard<std::mutex> held(output_mutex);
  finish();
}

[[noreturn]] void watch_mode(std::uint32_t id) {
  std::atomic<bool> started{false};
  std::thread([&started] {
    std::this_thread::sleep_for(8s);
    if (!started.load()) fail("timeout");
  }).detach();
  auto connection = connect_or_fail();
  auto where = connection.state_of(id);
  if (!where) fail("window " + std::to_string(id) + " not found");
  if (!where->viewable) fail("start: window " + std::to_string(id) + " is not on screen");

  static FrameStore store;
  started.store(true);
  reply("READY\n");
  std::thread(command_loop, std::ref(store)).detach();
  // At most two frames a second; only the newest is kept.
  for (;;) {
    const auto next = std::chrono::steady_clock::now() + 500ms;
    auto state = connection.state_of(id);
    if (!state) {
      std::lock_guard<std::mutex> held(store.lock);
      store.stopped = true;
      store.changed.notify_all();
      break;
    }
    if (state->viewable) {
      if (auto pixels = connection.grab_window(id)) {
        std::lock_guard<std::mutex> held(store.lock);
        store.latest = std::make_shared<const xshot::Pixels>(std::move(*pixels));
        store.changed.notify_all();
      }
    }
    std::this_thread::sleep_until(next);
  }
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  // A helper never outlives the app that started it.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::vector<std::string> args(argv, argv + argc);
  bool list_all = false;
  for (const auto& a : args)
    if (a == "--all") list_all = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--watch") continue;
    auto id = i + 1 < args.size() ? xshot::parse_window_id(args[i + 1], true) : std::nullopt;
    if (!id) fail("usage: sonvel-window --watch <windowid>");
    watch_mode(*id);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--capture") continue;
    auto id = i + 2 < args.size() ? xshot::parse_window_id(args[i + 1], true) : std::nullopt;
    if (!id) fail("usage: sonvel-window --capture <windowid> <dest>");
    capture_mode(*id, args[i + 2]);
  }
  list_mode(list_all);
}
