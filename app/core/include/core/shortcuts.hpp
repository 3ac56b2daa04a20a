// System-wide keyboard shortcuts: the accelerator texts the settings store
// ("CmdOrCtrl+Shift+D": modifiers first, then exactly one main key) and the
// registry that makes one live on the desktop.
//
//   auto accel = TRY(shortcuts::parse("CmdOrCtrl+Shift+D"));
//   TRY_VOID(registry.add(accel, [] { /* main thread, once per press */ }));
//   registry.remove(accel);
//
// Parsing needs no display. The registry is a managed state: the desktop
// window installs the X11 one (app/shell/desktop); without a display every
// add fails with kNoDisplay. add/remove may be called from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace shortcuts {

// Bit values of the X11 modifier masks, so the desktop layer uses them as is.
enum Modifier : unsigned {
  kShift = 1u << 0,
  kControl = 1u << 2,
  kAlt = 1u << 3,
};

struct Accelerator {
  unsigned modifiers = 0;  // Modifier bits
  std::uint32_t keysym = 0;  // X11 keysym of the main key
  std::string key;           // the main key's name as we print it ("D", "F5", "Space")
  bool operator==(const Accelerator&) const = default;
  // "Control+Shift+D"
  std::string text() const;
};

// Modifiers "CmdOrCtrl", "CommandOrControl", "Control", "Ctrl", "Alt", "Shift"
// (any case), then one key: a letter, a digit, F1-F24 or a named key. White
// space around each piece is ignored. Errors are the reason only ("no main
// key", "unknown key \"Foo\"", ...); callers add their own prefix.
[[nodiscard]] Result<Accelerator> parse(std::string_view text);

// The text in double quotes with \" \\ and control characters escaped.
std::string quoted(std::string_view text);

// `invalid shortcut "<text>": <reason>`
std::string invalid_shortcut(std::string_view text, std::string_view reason);

inline constexpr std::string_view kNoDisplay =
    "global shortcuts need an X11 display (none here: running without a window)";

class GlobalShortcuts {
 public:
  // Runs on the main thread, once per press (holding the keys does not repeat).
  using Handler = std::function<void()>;
  virtual ~GlobalShortcuts() = default;
  // Grabs the combination for this process. Refused when another client
  // holds it; nothing stays grabbed then. Adding a combination again replaces
  // its handler.
  [[nodiscard]] virtual Status add(const Accelerator& accelerator, Handler on_press) = 0;
  // Nothing when it is not registered.
  virtual void remove(const Accelerator& accelerator) = 0;
};

// The registry without a display.
std::shared_ptr<GlobalShortcuts> no_display_shortcuts();

}  // namespace shortcuts
