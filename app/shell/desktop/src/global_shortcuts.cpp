// X11 key grabs for the global shortcuts: each grab is made in a GDK error
// trap and checked with XSync, so a combination another client holds is
// refused as a whole (no variant stays grabbed), and an X error never
// reaches GTK's default handler, which would abort.
#include "desktop/global_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib defines Status as a macro; ours is core::Status.
#undef Status

#include <array>
#include <vector>

#include "host/main_thread.hpp"

namespace desktop {
namespace {

constexpr unsigned kKnownModifiers = ShiftMask | ControlMask | Mod1Mask;

Display* x_display() {
  auto* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

// The modifier bit Num Lock sets on this keyboard (0 when it has none).
unsigned num_lock_mask(Display* dpy) {
  unsigned mask = 0;
  KeyCode num_lock = XKeysymToKeycode(dpy, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return 0;
  for (int m = 0; m < 8 && num_lock; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[m * map->max_keypermod + k] == num_lock) mask = 1u << m;
  XFreeModifiermap(map);
  return mask;
}

class X11Shortcuts final : public shortcuts::GlobalShortcuts, public std::enable_shared_from_this<X11Shortcuts> {
 public:
  ~X11Shortcuts() override {
    if (filtering_) gdk_window_remove_filter(gdk_get_default_root_window(), &X11Shortcuts::filter, this);
  }

  Status add(const shortcuts::Accelerator& accel, Handler on_press) override {
    auto self = shared_from_this();
    return host::run_on_main([&] { return self->add_on_main(accel, std::move(on_press)); });
  }

  void remove(const shortcuts::Accelerator& accel) override {
    auto self = shared_from_this();
    host::run_on_main([&] { self->remove_on_main(accel); });
  }

 private:
  struct Entry {
    shortcuts::Accelerator accel;
    KeyCode code = 0;
    Handler handler;
    bool down = false;
  };

  std::array<unsigned, 4> lock_variants(Display* dpy) const {
    const unsigned num = num_lock_mask(dpy);
    return {0u, static_cast<unsigned>(LockMask), num, LockMask | num};
  }

  // Grabs (or ungrabs) every lock variant; true when the server took all.
  bool grab(Display* dpy, KeyCode code, unsigned mods, bool on) {
    auto* display = gdk_x11_lookup_xdisplay(dpy);
    Window root = DefaultRootWindow(dpy);
    gdk_x11_display_error_trap_push(display);
    for (unsigned extra : lock_variants(dpy)) {
      if (on) XGrabKey(dpy, code, mods | extra, root, False, GrabModeAsync, GrabModeAsync);
      else XUngrabKey(dpy, code, mods | extra, root);
    }
    XSync(dpy, False);
    return gdk_x11_display_error_trap_pop(display) == 0;
  }

  Status add_on_main(const shortcuts::Accelerator& accel, Handler on_press) {
    Display* dpy = x_display();
    if (!dpy) return core::fail(std::string(shortcuts::kNoDisplay));
    for (auto& e : entries_) {
      if (e.accel == accel) {
        e.handler = std::move(on_press);
        return {};
      }
    }
    KeyCode code = XKeysymToKeycode(dpy, accel.keysym);
    if (!code) return core::fail("no key for " + accel.key + " on this keyboard");
    if (!grab(dpy, code, accel.modifiers, true)) {
      grab(dpy, code, accel.modifiers, false);
      return core::fail("the shortcut " + accel.text() + " is already taken by another application");
    }
    if (!filtering_) {
      // Holding the keys then repeats presses only, with no release between.
      XkbSetDetectableAutoRepeat(dpy, True, nullptr);
      gdk_window_add_filter(gdk_get_default_root_window(), &X11Shortcuts::filter, this);
      filtering_ = true;
    }
    entries_.push_back({accel, code, std::move(on_press), false});
    return {};
  }

  void remove_on_main(const shortcuts::Accelerator& accel) {
    Display* dpy = x_display();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->accel != accel) continue;
      if (dpy) grab(dpy, it->code, it->accel.modifiers, false);
      entries_.erase(it);
      return;
    }
  }

  // Main thread, for every X event of the root window.
  static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcuts*>(data);
    auto* event = static_cast<XEvent*>(raw);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const unsigned mods = event->xkey.state & kKnownModifiers;
    for (auto& e : self->entries_) {
      if (e.code != event->xkey.keycode) continue;
      if (event->type == KeyRelease) {
        // The modifiers may be let go first: a release of the key ends it.
        e.down = false;
        continue;
      }
      if (e.accel.modifiers != mods || e.down) continue;
      e.down = true;
      Handler handler = e.handler;  // the handler may remove its own entry
      if (handler) handler();
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  std::vector<Entry> entries_;  // main thread only
  bool filtering_ = false;
};

}  // namespace

std::shared_ptr<shortcuts::GlobalShortcuts> x11_shortcuts() { return std::make_shared<X11Shortcuts>(); }

}  // namespace desktop
