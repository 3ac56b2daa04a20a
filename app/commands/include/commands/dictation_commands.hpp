// The dictation command group and dictation's place in the app: setup
// builds DictationState from the application handle (events to the overlay
// and to every window, the main thread, AppState's database and recording
// flag, the whisper model in the models folder) with the desktop and the
// shortcut registry the host provides, then applies the stored settings.
//
// The thread commands (trigger, finish, cancel) answer null at once; their
// outcome reaches the pages only as "dictation://" events.
#pragma once
#include <functional>
#include <memory>

#include "audio/dictation/dictation.hpp"
#include "commands/app_context.hpp"
#include "commands/registry.hpp"
#include "core/shortcuts.hpp"

namespace commands {

struct DictationHooks {
  // Empty: no display (no overlay window, no clipboard, no typing).
  std::shared_ptr<dictation::Desktop> desktop;
  // Empty: the managed shortcuts::GlobalShortcuts, else none can be registered.
  std::shared_ptr<shortcuts::GlobalShortcuts> shortcuts;
  // What a press of the dictation shortcut does. Empty: dictation::toggle
  // on a thread of its own.
  std::function<void(const shortcuts::Accelerator&)> on_press;
};

// Registers DictationState (after AppState) and applies the settings.
void setup_dictation(AppContext& app, DictationHooks hooks = {});

// Ends a running take without pasting (the recording start calls it before
// it opens the microphone). Waits for the take's threads, at most ~6 s.
void cancel_dictation_take(AppContext& app);

// Frees the cached speech model at exit (twice is harmless).
void shutdown_dictation(AppContext& app);

// Starts `work` on a detached thread of its own with the state.
void run_detached(AppContext& app, void (*work)(dictation::DictationState&));

void register_dictation_commands(CommandTable& table);

}  // namespace commands
