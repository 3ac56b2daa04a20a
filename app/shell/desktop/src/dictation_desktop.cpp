// X11 and GTK behind dictation::Desktop. Every X request is made inside a
// GDK error trap and checked by a round trip, so a window that vanished
// (BadWindow) is an error value, never GTK's abort.
#include "desktop/dictation_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
// Xlib defines Status as a macro; ours is core::Status.
#undef Status

#include <array>
#include <cmath>
#include <cstring>

#include "glib_handles.hpp"

namespace desktop {
namespace {

using dictation::ClipboardSnapshot;
using dictation::Target;

// Finds and activates the window that is to receive dictated text, pastes into it with fake key
// presses, and saves and restores the clipboard around that. Window, focus and key requests go
// through trapped(), which turns X errors into error values; clipboard work goes through GTK
// instead. A Target found by active_window() is what activate() and is_active() later take. The
// overlay calls are passed to an App under one label, and need that App to be present.
constexpr std::string_view kOverlay = dictation::kOverlayLabel;
// Clipboard targets that describe the selection rather than hold its data.
constexpr std::array<std::string_view, 7> kMetaTargets{"TARGETS", "MULTIPLE",        "TIMESTAMP",       "SAVE_TARGETS",
                                                       "DELETE",  "INSERT_PROPERTY", "INSERT_SELECTION"};
// 64 MiB, counted over the whole snapshot and not per target.
constexpr std::size_t kClipboardLimit = 64u << 20;

// Null without a display or when GDK runs on another backend such as Wayland; trapped() turns that
// into an error.
Display* x_display() {
  auto* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

// Runs X requests in an error trap; an error value names the X error.
template <class F>
auto trapped(F&& work) -> Result<decltype(work(std::declval<Display*>()))> {
  Display* dpy = x_display();
  if (!dpy) return core::fail("no X11 display");
  auto* display = gdk_x11_lookup_xdisplay(dpy);
  // Push and pop must pair up. The work may return early, but an exception leaving it would skip
  // the pop and leave the trap in place.
  gdk_x11_display_error_trap_push(display);
  using R = decltype(work(dpy));
  if constexpr (std::is_void_v<R>) {
    work(dpy);
    XSync(dpy, False);
    if (int code = gdk_x11_display_error_trap_pop(display)) return core::fail("X error " + std::to_string(code));
    return {};
  } else {
    // A value computed while an X error occurred is discarded in favour of the error.
    R value = work(dpy);
    XSync(dpy, False);
    if (int code = gdk_x11_display_error_trap_pop(display)) return core::fail("X error " + std::to_string(code));
    return value;
  }
}

// Reads one 32-bit item. A missing property, another type or another format gives nullopt.
std::optional<unsigned long> cardinal_property(Display* dpy, Window w, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> out;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1, False, type, &actual, &format, &items, &after,
                         &data) == Success &&
      data && items == 1 && format == 32)
    out = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return out;
}

// Gives 0 for a child of the root as well as on failure, so loops that climb with it end at the
// top-level window.
Window parent_of(Display* dpy, Window w) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return 0;
  if (children) XFree(children);
  return parent == root ? 0 : parent;
}

// The window that has the keyboard: the window manager's active window, else
// the input focus (no window manager).
Window active_raw(Display* dpy) {
  Window root = DefaultRootWindow(dpy);
  if (auto active = cardinal_property(dpy, root, "_NET_ACTIVE_WINDOW", XA_WINDOW); active && *active)
    return static_cast<Window>(*active);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  // None is 0 and PointerRoot is 1; neither is a real window, so both count as no focus.
  return focus > PointerRoot ? focus : 0;
}

// The window itself or the nearest ancestor that names its process.
Target target_of(Display* dpy, Window w) {
  // The Target holds the window where the pid was found, which may be an ancestor of w. If none
  // has a pid, it is w itself with pid -1.
  for (Window at = w; at; at = parent_of(dpy, at)) {
    if (auto pid = cardinal_property(dpy, at, "_NET_WM_PID", XA_CARDINAL))
      return Target{static_cast<uint64_t>(at), static_cast<int64_t>(*pid)};
  }
  return Target{static_cast<uint64_t>(w), -1};
}

// Tests for the property a running EWMH window manager sets on the root; its value is not looked
// at.
bool wm_has_active_window(Display* dpy) {
  return cardinal_property(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).has_value();
}

bool is_meta(std::string_view target) {
  for (auto meta : kMetaTargets)
    if (meta == target) return true;
  return false;
}

// Called when a program asks for the restored data. The index is the item's place in the snapshot,
// as clipboard_restore() numbered it.
void serve_saved(GtkClipboard*, GtkSelectionData* selection, guint index, gpointer data) {
  const auto* saved = static_cast<const ClipboardSnapshot*>(data);
  if (index >= saved->items.size()) return;
  const auto& item = saved->items[index];
  gtk_selection_data_set(selection, gdk_atom_intern(item.type.c_str(), FALSE), item.format,
                         reinterpret_cast<const guchar*>(item.bytes.data()), static_cast<gint>(item.bytes.size()));
}

// GTK calls this once the clipboard gets other contents, which ends the life of the copy.
void drop_saved(GtkClipboard*, gpointer data) { delete static_cast<ClipboardSnapshot*>(data); }

class X11Dictation final : public dictation::Desktop {
 public:
  explicit X11Dictation(App* app) : app_(app) {}

  Result<std::optional<Target>> active_window() override {
    return trapped([](Display* dpy) -> std::optional<Target> {
      Window w = active_raw(dpy);
      if (!w) return std::nullopt;
      return target_of(dpy, w);
    });
  }

  // Success means the requests raised no X error, not that the window has the keyboard yet;
  // is_active() answers that.
  Status activate(const Target& target) override {
    return trapped([&](Display* dpy) {
      Window w = static_cast<Window>(target.window);
      if (wm_has_active_window(dpy)) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // a pager's request: honoured even without a timestamp
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
      } else {
        XRaiseWindow(dpy, w);
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
      }
    });
  }

  Result<bool> is_active(const Target& target) override {
    return trapped([&](Display* dpy) {
      // Climbs from the active window, because target_of() may have stored an ancestor of the
      // window that has the focus.
      for (Window at = active_raw(dpy); at; at = parent_of(dpy, at))
        if (at == static_cast<Window>(target.window)) return true;
      return false;
    });
  }

  bool accessibility() override {
    Display* dpy = x_display();
    int event = 0, error = 0, major = 0, minor = 0;
    return dpy && XTestQueryExtension(dpy, &event, &error, &major, &minor);
  }

  bool secure_input() override {
    auto held = trapped([](Display* dpy) {
      // Probes by trying to take the keyboard and letting go at once. A refusal because another
      // client holds or has frozen it counts as secure input; an X error counts as not held.
      int grabbed = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime);
      if (grabbed == GrabSuccess) XUngrabKeyboard(dpy, CurrentTime);
      return grabbed == AlreadyGrabbed || grabbed == GrabFrozen;
    });
    return held && *held;
  }

  Result<bool> modifiers_held() override {
    return trapped([](Display* dpy) {
      char keys[32];
      XQueryKeymap(dpy, keys);
      // Control is not among the keys checked.
      for (KeySym sym : {XK_Shift_L, XK_Shift_R, XK_Alt_L, XK_Alt_R, XK_Super_L, XK_Super_R, XK_Meta_L, XK_Meta_R}) {
        KeyCode code = XKeysymToKeycode(dpy, sym);
        // The keymap is 256 bits, one per keycode: code 50 is byte 6, bit 2. Code 0 means the
        // layout has no such key.
        if (code && (keys[code / 8] & (1 << (code % 8)))) return true;
      }
      return false;
    });
  }

  // The keys go to whatever has the focus, so the target must be active first. Control goes down
  // before V and comes up after it, so that V is read as Ctrl+V.
  Status synthesize_paste() override {
    return trapped([](Display* dpy) {
      KeyCode control = XKeysymToKeycode(dpy, XK_Control_L);
      KeyCode v = XKeysymToKeycode(dpy, XK_v);
      XTestFakeKeyEvent(dpy, control, True, CurrentTime);
      XTestFakeKeyEvent(dpy, v, True, CurrentTime);
      XTestFakeKeyEvent(dpy, v, False, CurrentTime);
      XTestFakeKeyEvent(dpy, control, False, CurrentTime);
    });
  }

  Result<std::optional<std::string>> clipboard_get_text() override {
    // Waiting runs the main loop, so other handlers may run before this returns. No text is an
    // empty optional, not an error.
    glib::Chars text{gtk_clipboard_wait_for_text(clipboard())};
    std::optional<std::string> out;
    if (text) out = std::string(text.get());
    return out;
  }

  Result<bool> clipboard_set_text(const std::string& text) override {
    auto* cb = clipboard();
    gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
    // Setting text registers no owner object, so the second test matters: it is non-null when a
    // window known to this process's GDK holds the selection.
    return gtk_clipboard_get_owner(cb) != nullptr || gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD) != nullptr;
  }

  Result<ClipboardSnapshot> clipboard_save() override {
    ClipboardSnapshot saved;
    GdkAtom* raw_targets = nullptr;
    gint count = 0;
    // Without a list of targets the snapshot stays empty, which clipboard_restore() answers with
    // false.
    if (!gtk_clipboard_wait_for_targets(clipboard(), &raw_targets, &count)) return saved;
    glib::Memory<GdkAtom> targets{raw_targets};
    std::size_t total = 0;
    for (gint i = 0; i < count; ++i) {
      glib::Chars name{gdk_atom_name(targets.get()[i])};
      std::string target = name ? name.get() : "";
      if (target.empty() || is_meta(target)) continue;
      glib::Owned<GtkSelectionData, gtk_selection_data_free> data{
          gtk_clipboard_wait_for_contents(clipboard(), targets.get()[i])};
      if (!data) continue;
      const gint length = gtk_selection_data_get_length(data.get());
      // A negative length marks a failed conversion and must be tested before the cast: with total
      // at 10, -1 would wrap the sum to 9 and pass. An item over the limit is skipped, not the
      // rest: after 40 MiB, one of 30 is left out but a later one of 10 still fits.
      if (length >= 0 && total + static_cast<std::size_t>(length) <= kClipboardLimit) {
        glib::Chars type{gdk_atom_name(gtk_selection_data_get_data_type(data.get()))};
        const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data.get()));
        saved.items.push_back({target, type ? type.get() : target, gtk_selection_data_get_format(data.get()),
                               std::string(bytes ? bytes : "", bytes ? static_cast<std::size_t>(length) : 0)});
        total += static_cast<std::size_t>(length);
      }
    }
    return saved;
  }

  Result<bool> clipboard_restore(const ClipboardSnapshot& saved) override {
    if (saved.items.empty()) return false;
    std::vector<GtkTargetEntry> entries;
    for (guint i = 0; i < saved.items.size(); ++i)
      entries.push_back({const_cast<gchar*>(saved.items[i].target.c_str()), 0, i});
    // The data is handed over on request, long after this call, so it needs a copy of its own. On
    // success the clipboard owns it; on failure GTK ignores the callbacks, so it is deleted here.
    auto* copy = new ClipboardSnapshot(saved);
    // GTK copies the entries; the copy's names stay valid until drop_saved.
    if (!gtk_clipboard_set_with_data(clipboard(), entries.data(), static_cast<guint>(entries.size()), serve_saved,
                                     drop_saved, copy)) {
      delete copy;
      return false;
    }
    // Null with 0 lets a clipboard manager store all the targets when the program exits.
    gtk_clipboard_set_can_store(clipboard(), nullptr, 0);
    return true;
  }

  bool overlay_exists() override { return app_ && app_->has_window(kOverlay); }
  Status overlay_create() override {
    if (!app_) return core::fail("no windows");
    return app_->create_window(dictation_overlay_spec());
  }
  Status overlay_show() override { return app_ ? app_->show(kOverlay) : core::fail("no windows"); }
  Status overlay_hide() override { return app_ ? app_->hide(kOverlay) : core::fail("no windows"); }
  Status overlay_focus() override { return app_ ? app_->focus(kOverlay) : core::fail("no windows"); }
  Status overlay_center() override { return app_ ? app_->center(kOverlay) : core::fail("no windows"); }
  Status overlay_set_size(double w, double h) override {
    // Rounds to the nearest whole number, halves away from zero: 400.5 becomes 401.
    return app_ ? app_->set_size(kOverlay, static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)))
                : core::fail("no windows");
  }
  Status overlay_set_position(double x, double y) override {
    return app_ ? app_->set_position(kOverlay, static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)))
                : core::fail("no windows");
  }
  Result<bool> overlay_visible() override { return TRY(geometry()).visible; }
  Result<std::pair<double, double>> overlay_outer_position() override {
    auto g = TRY(geometry());
    // Multiplied by the scale: x 100 at scale 2 gives 200. overlay_set_position() applies no
    // scale, so a position read here must be divided by it before it is passed back.
    return std::pair<double, double>(g.x * g.scale, g.y * g.scale);
  }
  Result<std::pair<double, double>> overlay_inner_size() override {
    auto g = TRY(geometry());
    return std::pair<double, double>(g.width * g.scale, g.height * g.scale);
  }
  Result<double> overlay_scale() override { return static_cast<double>(TRY(geometry()).scale); }
  Result<std::vector<dictation::Monitor>> monitors() override {
    std::vector<dictation::Monitor> out;
    if (!app_) return out;
    for (const auto& m : app_->monitors())
      out.push_back({double(m.x), double(m.y), double(m.width), double(m.height), double(m.scale)});
    return out;
  }

 private:
  static GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }
  Result<WindowGeometry> geometry() {
    if (!app_) return core::fail("no windows");
    return app_->geometry(kOverlay);
  }
  // Borrowed and may be null. Then the overlay calls fail and monitors() is empty, while the
  // window, key and clipboard calls still work.
  App* app_;
};

}  // namespace

WindowSpec dictation_overlay_spec() {
  WindowSpec spec;
  // Must stay the label the overlay calls use, or they would not find this window.
  spec.label = std::string(kOverlay);
  spec.page = "/dictation.html";
  spec.title = "Dictation";
  spec.width = 400;
  spec.height = 150;
  spec.min_width = 320;
  spec.min_height = 130;
  spec.max_width = 1200;
  spec.max_height = 900;
  spec.resizable = true;
  spec.visible = false;
  spec.transparent = true;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.focus = true;
  spec.skip_taskbar = true;
  return spec;
}

std::shared_ptr<dictation::Desktop> x11_dictation_desktop(App* app) { return std::make_shared<X11Dictation>(app); }

}  // namespace desktop
