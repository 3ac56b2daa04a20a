// Pictures of a meeting window or of the screen into image files, through
// the helpers shipped beside sonvel: a long-lived watch of one window
// (`sonvel-window --watch`), a one-shot window capture (`sonvel-window
// --capture`) and the screenshot tool `sonvel-screencapture`.
//
//   capture::StreamSlot slot;   // kept by the caller between captures
//   auto got = TRY(capture::capture_window(tools, slot, id, dest));
//   auto shot = TRY(capture::screencapture(tools, dest, Selection::whole_screen));
//
// Everything blocks the calling thread, each wait bounded (Tools). A slot is
// used by one thread at a time; its owner serialises access. Helpers are
// started from the calling thread and end with it (parent-death signal).
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/process.hpp"
#include "core/result.hpp"

namespace capture {

inline constexpr std::string_view kWindowHelper = "sonvel-window";
inline constexpr std::string_view kScreenshotTool = "sonvel-screencapture";

// Where the helpers are and how long each may take; a run past its limit is
// ended and counts as a failed run.
struct Tools {
  std::optional<std::filesystem::path> window_helper;
  std::optional<std::filesystem::path> screenshot_tool;
  std::chrono::milliseconds list_limit{5000};
  std::chrono::milliseconds ready_wait{8000};
  std::chrono::milliseconds shot_wait{5000};
  std::chrono::milliseconds one_shot_limit{10000};
  std::chrono::milliseconds pick_limit{std::chrono::minutes(10)};
  std::chrono::milliseconds term_grace{1500};
};

// Both helpers looked up beside the executable (core::process::find_helper).
Tools default_tools();

// One running `sonvel-window --watch <id>`; dropping it ends the helper
// (SIGTERM, then SIGKILL after the grace).
class WindowStream {
 public:
  // None when the helper is missing, does not start, or does not say
  // "READY" within the wait.
  static std::optional<WindowStream> start(const Tools& tools, std::uint32_t window_id);

  WindowStream(WindowStream&& other) noexcept;
  WindowStream& operator=(WindowStream&&) noexcept;
  ~WindowStream();

  // True when the helper answered "ok" and the file exists. A helper silent
  // past the shot wait is ended; the stream is then dead (every later shot
  // is false).
  bool shoot(const std::filesystem::path& dest);
  std::uint32_t window_id() const { return window_id_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

 private:
  WindowStream(core::process::Child child, std::uint32_t id, std::chrono::milliseconds shot_wait,
               std::chrono::milliseconds grace);
  void end();

  std::optional<core::process::Child> child_;
  std::uint32_t window_id_ = 0;
  std::chrono::milliseconds shot_wait_{};
  std::chrono::milliseconds grace_{};
};

using StreamSlot = std::optional<WindowStream>;

// The watch in the slot when it watches this window; else a one-shot
// capture; only when that gives no file, a new watch, kept in the slot.
// Errors: folder creation and a screenshot tool that cannot be run.
[[nodiscard]] Result<bool> capture_window(const Tools& tools, StreamSlot& slot, std::uint32_t window_id,
                                          const std::filesystem::path& dest);
[[nodiscard]] Result<bool> screencapture_window(const Tools& tools, std::uint32_t window_id,
                                                const std::filesystem::path& dest);

enum class Selection { whole_screen, user_picks };
// False when no file was written (the user pressed Escape, no display).
[[nodiscard]] Result<bool> screencapture(const Tools& tools, const std::filesystem::path& dest, Selection selection);

}  // namespace capture
