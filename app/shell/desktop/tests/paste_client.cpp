// A stand-in for the application a user dictates into: an X window that
// takes the input focus, names its process, and owns CLIPBOARD with
// "before" (text mode) or a few PNG bytes (image mode). On Control+V it
// reads CLIPBOARD and prints "pasted:<text>"; 1.5 s later it reads again and
// prints "after:<text>" (or "after-png:same" / "after-png:different"), then
// ends. It prints "ready" once it has the focus and the clipboard.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kPngBytes[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR-not-really\xff\x00\x7f";
// The bytes contain zeros, so the length is given explicitly; a string built from the pointer
// alone would stop at the first one. The 1 subtracted is the literal's own terminator.
const std::string kPng(kPngBytes, sizeof kPngBytes - 1);

// One connection and one window that act as both owner and reader of CLIPBOARD. The two roles meet
// in read, which has to call serve while it waits. The atoms stay 0 until main has interned them.
struct Client {
  Display* dpy = nullptr;
  Window w = 0;
  Atom clipboard = 0, targets = 0, utf8 = 0, png = 0, incoming = 0;
  bool image = false;

  // Answers one request for the clipboard. The data is written to the requestor's property first
  // and the notice sent after it, because the requestor reads the property as soon as the notice
  // arrives.
  void serve(const XSelectionRequestEvent& r) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = r.requestor;
    reply.selection = r.selection;
    reply.target = r.target;
    reply.time = r.time;
    // Old-style requestors leave the property empty; by convention the target's name then serves
    // as the property.
    reply.property = r.property ? r.property : r.target;
    if (r.target == targets) {
      // Xlib takes 32-bit items as an array of long, which is the size of Atom, so the array can
      // be passed as it is. The count is in items, not bytes.
      Atom offered[] = {targets, image ? png : utf8};
      XChangeProperty(dpy, r.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered), 2);
    } else if (!image && r.target == utf8) {
      XChangeProperty(dpy, r.requestor, reply.property, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>("before"), 6);
    } else if (image && r.target == png) {
      XChangeProperty(dpy, r.requestor, reply.property, png, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(kPng.data()), static_cast<int>(kPng.size()));
    } else {
      // An empty property in the reply means refusal, for example when text is asked for in image
      // mode.
      reply.property = None;
    }
    XSendEvent(dpy, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy);
  }

  // Reads CLIPBOARD as `target`, serving requests meanwhile.
  std::string read(Atom target) {
    // While this client still owns CLIPBOARD, the request comes back to its own window as a
    // SelectionRequest. Without serving it in the loop below, the read would wait for itself until
    // the time ran out.
    XConvertSelection(dpy, clipboard, target, incoming, w, CurrentTime);
    XFlush(dpy);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
      XEvent e;
      // XNextEvent blocks when the queue is empty, which would defeat the 3 s limit, so it is
      // called only when an event is waiting.
      if (!XPending(dpy)) {
        usleep(5000);
        continue;
      }
      XNextEvent(dpy, &e);
      if (e.type == SelectionRequest) serve(e.xselectionrequest);
      // Other events are dropped here, so a key pressed during a read is lost.
      if (e.type != SelectionNotify) continue;
      if (e.xselection.property == None) return "<none>";
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* data = nullptr;
      // Deletes the property once it is read, which leaves it clear for the next read. The length
      // limit counts 32-bit units: 1 << 20 of them are 4 MiB.
      XGetWindowProperty(dpy, w, incoming, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after, &data);
      std::string out(reinterpret_cast<char*>(data), items);
      if (data) XFree(data);
      return out;
    }
    return "<timeout>";
  }
};

}  // namespace

int main(int argc, char** argv) {
  Client c;
  c.image = argc > 1 && std::strcmp(argv[1], "image") == 0;
  c.dpy = XOpenDisplay(nullptr);
  if (!c.dpy) return 2;
  c.w = XCreateSimpleWindow(c.dpy, DefaultRootWindow(c.dpy), 10, 10, 200, 100, 0, 0, 0);
  // Selected before the window is mapped; otherwise the MapNotify awaited below might never be
  // delivered.
  XSelectInput(c.dpy, c.w, KeyPressMask | StructureNotifyMask | FocusChangeMask);
  // Declared long because Xlib reads 32-bit property items as longs, even where a long has 64
  // bits.
  long pid = getpid();
  XChangeProperty(c.dpy, c.w, XInternAtom(c.dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XMapWindow(c.dpy, c.w);
  // The server refuses the focus to a window that is not viewable, so the focus request waits
  // until the window is mapped.
  for (XEvent e;;) {
    XNextEvent(c.dpy, &e);
    if (e.type == MapNotify) break;
  }
  XSetInputFocus(c.dpy, c.w, RevertToParent, CurrentTime);
  c.clipboard = XInternAtom(c.dpy, "CLIPBOARD", False);
  c.targets = XInternAtom(c.dpy, "TARGETS", False);
  c.utf8 = XInternAtom(c.dpy, "UTF8_STRING", False);
  c.png = XInternAtom(c.dpy, "image/png", False);
  c.incoming = XInternAtom(c.dpy, "PASTE_CLIENT_IN", False);
  XSetSelectionOwner(c.dpy, c.clipboard, c.w, CurrentTime);
  // Makes the server carry out the focus and ownership requests before "ready" tells the other
  // side to begin.
  XSync(c.dpy, False);
  std::printf("ready\n");
  // Output to a pipe is held back in a buffer, so whoever waits for this line would not see it
  // without the flush.
  std::fflush(stdout);
  for (XEvent e;;) {
    XNextEvent(c.dpy, &e);
    if (e.type == SelectionRequest) c.serve(e.xselectionrequest);
    if (e.type != KeyPress) continue;
    // Index 0 looks up the key without its modifiers, so it is XK_v whatever Shift or Caps Lock
    // do.
    if (XLookupKeysym(&e.xkey, 0) != XK_v || !(e.xkey.state & ControlMask)) continue;
    std::printf("pasted:%s\n", c.read(c.utf8).c_str());
    std::fflush(stdout);
    // Leaves time for the clipboard to change after the paste. Requests that arrive meanwhile stay
    // queued until the next read serves them.
    usleep(1500 * 1000);
    if (c.image) std::printf("after-png:%s\n", c.read(c.png) == kPng ? "same" : "different");
    else std::printf("after:%s\n", c.read(c.utf8).c_str());
    std::fflush(stdout);
    return 0;
  }
}
