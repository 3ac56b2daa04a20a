// Pictures of X11 windows and screen areas for the capture helpers: an owned
// display connection whose protocol errors are recorded instead of ending
// the program, pixels read in strips (a full-screen grab never holds the
// server's image and ours at once) and whole-file JPEG and PNG writers.
//
//   auto display = TRY(xshot::Connection::open());
//   auto pixels = TRY(display.grab_window(id));
//   TRY_VOID(xshot::write_jpeg(dest, pixels, 85));
//
// One connection per thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

// Xlib's own names without its header: it defines macros (Status, None,
// Bool) that clash with ours, so a source includes it after this one and
// drops "Status" again.
struct _XDisplay;
using XWindowId = unsigned long;

namespace xshot {

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows without padding
};

struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0, y = 0;  // on the root window
  bool viewable = false;
};

class Connection {
 public:
  // Error: "cannot open display \"<name>\"" (or "no display named" when
  // DISPLAY is unset).
  [[nodiscard]] static Result<Connection> open();

  _XDisplay* display() const { return display_.get(); }
  XWindowId root() const;

  // None when the window does not exist (any more).
  std::optional<WindowState> state_of(XWindowId window);
  // The window's own pixels at its size, through XComposite when the server
  // has it, else read from the screen. Error texts name the reason.
  [[nodiscard]] Result<Pixels> grab_window(XWindowId window);
  // An area of the root window, clipped to the screen.
  [[nodiscard]] Result<Pixels> grab_area(int x, int y, int width, int height);

 private:
  struct Closer {
    void operator()(_XDisplay* d) const;
  };
  explicit Connection(_XDisplay* d) : display_(d) {}

  std::unique_ptr<_XDisplay, Closer> display_;
};

// The text of the last X protocol error seen by this process (and clears it);
// empty when none came.
std::string take_error();

// A window id argument: decimal digits (with a leading plus when
// `plus_allowed`), no spaces, at most 32 bits.
std::optional<std::uint32_t> parse_window_id(std::string_view text, bool plus_allowed);

[[nodiscard]] Status write_jpeg(const std::filesystem::path& path, const Pixels& pixels, int quality);
[[nodiscard]] Status write_png(const std::filesystem::path& path, const Pixels& pixels);

}  // namespace xshot
