// Runs under xvfb-run: real key grabs, presses typed with XTest.
#include <gtest/gtest.h>

#include "desktop/global_shortcuts.hpp"
#include "gtk_loop.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef Status

namespace {

using namespace std::chrono_literals;

// Borrows the connection GDK has already opened, so it must not be closed here. It can be had only
// after start_gtk_loop has opened the default display.
Display* dpy() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// Queues one press or release that the server treats like a real keyboard's. The keysym becomes a
// keycode and carries no modifiers, so Control and Shift have to be pressed and released as keys
// of their own. Nothing is certain to leave the queue before XFlush.
void key(Display* d, KeySym sym, bool down) {
  XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, CurrentTime);
}

// Which modifier bit Num Lock sits on depends on the keymap, so the server's map is asked. The
// answer is 0 if no modifier carries it.
unsigned num_lock_mask(Display* d) { return XkbKeysymToModifiers(d, XK_Num_Lock); }

class GlobalShortcutsTest : public ::testing::Test {
 protected:
  // A failed assertion in SetUp keeps the test body from running, so the bodies can rely on a
  // display and an installed main loop.
  void SetUp() override { ASSERT_TRUE(test_support::start_gtk_loop()) << "no display"; }
  void TearDown() override { host::install_main_loop(nullptr); }
};

TEST_F(GlobalShortcutsTest, PressWithNumLockOnFiresOnceWhileHeld) {
  auto registry = desktop::x11_shortcuts();
  auto accel = *shortcuts::parse("CmdOrCtrl+Shift+D");
  int presses = 0;
  ASSERT_TRUE(registry->add(accel, [&] { ++presses; }));

  Display* d = dpy();
  const unsigned num = num_lock_mask(d);
  ASSERT_NE(num, 0u) << "this keyboard has no Num Lock modifier";
  // X matches a passive grab against the exact modifier state, locks included. With Num Lock on, a
  // grab of Control+Shift+D alone would stay silent, and that is what this test is about.
  XkbLockModifiers(d, XkbUseCoreKbd, num, num);
  XkbStateRec state{};
  // Waits for the server's answer, so the lock is in force before the first key is typed.
  XkbGetState(d, XkbUseCoreKbd, &state);
  ASSERT_TRUE(state.locked_mods & num);

  key(d, XK_Control_L, true);
  key(d, XK_Shift_L, true);
  key(d, XK_d, true);
  key(d, XK_d, true);  // held: the server repeats the press
  key(d, XK_d, true);
  key(d, XK_d, false);
  key(d, XK_Shift_L, false);
  key(d, XK_Control_L, false);
  XFlush(d);
  // Waiting for the first call is not enough: the further 300 ms give calls caused by the repeated
  // presses time to arrive before the count is compared with 1.
  EXPECT_TRUE(test_support::pump_until([&] { return presses > 0; }));
  test_support::pump_for(300ms);
  EXPECT_EQ(presses, 1);

  // Released and pressed again: a second toggle. A different combination: none.
  key(d, XK_Control_L, true);
  // Control+D without Shift must leave the count at 1. The full combination that follows then
  // brings it to 2.
  key(d, XK_d, true);
  key(d, XK_d, false);
  key(d, XK_Control_L, false);
  key(d, XK_Control_L, true);
  key(d, XK_Shift_L, true);
  key(d, XK_d, true);
  key(d, XK_d, false);
  key(d, XK_Shift_L, false);
  key(d, XK_Control_L, false);
  XFlush(d);
  EXPECT_TRUE(test_support::pump_until([&] { return presses == 2; }));

  // The lock belongs to the server, not to this test, and would stay on for whoever types next.
  // Mask num with value 0 clears just that bit.
  XkbLockModifiers(d, XkbUseCoreKbd, num, 0);
  registry->remove(accel);
  key(d, XK_Control_L, true);
  key(d, XK_Shift_L, true);
  key(d, XK_d, true);
  key(d, XK_d, false);
  key(d, XK_Shift_L, false);
  key(d, XK_Control_L, false);
  XFlush(d);
  // There is no condition to wait for when nothing should happen, so the loop runs for a fixed
  // time.
  test_support::pump_for(200ms);
  EXPECT_EQ(presses, 2);
}

int grab_errors = 0;
// Xlib's default handler ends the process on an error. This one lets the test go on and counts the
// refusals of a grab, which arrive as BadAccess.
int count_errors(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) ++grab_errors;
  return 0;
}

TEST_F(GlobalShortcutsTest, CombinationHeldByAnotherClientIsRefusedWholly) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode k = XKeysymToKeycode(other, XK_k);
  // Takes the bare combination and none of its lock variants. The registry can therefore succeed
  // with some variants and fail with another, which is the case where a partial grab could be left
  // behind.
  XGrabKey(other, k, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  // The registry works over a different connection, and requests of two connections have no fixed
  // order. The round trip makes sure this grab is in place first.
  XSync(other, False);

  auto registry = desktop::x11_shortcuts();
  auto accel = *shortcuts::parse("Control+Alt+K");
  auto added = registry->add(accel, [] {});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "the shortcut Control+Alt+K is already taken by another application");
  // Closing the connection releases its grab, so from here a refusal could come only from a grab
  // the registry kept.
  XCloseDisplay(other);

  // Nothing of ours stayed grabbed: a third client gets every variant.
  Display* third = XOpenDisplay(nullptr);
  ASSERT_NE(third, nullptr);
  grab_errors = 0;
  auto* old = XSetErrorHandler(count_errors);
  const unsigned num = num_lock_mask(third);
  // Control is 4 and Alt 8. With Caps Lock at 2 and Num Lock at 16, for example, the four masks
  // are 12, 14, 28 and 30.
  for (unsigned extra : {0u, static_cast<unsigned>(LockMask), num, LockMask | num})
    XGrabKey(third, k, ControlMask | Mod1Mask | extra, DefaultRootWindow(third), False, GrabModeAsync, GrabModeAsync);
  // Grab errors come back asynchronously. The counting handler has to stay installed until this
  // round trip has brought them in.
  XSync(third, False);
  XSetErrorHandler(old);
  EXPECT_EQ(grab_errors, 0);
  XCloseDisplay(third);

  // Free again: ours now.
  EXPECT_TRUE(registry->add(accel, [] {}));
  registry->remove(accel);
}

}  // namespace
