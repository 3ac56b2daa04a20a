// Dictation's two settings and its one registered shortcut. `db` and
// `registered_shortcut` are never held together: db is released before the
// registration is touched.
#include <thread>

#include "audio/dictation/dictation.hpp"
#include "core/text.hpp"
#include "storage/settings.hpp"

namespace dictation {
namespace {

constexpr std::string_view kStatePoisoned = "state poisoned";

// The handler holds a weak pointer, so a registered shortcut doesn't keep the state alive and a
// press after its end does nothing. `on_press` is looked up at the press, not at registration.
void press_handler(DictationState& state, const shortcuts::Accelerator& accel, shortcuts::GlobalShortcuts::Handler& out) {
  auto weak = state.weak_from_this();
  out = [weak, accel] {
    if (auto alive = weak.lock(); alive && alive->services.on_press) alive->services.on_press(accel);
  };
}

}  // namespace

// Without a database, or when its lock fails, the defaults of DictationSettings are returned
// rather than an error.
DictationSettings read_settings(DictationState& state) {
  DictationSettings settings;
  if (!state.services.db) return settings;
  auto db = state.services.db->lock();
  if (!db) return settings;
  // Exactly "true" counts as on; a missing value or one like "1" is off.
  settings.enabled = store::get_setting(**db, kEnabledKey) == std::optional<std::string>("true");
  auto shortcut = store::get_setting(**db, kShortcutKey);
  if (shortcut && !core::text::is_blank(*shortcut)) settings.shortcut = *shortcut;
  return settings;
}

void init_from_settings(DictationState& state) {
  auto settings = read_settings(state);
  if (!settings.enabled) return;
  // A failure is logged and nothing more: the stored setting stays on, and registration is tried
  // again at the next init or settings change.
  if (auto registered = register_shortcut(state, settings.shortcut); !registered)
    state.services.log("dictation: could not register hotkey " + shortcuts::quoted(settings.shortcut) + ": " +
                       registered.error());
}

// The setting is stored first, so when registration fails the caller gets the error while
// "enabled" remains saved.
Status set_enabled(DictationState& state, bool enabled) {
  {
    if (!state.services.db) return core::fail(std::string(kStatePoisoned));
    auto db = state.services.db->lock();
    if (!db) return core::fail(std::string(kStatePoisoned));
    TRY_VOID(store::set_setting(**db, kEnabledKey, enabled ? "true" : "false"));
  }
  // read_settings locks the database again, so the block above has to have released it.
  if (enabled) return register_shortcut(state, read_settings(state).shortcut);
  unregister_current(state);
  // cancel joins the take's threads for up to 6 s and waits on the main
  // thread, where this command may be running: it goes on a thread of its own.
  std::thread([alive = state.shared_from_this()] { cancel(*alive); }).detach();
  return {};
}

// Parsing comes first, so text that isn't a valid shortcut is never stored. While dictation is off
// the shortcut is just saved; set_enabled registers it later.
Status set_shortcut(DictationState& state, const std::string& shortcut) {
  if (auto parsed = shortcuts::parse(shortcut); !parsed)
    return core::fail(shortcuts::invalid_shortcut(shortcut, parsed.error()));
  bool enabled = false;
  {
    if (!state.services.db) return core::fail(std::string(kStatePoisoned));
    auto db = state.services.db->lock();
    if (!db) return core::fail(std::string(kStatePoisoned));
    TRY_VOID(store::set_setting(**db, kShortcutKey, shortcut));
    enabled = store::get_setting(**db, kEnabledKey) == std::optional<std::string>("true");
  }
  if (!enabled) return {};
  return register_shortcut(state, shortcut);
}

// The old shortcut is dropped after the new one parses, so a bad string leaves it working. If
// `add` fails, however, neither is registered.
Status register_shortcut(DictationState& state, const std::string& shortcut) {
  auto parsed = shortcuts::parse(shortcut);
  if (!parsed) return core::fail(shortcuts::invalid_shortcut(shortcut, parsed.error()));
  unregister_current(state);
  if (!state.services.shortcuts) return core::fail(std::string(shortcuts::kNoDisplay));
  shortcuts::GlobalShortcuts::Handler handler;
  press_handler(state, *parsed, handler);
  TRY_VOID(state.services.shortcuts->add(*parsed, std::move(handler)));
  // Written after `add` succeeded, so the slot names a shortcut that really was registered and
  // unregister_current has something valid to remove.
  if (auto slot = state.registered_shortcut.lock()) **slot = shortcut;
  return {};
}

// The name is taken out under the lock and removed after it, so of two calls at once just one
// removes it. The slot keeps text, hence the second parse.
void unregister_current(DictationState& state) {
  std::optional<std::string> taken;
  {
    auto slot = state.registered_shortcut.lock();
    if (!slot) return;
    taken = std::exchange(**slot, std::nullopt);
  }
  if (!taken || !state.services.shortcuts) return;
  if (auto parsed = shortcuts::parse(*taken)) state.services.shortcuts->remove(*parsed);
}

}  // namespace dictation
