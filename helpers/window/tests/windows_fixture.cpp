// Test windows on the tests' X server, driven by lines on standard input:
//   window class=Zoom title=<hex> wmname=<hex> size=800x600 at=10,10
//          color=ff0000 pid=123 mapped=1 type=dock
//   clients on|off      set or delete _NET_CLIENT_LIST (as a window manager)
//   destroy <id> | unmap <id> | raise <id>
//   waitgrab            until another client holds the pointer (30 s at most: a
//                       helper started on a loaded machine may take a while)
//   hold <ms>           take the pointer, answer, keep it <ms>, let it go
//   drag x0 y0 x1 y1 | click x y | key <keysym name>   (XTest input)
// Each line is answered "id <n>" (window) or "ok" once the server has it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Turns each pair of digits into one byte: "4869" becomes "Hi". Hex lets a title hold spaces,
// newlines or invalid UTF-8 although commands are split at white space. An odd last digit is
// dropped.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Stores the bytes as they are, with their count and in 8-bit format, so text that breaks the
// named encoding reaches the property unchanged.
void set_bytes(Display* d, Window w, const char* name, const char* type, const std::string& bytes) {
  XChangeProperty(d, w, XInternAtom(d, name, False), XInternAtom(d, type, False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// Blocks until the event arrives and drops the window's other structure events on the way, such as
// the UnmapNotify before a DestroyNotify. The caller must have selected StructureNotifyMask and
// made a request that really causes the event: unmapping a window that is not mapped sends none.
void wait_for(Display* d, Window w, int type) {
  XEvent event;
  do XWindowEvent(d, w, StructureNotifyMask, &event);
  while (event.type != type);
}

}  // namespace

// Handles one command at a time until end of input. Requests are synced with the server before the
// answer is printed, so a test that has read the answer can start another client and rely on the
// result. An unknown verb gets no answer.
int main() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(d);
  std::vector<Window> made;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "window") {
      // A class of "-" means that no class is set. The flags for the two titles tell an empty
      // title from none at all.
      std::string cls = "-", title, wmname, type, size = "400x300", at = "0,0", color = "808080", pid;
      bool mapped = true, has_title = false, has_wmname = false;
      for (std::string word; words >> word;) {
        auto eq = word.find('=');
        std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        if (key == "class") cls = value;
        else if (key == "title") { title = from_hex(value); has_title = true; }
        else if (key == "wmname") { wmname = from_hex(value); has_wmname = true; }
        else if (key == "size") size = value;
        else if (key == "at") at = value;
        else if (key == "color") color = value;
        else if (key == "pid") pid = value;
        else if (key == "mapped") mapped = value == "1";
        else if (key == "type") type = value;
      }
      const unsigned w = std::stoul(size.substr(0, size.find('x'))), h = std::stoul(size.substr(size.find('x') + 1));
      const int x = std::stoi(at.substr(0, at.find(','))), y = std::stoi(at.substr(at.find(',') + 1));
      XColor colour{};
      const unsigned long rgb = std::stoul(color, nullptr, 16);
      // Multiplying by 257 spreads 8 bits over the full 16-bit range: 0xc0 becomes 0xc0c0 and 0xff
      // becomes 0xffff.
      colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 257);
      colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 257);
      colour.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
      // Fills in the pixel value for the closest colour the server has, so the same spec works at
      // different depths. As the window's background, the server paints it without any drawing
      // here.
      XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &colour);
      Window win = XCreateSimpleWindow(d, root, x, y, w, h, 0, 0, colour.pixel);
      // Must come before mapping, or the MapNotify awaited below would never be sent to this
      // client.
      XSelectInput(d, win, StructureNotifyMask);
      if (cls != "-") {
        XClassHint hint{const_cast<char*>("fixture"), const_cast<char*>(cls.c_str())};
        XSetClassHint(d, win, &hint);
      }
      if (has_title) set_bytes(d, win, "_NET_WM_NAME", "UTF8_STRING", title);
      if (has_wmname) set_bytes(d, win, "WM_NAME", "STRING", wmname);
      if (!pid.empty()) {
        // Xlib takes 32-bit format data as an array of long, even where long has 64 bits, so the
        // value must not be an int.
        long value = std::stol(pid);
        XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
      }
      if (!type.empty()) {
        // "dock" becomes _NET_WM_WINDOW_TYPE_DOCK.
        std::string name = "_NET_WM_WINDOW_TYPE_" + type;
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        Atom atom = XInternAtom(d, name.c_str(), False);
        XChangeProperty(d, win, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&atom), 1);
      }
      if (mapped) {
        // Each new window goes on top, so without a window manager the stacking order follows the
        // creation order. An unmapped window skips the wait, as no MapNotify would come.
        XMapRaised(d, win);
        wait_for(d, win, MapNotify);
      }
      XSync(d, False);
      made.push_back(win);
      std::printf("id %lu\n", win);
    } else if (verb == "clients") {
      std::string how;
      words >> how;
      Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
      if (how == "on") {
        // Copied to long for the 32-bit format; the new list replaces any earlier one.
        std::vector<long> ids(made.begin(), made.end());
        XChangeProperty(d, root, list, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(ids.data()),
                        static_cast<int>(ids.size()));
      } else {
        XDeleteProperty(d, root, list);
      }
      XSync(d, False);
      std::printf("ok\n");
    } else if (verb == "hold") {
      int ms = 0;
      words >> ms;
      const bool got = XGrabPointer(d, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
      XSync(d, False);
      std::printf(got ? "ok\n" : "no grab\n");
      // Sent before the sleep, so the caller learns of the grab while it is still held. No further
      // command is read until it is released.
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      XUngrabPointer(d, CurrentTime);
      XSync(d, False);
      continue;
    } else if (verb == "waitgrab") {
      bool held = false;
      // 1500 tries 20 ms apart make up the 30 seconds.
      for (int i = 0; i < 1500 && !held; ++i) {
        // The only way to see another client's grab is to try one: success means the pointer was
        // free, so it is given back at once.
        const int got = XGrabPointer(d, root, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        if (got == GrabSuccess) XUngrabPointer(d, CurrentTime);
        // Also sends the ungrab before the sleep; left in Xlib's buffer, it would keep the pointer
        // held by the fixture itself.
        XSync(d, False);
        held = got == AlreadyGrabbed;
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::printf(held ? "ok\n" : "no grab\n");
    } else if (verb == "drag" || verb == "click") {
      int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      words >> x0 >> y0;
      // A click is a drag that ends where it began.
      if (verb == "drag") words >> x1 >> y1;
      else { x1 = x0; y1 = y0; }
      XTestFakeMotionEvent(d, -1, x0, y0, 0);
      XTestFakeButtonEvent(d, 1, True, 0);
      // A stop halfway gives the client a motion with the button down before the end point: from
      // 10,20 to 50,80 it is 30,50. The last argument is a delay in milliseconds.
      XTestFakeMotionEvent(d, -1, (x0 + x1) / 2, (y0 + y1) / 2, 10);
      XTestFakeMotionEvent(d, -1, x1, y1, 10);
      XTestFakeButtonEvent(d, 1, False, 10);
      XSync(d, False);
      std::printf("ok\n");
    } else if (verb == "key") {
      std::string name;
      words >> name;
      // Finds the key that carries the symbol; no modifier is pressed, so "A" types that key
      // unshifted.
      const KeyCode code = XKeysymToKeycode(d, XStringToKeysym(name.c_str()));
      XTestFakeKeyEvent(d, code, True, 0);
      XTestFakeKeyEvent(d, code, False, 10);
      XSync(d, False);
      std::printf("ok\n");
    } else if (verb == "destroy" || verb == "unmap" || verb == "raise") {
      unsigned long id = 0;
      words >> id;
      if (verb == "destroy") {
        XDestroyWindow(d, id);
        wait_for(d, id, DestroyNotify);
      } else if (verb == "unmap") {
        XUnmapWindow(d, id);
        wait_for(d, id, UnmapNotify);
      } else {
        // No event is awaited, since raising a window already on top sends none; the sync below is
        // enough.
        XRaiseWindow(d, id);
      }
      XSync(d, False);
      std::printf("ok\n");
    }
    // Output to a pipe is buffered, so without this the caller would wait for an answer that never
    // leaves the process.
    std::fflush(stdout);
  }
  // Closing the connection also makes the server destroy the windows created here.
  XCloseDisplay(d);
  return 0;
}
