// Dictation anywhere: a global shortcut (or the overlay's buttons) starts a
// take; the microphone is recorded and transcribed live into the overlay
// window "dictation"; the next press pastes the text into the window that
// was active when the take began, and puts the user's clipboard back.
//
//   auto state = std::make_shared<dictation::DictationState>(services);
//   dictation::init_from_settings(*state);       // setup, once
//   dictation::toggle(*state);                   // a thread of its own
//
// A take moves Idle -> Starting (toggle) -> Running (session stored) ->
// Finishing (finish: the session is taken out) -> Idle; cancel ends Starting
// or Running without pasting. Only one take starts at a time: a toggle while
// another is Starting does nothing, a cancel then ends the new take before
// it is stored.
//
// Threads: toggle, finish, cancel and set_enabled block (joins, the main
// thread); call them from a thread of their own, never the main thread. The
// Desktop runs on the main thread only, reached through Services::run_on_main.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio.hpp"
#include "audio/models/downloads.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/shortcuts.hpp"
#include "storage/database.hpp"

namespace dictation {

inline constexpr std::string_view kDefaultShortcut = "CmdOrCtrl+Shift+D";
inline constexpr std::string_view kOverlayLabel = "dictation";
inline constexpr std::string_view kEnabledKey = "dictation.enabled";
inline constexpr std::string_view kShortcutKey = "dictation.shortcut";
inline constexpr std::string_view kOverlayRectKey = "dictation.overlay.rect";

inline constexpr std::string_view kRecordingText =
    "A meeting recording is in progress \u2014 dictation is paused until it ends.";
inline constexpr std::string_view kNoXTestText =
    "Sonvel can't type into other apps on this desktop (it needs X11 with XTest). Your dictation is on the "
    "clipboard \u2014 press Ctrl+V to paste.";
inline constexpr std::string_view kKeyboardHeldText =
    "Another window holds the keyboard (a password prompt?) \u2014 typing is blocked here. Your dictation is on "
    "the clipboard \u2014 press Ctrl+V to paste.";
inline constexpr std::string_view kClipboardText = "Couldn't reach the clipboard to insert the dictation.";
inline constexpr std::string_view kSwitchText =
    "Couldn't switch to the app to type \u2014 your dictation is on the clipboard, press Ctrl+V to paste.";

// Where every sleep and wait of dictation goes; tests run it faster.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::nanoseconds span) = 0;
  // The real time that `span` of this clock lasts.
  virtual std::chrono::nanoseconds real(std::chrono::nanoseconds span) = 0;
};
std::shared_ptr<Clock> system_clock();

// A loaded speech model and its one decoding state, reused by every take.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Segment texts of 16 kHz mono samples; a failed decode gives none.
  virtual std::vector<std::string> decode(std::span<const float> samples_16k) = 0;
};
using LoadDecoder = std::function<Result<std::unique_ptr<Decoder>>()>;

// Whisper on "ggml-base.en.bin" (fetched when missing, no progress shown).
// Errors: the download's text; "failed to load whisper model: <detail>".
[[nodiscard]] Result<std::unique_ptr<Decoder>> build_whisper_state(const models::ModelHost& host);

// Transcript of all samples (mono at `rate`): resampled to 16 kHz, gated
// (silence gives ""), quiet input raised towards half scale, decoded, and
// the kept segment texts joined with one space.
std::string transcribe_reusing(Decoder& decoder, std::span<const float> samples, uint32_t rate);

// The window that was active when a take began.
struct Target {
  uint64_t window = 0;
  int64_t pid = -1;  // -1: the window names no process
};

// What the clipboard offered, every target with its bytes.
struct ClipboardSnapshot {
  struct Item {
    std::string target;  // "UTF8_STRING", "image/png", ...
    std::string type;    // the type the owner answered with
    int format = 8;
    std::string bytes;
  };
  std::vector<Item> items;
};

struct Monitor {
  double x = 0, y = 0, width = 0, height = 0;  // physical pixels
  double scale = 1;
};

// A window frame in logical points: the saved overlay frame.
struct Frame {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Frame&) const = default;
};

// Everything dictation does to the desktop; main thread only. An error is a
// failure the platform raised (a trapped X error), which dictation reports
// as "<step> raised an exception".
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual Result<std::optional<Target>> active_window() = 0;
  virtual Status activate(const Target& target) = 0;
  virtual Result<bool> is_active(const Target& target) = 0;
  // Synthetic typing is possible (X11 with XTest).
  virtual bool accessibility() = 0;
  // Another client holds the keyboard grabbed (a password prompt).
  virtual bool secure_input() = 0;
  // Shift, Alt or another modifier but Control is down.
  virtual Result<bool> modifiers_held() = 0;
  virtual Status synthesize_paste() = 0;
  virtual Result<std::optional<std::string>> clipboard_get_text() = 0;
  virtual Result<bool> clipboard_set_text(const std::string& text) = 0;
  virtual Result<ClipboardSnapshot> clipboard_save() = 0;
  virtual Result<bool> clipboard_restore(const ClipboardSnapshot& saved) = 0;

  // The overlay window "dictation".
  virtual bool overlay_exists() = 0;
  virtual Status overlay_create() = 0;  // hidden; placed and shown by the caller
  virtual Status overlay_show() = 0;
  virtual Status overlay_hide() = 0;
  virtual Status overlay_focus() = 0;
  virtual Status overlay_center() = 0;
  virtual Status overlay_set_size(double width, double height) = 0;  // logical
  virtual Status overlay_set_position(double x, double y) = 0;       // logical
  virtual Result<bool> overlay_visible() = 0;
  virtual Result<std::pair<double, double>> overlay_outer_position() = 0;  // physical
  virtual Result<std::pair<double, double>> overlay_inner_size() = 0;      // physical
  virtual Result<double> overlay_scale() = 0;
  virtual Result<std::vector<Monitor>> monitors() = 0;
};

// No display (browser host, sonvel-ipc): no window, no clipboard, no typing.
std::shared_ptr<Desktop> no_display_desktop();

struct Services {
  std::function<void(std::string_view event, const Json& payload)> to_overlay;
  std::function<void(std::string_view event, const Json& payload)> broadcast;
  // Runs work on the main thread and waits; error: it could not get there.
  std::function<Status(const std::function<void()>&)> run_on_main;
  std::shared_ptr<core::Guarded<store::Database>> db;
  std::shared_ptr<std::atomic<bool>> recording_active;
  std::function<std::shared_ptr<audio::InputHost>()> input_host;
  LoadDecoder load_decoder;
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<shortcuts::GlobalShortcuts> shortcuts;
  // What a press of the registered shortcut does (main thread; must not wait).
  std::function<void(const shortcuts::Accelerator&)> on_press;
  std::shared_ptr<Clock> clock;
  // One line on standard error.
  std::function<void(const std::string& line)> log;
};

// One running take (present in the slot while Running).
struct DictationSession {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<core::Guarded<std::optional<std::string>>> result;
  std::optional<std::thread> capture_thread;
  std::optional<std::thread> worker_thread;
  int64_t target_pid = -1;
  std::optional<Target> target;
};

struct SessionSlot {
  std::optional<DictationSession> session;
  bool starting = false;
  bool cancel_while_starting = false;
};

struct WhisperCache {
  std::mutex mutex;  // held by a take's worker for its whole life
  std::unique_ptr<Decoder> decoder;
};

class DictationState : public std::enable_shared_from_this<DictationState> {
 public:
  explicit DictationState(Services services);
  ~DictationState();

  Services services;
  core::Guarded<SessionSlot> session;
  core::Guarded<std::optional<std::string>> registered_shortcut;
  std::shared_ptr<WhisperCache> whisper_cache = std::make_shared<WhisperCache>();
  // Bumped by every take start and notice: a notice's timer hides the
  // overlay only when nothing newer began.
  std::atomic<uint64_t> overlay_epoch{0};
};

// --- settings and the shortcut ---------------------------------------------

struct DictationSettings {
  bool enabled = false;
  std::string shortcut{kDefaultShortcut};
};
DictationSettings read_settings(DictationState& state);
void init_from_settings(DictationState& state);
[[nodiscard]] Status set_enabled(DictationState& state, bool enabled);
[[nodiscard]] Status set_shortcut(DictationState& state, const std::string& shortcut);
[[nodiscard]] Status register_shortcut(DictationState& state, const std::string& shortcut);
void unregister_current(DictationState& state);

// --- a take ---------------------------------------------------------------

void toggle(DictationState& state);
void finish(DictationState& state);
void cancel(DictationState& state);
// Frees the cached model unless a worker holds it (gives up after ~200 ms).
void shutdown(DictationState& state);
// Waits at most 3 s (of the state's clock) for the thread to end.
void join_timeout(DictationState& state, std::thread thread);

// --- the overlay ------------------------------------------------------------

// "x,y,w,h" with each number rounded to a whole (halves to even).
std::string format_frame(const Frame& frame);
// None unless four numbers, x, y, w finite, w > 0, h finite and > 0.
std::optional<Frame> parse_frame(std::string_view text);
// Main thread: sizes and moves (or centres) the window onto a screen.
void place_overlay(Desktop& desktop, const std::optional<Frame>& frame);
void hide_overlay(DictationState& state);
void notify_and_autohide(DictationState& state, const std::string& text);

// Runs `work` on the main thread; a failure it raises (or a C++ exception)
// becomes "<step> raised an exception" with a "dictation: step=" line.
namespace detail {
// Runs `work` guarded; the error text when it failed.
Status guarded_call(DictationState& state, std::string_view step, const std::function<Status(Desktop&)>& work);
}  // namespace detail

template <class T>
Result<T> on_main_guarded(DictationState& state, std::string_view step,
                          const std::function<Result<T>(Desktop&)>& work) {
  std::optional<T> value;
  TRY_VOID(detail::guarded_call(state, step, [&](Desktop& desktop) -> Status {
    value.emplace(TRY(work(desktop)));
    return {};
  }));
  return std::move(*value);
}
inline Status on_main_guarded(DictationState& state, std::string_view step,
                              const std::function<Status(Desktop&)>& work) {
  return detail::guarded_call(state, step, work);
}

// The active window's process, through the main thread; none on any error.
std::optional<int64_t> frontmost_pid(DictationState& state);

// --- status -----------------------------------------------------------------

struct Permissions {
  bool accessibility = false;
  bool secure_input = false;
};
Permissions permissions(DictationState& state);

}  // namespace dictation
