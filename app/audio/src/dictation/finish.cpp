// Ending a take with its text: the final transcript, then the paste into
// the window that was active when the take began (clipboard, activate,
// Control+V through XTest) and, 600 ms later, the user's clipboard back.
// Every desktop call runs on the main thread through on_main_guarded.
#include "audio/dictation/dictation.hpp"
#include "core/text.hpp"

namespace dictation {
namespace {

using namespace std::chrono_literals;

// Stands in for a desktop when there is none. Most queries succeed with false or nothing, while
// pasting and the overlay commands fail. With it, finish stops at its accessibility check: the
// clipboard attempt returns false and is ignored, no overlay is shown, and the user hears only
// through the notice callbacks.
class NoDisplay final : public Desktop {
 public:
  Result<std::optional<Target>> active_window() override { return std::optional<Target>(); }
  Status activate(const Target&) override { return {}; }
  Result<bool> is_active(const Target&) override { return false; }
  bool accessibility() override { return false; }
  bool secure_input() override { return false; }
  Result<bool> modifiers_held() override { return false; }
  Status synthesize_paste() override { return core::fail("no display"); }
  Result<std::optional<std::string>> clipboard_get_text() override { return std::optional<std::string>(); }
  Result<bool> clipboard_set_text(const std::string&) override { return false; }
  Result<ClipboardSnapshot> clipboard_save() override { return ClipboardSnapshot{}; }
  Result<bool> clipboard_restore(const ClipboardSnapshot&) override { return false; }
  bool overlay_exists() override { return false; }
  Status overlay_create() override { return core::fail("no display"); }
  Status overlay_show() override { return core::fail("no display"); }
  Status overlay_hide() override { return core::fail("no display"); }
  Status overlay_focus() override { return core::fail("no display"); }
  Status overlay_center() override { return core::fail("no display"); }
  Status overlay_set_size(double, double) override { return core::fail("no display"); }
  Status overlay_set_position(double, double) override { return core::fail("no display"); }
  Result<bool> overlay_visible() override { return false; }
  Result<std::pair<double, double>> overlay_outer_position() override { return core::fail("no display"); }
  Result<std::pair<double, double>> overlay_inner_size() override { return core::fail("no display"); }
  Result<double> overlay_scale() override { return core::fail("no display"); }
  Result<std::vector<Monitor>> monitors() override { return std::vector<Monitor>{}; }
};

// The result is dropped because the callers in finish show a notice straight afterwards whether or
// not the text reached the clipboard.
void set_clipboard_best_effort(DictationState& state, const std::string& text) {
  (void)on_main_guarded<bool>(state, "clipboard_set_fallback",
                              [&](Desktop& d) { return d.clipboard_set_text(text); });
}

// Runs on a detached thread so finish need not wait out the delay. The lambda owns the state, text
// and snapshot, so none of them depends on the caller's frame. Without a snapshot, or with one
// holding no items, the dictated text stays on the clipboard.
void restore_later(std::shared_ptr<DictationState> state, std::string text, std::optional<ClipboardSnapshot> saved) {
  std::thread([state = std::move(state), text = std::move(text), saved = std::move(saved)] {
    // The target window reads the clipboard only after it handles the key press, so restoring at
    // once could make it paste the old contents.
    state->services.clock->sleep_for(600ms);
    auto current = on_main_guarded<std::optional<std::string>>(*state, "clipboard_get_restore",
                                                                [](Desktop& d) { return d.clipboard_get_text(); });
    // Only our own text is replaced: anything copied since is the user's.
    if (!current || !*current || **current != text || !saved || saved->items.empty()) return;
    (void)on_main_guarded<bool>(*state, "clipboard_restore", [&](Desktop& d) { return d.clipboard_restore(*saved); });
  }).detach();
}

}  // namespace

std::shared_ptr<Desktop> no_display_desktop() { return std::make_shared<NoDisplay>(); }

namespace detail {

// Runs work on the main thread and turns exceptions into a failed Status, so none escapes into the
// main loop. The detailed error goes to the log; the caller gets a short message naming the step.
// The lambda writes outcome by reference, so run_on_main must not return success before the lambda
// has finished.
Status guarded_call(DictationState& state, std::string_view step, const std::function<Status(Desktop&)>& work) {
  Status outcome;
  auto& desktop = *state.services.desktop;
  auto reached = state.services.run_on_main([&] {
    try {
      outcome = work(desktop);
    } catch (const std::exception& e) {
      outcome = core::fail(e.what());
    } catch (...) {
      outcome = core::fail("unknown exception");
    }
  });
  // Tested before outcome, which still holds its initial success value if the work never ran.
  if (!reached) {
    state.services.log("dictation: step=" + std::string(step) + " could not reach the main thread: " + reached.error());
    return core::fail(std::string(step) + " could not run on the main thread: " + reached.error());
  }
  if (!outcome) {
    state.services.log("dictation: step=" + std::string(step) + " threw an exception: " + outcome.error());
    return core::fail(std::string(step) + " raised an exception");
  }
  return {};
}

}  // namespace detail

// A failed call, no active window and a pid of zero or below all give nullopt, so a returned pid
// is positive.
std::optional<int64_t> frontmost_pid(DictationState& state) {
  auto active = on_main_guarded<std::optional<Target>>(state, "frontmost_pid", [](Desktop& d) { return d.active_window(); });
  if (!active || !*active || (*active)->pid <= 0) return std::nullopt;
  return (*active)->pid;
}

// If the main thread can't be reached, the fields keep the defaults of Permissions.
Permissions permissions(DictationState& state) {
  Permissions p;
  (void)state.services.run_on_main([&] {
    p.accessibility = state.services.desktop->accessibility();
    p.secure_input = state.services.desktop->secure_input();
  });
  return p;
}

void finish(DictationState& state) {
  std::optional<DictationSession> session;
  {
    auto slot = state.session.lock();
    if (!slot) return;
    // Taking the session out under the lock makes finishing a one-time act: a second call finds
    // nullopt and returns. The lock is released before the joins below, which may take long.
    session = std::exchange((*slot)->session, std::nullopt);
  }
  if (!session) return;
  if (state.services.to_overlay) state.services.to_overlay("dictation://state", "transcribing");

  // The stop flag must be set before joining, since the threads are told to end through it. The
  // result is read only after the worker has been joined.
  session->stop->store(true);
  if (session->capture_thread) join_timeout(state, std::move(*session->capture_thread));
  if (session->worker_thread && session->worker_thread->joinable()) session->worker_thread->join();
  std::string raw;
  if (auto held = session->result->lock(); held && **held) raw = ***held;
  // Copied out because the reset on the next line destroys the session, while the target is needed
  // until the window is active.
  const auto target = session->target;
  session.reset();

  const std::string text(core::text::trim(raw));
  // Silence or whitespace alone ends here, with the clipboard untouched and no notice.
  if (text.empty()) return hide_overlay(state);

  auto& clock = *state.services.clock;
  // Both start false, so an unreachable main thread takes the no-accessibility path below: the
  // text is offered on the clipboard and no key press is attempted.
  bool accessibility = false, secure = false;
  (void)state.services.run_on_main([&] {
    accessibility = state.services.desktop->accessibility();
    if (accessibility) secure = state.services.desktop->secure_input();
  });
  if (!accessibility) {
    set_clipboard_best_effort(state, text);
    return notify_and_autohide(state, std::string(kNoXTestText));
  }
  if (secure) {
    set_clipboard_best_effort(state, text);
    return notify_and_autohide(state, std::string(kKeyboardHeldText));
  }

  // The snapshot has to come before the text is set, or it would hold the dictation itself. A
  // failed snapshot doesn't stop the paste; it only means there is nothing to restore.
  auto saved = on_main_guarded<ClipboardSnapshot>(state, "clipboard_get", [](Desktop& d) { return d.clipboard_save(); });
  auto set = on_main_guarded<bool>(state, "clipboard_set", [&](Desktop& d) { return d.clipboard_set_text(text); });
  if (!set || !*set) return notify_and_autohide(state, std::string(kClipboardText));

  if (!target) {
    clock.sleep_for(120ms);
  } else {
    (void)on_main_guarded(state, "activate_target", [&](Desktop& d) { return d.activate(*target); });
    // The activation result is ignored because this loop decides. It checks every 40 ms and gives
    // up once 600 ms have passed, but checks at least once. A failed check counts as not active.
    // On giving up, the text is left on the clipboard for a manual paste.
    const auto began = clock.now();
    while (true) {
      auto active = on_main_guarded<bool>(state, "frontmost_pid", [&](Desktop& d) { return d.is_active(*target); });
      if (active && *active) break;
      if (clock.now() - began >= 600ms) return notify_and_autohide(state, std::string(kSwitchText));
      clock.sleep_for(40ms);
    }
  }
  hide_overlay(state);

  // Shift or Alt still down from the shortcut would turn Control+V into
  // another key: wait for them, at most 1 s.
  const auto held_since = clock.now();
  while (clock.now() - held_since < 1s) {
    auto held = on_main_guarded<bool>(state, "modifiers", [](Desktop& d) { return d.modifiers_held(); });
    // A failed query ends the wait as if no key were held, and after 1 s the paste goes ahead
    // regardless.
    if (!held || !*held) break;
    clock.sleep_for(20ms);
  }
  if (auto pasted = on_main_guarded(state, "synthesize_paste", [](Desktop& d) { return d.synthesize_paste(); });
      !pasted) {
    return notify_and_autohide(state, "Couldn't type the text (" + pasted.error() +
                                          ") \u2014 it's on your clipboard, press Ctrl+V to paste.");
  }
  // Reached only after a successful paste. The earlier exits that show a notice skip the restore,
  // because the user may still need the text on the clipboard.
  restore_later(state.shared_from_this(), text,
                saved ? std::optional<ClipboardSnapshot>(std::move(*saved)) : std::nullopt);
}

}  // namespace dictation
