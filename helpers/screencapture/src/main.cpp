// sonvel-screencapture: a screenshot of the whole screen, of one window
// (-l<id>) or of an area the user drags or a window the user clicks (-i;
// Escape cancels and writes nothing), as PNG or JPEG (-t jpg). Arguments:
// [-x] [-i] [-o] [-t png|jpg] [-l<windowid>] <file>; -x and -o are accepted
// and change nothing (no sound, no window shadow on X11 anyway).
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "xshot/xshot.hpp"

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#undef Status

namespace {

constexpr std::string_view kUsage = "usage: sonvel-screencapture [-x] [-i] [-o] [-t png|jpg] [-l<windowid>] <file>";

[[noreturn]] void fail(std::string_view message) {
  std::string line = "sonvel-screencapture: " + core::text::lossy_utf8(message) + "\n";
  (void)!::write(2, line.data(), line.size());
  std::_Exit(1);
}

struct Options {
  bool interactive = false;
  bool jpeg = false;
  std::optional<std::uint32_t> window;
  std::string dest;
};

Options parse(const std::vector<std::string>& args) {
  Options options;
  bool have_dest = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-x" || a == "-o") continue;
    if (a == "-i") options.interactive = true;
    else if (a == "-t") {
      if (i + 1 >= args.size() || (args[i + 1] != "jpg" && args[i + 1] != "png")) fail(kUsage);
      options.jpeg = args[++i] == "jpg";
    } else if (a.starts_with("-l")) {
      options.window = xshot::parse_window_id(std::string_view(a).substr(2), false);
      if (!options.window) fail(kUsage);
    } else if (a.starts_with("-") || have_dest) {
      fail(kUsage);
    } else {
      options.dest = a;
      have_dest = true;
    }
  }
  if (!have_dest || options.dest.empty()) fail(kUsage);
  return options;
}

// What the user picked: an area of the screen or a window.
struct Pick {
  std::optional<Window> window;
  int x = 0, y = 0, width = 0, height = 0;
};

// Drag a rectangle, or click a window; Escape (or losing the grab) cancels.
std::optional<Pick> pick(xshot::Connection& connection) {
  Display* d = connection.display();
  const Window root = connection.root();
  Cursor cross = XCreateFontCursor(d, XC_crosshair);
  const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  // Another client may hold the pointer or keyboard for a moment (an open
  // menu, a drag): keep trying for a second before giving up.
  auto take = [](auto grab) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (grab() == GrabSuccess) return true;
      usleep(10'000);
    }
    return false;
  };
  if (!take([&] { return XGrabPointer(d, root, False, mask, GrabModeAsync, GrabModeAsync, None, cross, CurrentTime); }))
    fail("cannot take the pointer");
  if (!take([&] { return XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime); }))
    fail("cannot take the keyboard");
  XGCValues values{};
  values.function = GXxor;
  values.foreground = WhitePixel(d, DefaultScreen(d)) ^ BlackPixel(d, DefaultScreen(d));
  values.subwindow_mode = IncludeInferiors;
  GC band = XCreateGC(d, root, GCFunction | GCForeground | GCSubwindowMode, &values);
  auto draw = [&](int x0, int y0, int x1, int y1) {
    XDrawRectangle(d, root, band, std::min(x0, x1), std::min(y0, y1), static_cast<unsigned>(std::abs(x1 - x0)),
                   static_cast<unsigned>(std::abs(y1 - y0)));
  };
  bool pressed = false;
  int sx = 0, sy = 0, lx = 0, ly = 0;
  std::optional<Pick> result;
  for (bool done = false; !done;) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == KeyPress) {
      if (XLookupKeysym(&event.xkey, 0) == XK_Escape) done = true;
    } else if (event.type == ButtonPress && event.xbutton.button == Button1) {
      pressed = true;
      sx = lx = event.xbutton.x_root;
      sy = ly = event.xbutton.y_root;
      draw(sx, sy, lx, ly);
    } else if (event.type == MotionNotify && pressed) {
      draw(sx, sy, lx, ly);
      lx = event.xmotion.x_root;
      ly = event.xmotion.y_root;
      draw(sx, sy, lx, ly);
    } else if (event.type == ButtonRelease && pressed && event.xbutton.button == Button1) {
      draw(sx, sy, lx, ly);
      const int ex = event.xbutton.x_root, ey = event.xbutton.y_root;
      Pick picked;
      if (std::abs(ex - sx) < 4 && std::abs(ey - sy) < 4) {
        // A click: the top-level window under the pointer, else the screen.
        if (event.xbutton.subwindow != None) picked.window = event.xbutton.subwindow;
        else picked.width = -1;
      } else {
        picked.x = std::min(sx, ex);
        picked.y = std::min(sy, ey);
        picked.width = std::abs(ex - sx);
        picked.height = std::abs(ey - sy);
      }
      result = picked;
      done = true;
    }
  }
  XFreeGC(d, band);
  XUngrabKeyboard(d, CurrentTime);
  XUngrabPointer(d, CurrentTime);
  XFreeCursor(d, cross);
  XSync(d, False);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // A helper never outlives the app that started it.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  const Options options = parse(std::vector<std::string>(argv, argv + argc));
  auto connection = xshot::Connection::open();
  if (!connection) fail(connection.error());
  Display* d = connection->display();
  const int screen_w = DisplayWidth(d, DefaultScreen(d)), screen_h = DisplayHeight(d, DefaultScreen(d));

  Result<xshot::Pixels> pixels = core::fail("nothing captured");
  if (options.interactive) {
    auto picked = pick(*connection);
    if (!picked) return 1;  // cancelled: nothing written
    if (picked->window) pixels = connection->grab_window(*picked->window);
    else if (picked->width < 0) pixels = connection->grab_area(0, 0, screen_w, screen_h);
    else pixels = connection->grab_area(picked->x, picked->y, std::max(1, picked->width), std::max(1, picked->height));
  } else if (options.window) {
    pixels = connection->grab_window(*options.window);
  } else {
    pixels = connection->grab_area(0, 0, screen_w, screen_h);
  }
  if (!pixels) fail(pixels.error());
  auto written = options.jpeg ? xshot::write_jpeg(options.dest, *pixels, 85) : xshot::write_png(options.dest, *pixels);
  if (!written) fail("write: " + written.error());
  return 0;
}
