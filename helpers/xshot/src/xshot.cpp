// Xlib pictures for the capture helpers: the error hook, the TrueColor
// pixel conversion (any masks, fast paths for 32 and 16 bits a pixel), strip
// reads, XComposite window pixmaps, and the file writers.
#include "xshot/xshot.hpp"

#include <stb_image_write.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/files.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#undef Status

// Declared only inside the library's implementation part.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int stride_bytes, int x, int y, int n,
                                                int* out_len);

namespace xshot {
namespace {

// Turns X11 windows and screen areas into packed 24-bit RGB buffers and encodes such buffers as
// JPEG or PNG. X reports most failures asynchronously, so the error hook stores the latest text in
// one mutex-guarded string shared by the whole process. Capture code empties that string with
// take_error, issues requests, waits for a round trip and then reads it again. Both grab methods
// work out a rectangle inside their drawable and leave the reading to read_drawable. A window grab
// tries the off-screen pixmap first and falls back to what the screen shows.
std::mutex error_mutex;
std::string last_error;

// Xlib calls this for each protocol error it receives. Returning lets the program go on, where
// Xlib's default handler would end the process. A newer error overwrites an older one that nobody
// has taken. No X request may be made from here.
int record_error(Display* display, XErrorEvent* event) {
  char text[256] = {0};
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::lock_guard<std::mutex> held(error_mutex);
  last_error = text;
  return 0;
}

// One colour channel of a TrueColor pixel, scaled to 8 bits.
struct Channel {
  unsigned long mask = 0;
  int shift = 0;
  int bits = 0;
  // A zero mask gets shift 0, since countr_zero would return the full word width and shifting by
  // that is undefined. The mask must be one unbroken run of bits: 0xF800 gives shift 11 and bits
  // 5.
  explicit Channel(unsigned long m) : mask(m), shift(m ? std::countr_zero(m) : 0), bits(std::popcount(m)) {}
  std::uint8_t operator()(unsigned long pixel) const {
    if (bits == 0) return 0;
    const unsigned long v = (pixel & mask) >> shift;
    // Wide channels keep their top 8 bits: a 10-bit 1023 becomes 1023 >> 2 = 255.
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    const unsigned long max = (1ul << bits) - 1;
    // Adding max / 2 rounds to the nearest value, and full intensity still lands on 255. For 5
    // bits max is 31, so 16 gives (4080 + 15) / 31 = 132.
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

// Bytes of pixels held in one strip read.
constexpr std::size_t kStripBytes = 4u << 20;

Result<Pixels> read_drawable(Display* display, Drawable drawable, Visual* visual, int x, int y, int width,
                             int height);

}  // namespace

void Connection::Closer::operator()(_XDisplay* d) const { XCloseDisplay(d); }

// Returns the stored text and clears it, so an empty result means no error has arrived since the
// last call. Errors of requests still in flight are not covered; call XSync or make a round trip
// first.
std::string take_error() {
  std::lock_guard<std::mutex> held(error_mutex);
  return std::exchange(last_error, std::string());
}

Result<Connection> Connection::open() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return core::fail("no display named");
  Display* display = XOpenDisplay(nullptr);
  if (!display) return core::fail(std::string("cannot open display \"") + name + "\"");
  // The handler belongs to the process, not to this connection, so it also receives errors of
  // other displays opened through Xlib.
  XSetErrorHandler(record_error);
  return Connection(display);
}

XWindowId Connection::root() const { return DefaultRootWindow(display_.get()); }

std::optional<WindowState> Connection::state_of(XWindowId window) {
  XWindowAttributes attributes;
  take_error();
  if (!XGetWindowAttributes(display(), window, &attributes)) {
    // Drops the text of the failed lookup so that a later take_error does not blame it on another
    // request.
    take_error();
    return std::nullopt;
  }
  WindowState state{attributes.width, attributes.height, 0, 0, attributes.map_state == IsViewable};
  Window child;
  // Translating the point (0, 0) gives the window's inner corner in root coordinates, without its
  // border. For the root itself the position stays 0, 0.
  if (window != root()) XTranslateCoordinates(display(), window, root(), 0, 0, &state.x, &state.y, &child);
  take_error();
  return state;
}

namespace {

// Coordinates are relative to the drawable, and the rectangle must lie inside it or the server
// refuses the read. Width must be positive because the strip size divides by it; the callers
// reject empty rectangles beforehand.
Result<Pixels> read_drawable(Display* display, Drawable drawable, Visual* visual, int x, int y, int width,
                             int height) {
  if (!visual || (visual->c_class != TrueColor && visual->c_class != DirectColor))
    return core::fail("capture: only true-colour displays are supported");
  const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
  Pixels out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  // Reading in strips bounds the memory of each reply. At 1920 pixels wide, 4194304 / 7680 gives
  // 546 rows; the minimum of one row keeps the loop moving for very wide images.
  const int strip = std::max<int>(1, static_cast<int>(kStripBytes / (static_cast<std::size_t>(width) * 4)));
  for (int row = 0; row < height; row += strip) {
    const int rows = std::min(strip, height - row);
    XImage* image = XGetImage(display, drawable, x, y + row, static_cast<unsigned>(width),
                              static_cast<unsigned>(rows), AllPlanes, ZPixmap);
    if (!image) {
      // XGetImage waits for its reply, so a refusal has already reached the error hook by now and
      // no XSync is needed.
      std::string why = take_error();
      return core::fail("capture: " + (why.empty() ? std::string("the server sent no image") : why));
    }
    const bool lsb = image->byte_order == LSBFirst;
    for (int r = 0; r < rows; ++r) {
      // Rows are stepped by bytes_per_line because the server may pad them beyond the pixels' own
      // size.
      const auto* line = reinterpret_cast<const std::uint8_t*>(image->data) + static_cast<std::size_t>(r) * image->bytes_per_line;
      std::uint8_t* dst = &out.rgb[(static_cast<std::size_t>(row + r) * width) * 3];
      for (int c = 0; c < width; ++c, dst += 3) {
        unsigned long pixel;
        if (lsb && image->bits_per_pixel == 32) {
          std::uint32_t v;
          // memcpy avoids a misaligned read through a cast pointer.
          std::memcpy(&v, line + c * 4, 4);
          pixel = v;
        } else if (lsb && image->bits_per_pixel == 16) {
          std::uint16_t v;
          std::memcpy(&v, line + c * 2, 2);
          pixel = v;
        } else {
          // XGetPixel is slower but copes with the remaining layouts, such as 24 bits a pixel or
          // most significant byte first.
          pixel = XGetPixel(image, c, r);
        }
        dst[0] = red(pixel);
        dst[1] = green(pixel);
        dst[2] = blue(pixel);
      }
    }
    // Frees the pixel data together with the image, so one strip at most is held at a time.
    XDestroyImage(image);
  }
  return out;
}

}  // namespace

Result<Pixels> Connection::grab_window(XWindowId window) {
  // Clears leftovers from earlier calls; otherwise the emptiness test after the XSync below could
  // fail for an unrelated error.
  take_error();
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display(), window, &attributes)) return core::fail("window " + std::to_string(window) + " not found");
  if (attributes.map_state != IsViewable) return core::fail("capture: window " + std::to_string(window) + " is not on screen");
  if (attributes.width <= 0 || attributes.height <= 0) return core::fail("capture: window has no pixels");

  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // XCompositeNameWindowPixmap needs version 0.2 or newer of the extension.
  const bool composite = XCompositeQueryExtension(display(), &event_base, &error_base) &&
                         XCompositeQueryVersion(display(), &major, &minor) && (major > 0 || minor >= 2);
  if (composite) {
    // Redirection gives the window its own off-screen storage, so parts covered by other windows
    // can be read too.
    XCompositeRedirectWindow(display(), window, CompositeRedirectAutomatic);
    Pixmap pixmap = XCompositeNameWindowPixmap(display(), window);
    // Naming the pixmap returns an id at once, even if the server will refuse it. The sync brings
    // any error in before the id is used.
    XSync(display(), False);
    if (take_error().empty()) {
      // The named pixmap includes the window border, so reading starts border_width pixels in on
      // both axes.
      auto pixels = read_drawable(display(), pixmap, attributes.visual, attributes.border_width, attributes.border_width,
                                  attributes.width, attributes.height);
      XFreePixmap(display(), pixmap);
      XCompositeUnredirectWindow(display(), window, CompositeRedirectAutomatic);
      // Waits for the clean-up requests so that their errors are dropped here and not seen by the
      // next capture.
      XSync(display(), False);
      take_error();
      // A failed read is not final: control falls through to the on-screen path.
      if (pixels) return pixels;
    } else {
      XCompositeUnredirectWindow(display(), window, CompositeRedirectAutomatic);
      XSync(display(), False);
      take_error();
    }
  }

  // Without XComposite: the part of the window on screen, black elsewhere.
  auto where = state_of(window);
  if (!where) return core::fail("window " + std::to_string(window) + " not found");
  const int screen_w = DisplayWidth(display(), DefaultScreen(display()));
  const int screen_h = DisplayHeight(display(), DefaultScreen(display()));
  // The visible part in window coordinates. On a 1920-wide screen, an 800-wide window at x = -100
  // gives x0 = 100 and x1 = 800; at x = 1500 it gives x0 = 0 and x1 = 420.
  const int x0 = std::max(0, -where->x), y0 = std::max(0, -where->y);
  const int x1 = std::min(where->width, screen_w - where->x), y1 = std::min(where->height, screen_h - where->y);
  if (x1 <= x0 || y1 <= y0) return core::fail("capture: window " + std::to_string(window) + " is not on screen");
  if (x0 == 0 && y0 == 0 && x1 == where->width && y1 == where->height)
    return read_drawable(display(), window, attributes.visual, 0, 0, where->width, where->height);
  auto part = TRY(read_drawable(display(), window, attributes.visual, x0, y0, x1 - x0, y1 - y0));
  // The vector starts zeroed, which is what makes the off-screen parts black. The result keeps the
  // window's full size, so positions in it still match the window.
  Pixels whole{where->width, where->height, std::vector<std::uint8_t>(static_cast<std::size_t>(where->width) * where->height * 3)};
  for (int r = 0; r < part.height; ++r)
    std::memcpy(&whole.rgb[(static_cast<std::size_t>(y0 + r) * whole.width + x0) * 3],
                &part.rgb[static_cast<std::size_t>(r) * part.width * 3], static_cast<std::size_t>(part.width) * 3);
  return whole;
}

// Clips the area to the screen, so the picture may be smaller than asked for: x = -50 with width
// 200 yields 150 columns. Callers must take the size from the result.
Result<Pixels> Connection::grab_area(int x, int y, int width, int height) {
  const int screen_w = DisplayWidth(display(), DefaultScreen(display()));
  const int screen_h = DisplayHeight(display(), DefaultScreen(display()));
  const int x0 = std::clamp(x, 0, screen_w), y0 = std::clamp(y, 0, screen_h);
  const int x1 = std::clamp(x + width, 0, screen_w), y1 = std::clamp(y + height, 0, screen_h);
  if (x1 <= x0 || y1 <= y0) return core::fail("capture: the area is off screen");
  take_error();
  return read_drawable(display(), root(), DefaultVisual(display(), DefaultScreen(display())), x0, y0, x1 - x0, y1 - y0);
}

namespace {

// Encoder callback that may run many times per picture; context is the std::string that write_jpeg
// passes in.
void append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

std::optional<std::uint32_t> parse_window_id(std::string_view text, bool plus_allowed) {
  if (plus_allowed && !text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after every digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap. 4294967295 passes and 4294967296 is refused.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Encodes fully in memory first, so a failed encode leaves the target path untouched.
Status write_jpeg(const std::filesystem::path& path, const Pixels& pixels, int quality) {
  std::string bytes;
  if (!stbi_write_jpg_to_func(append, &bytes, pixels.width, pixels.height, 3, pixels.rgb.data(), quality))
    return core::fail("jpeg encode failed");
  return core::write_file_whole(path, bytes);
}

Status write_png(const std::filesystem::path& path, const Pixels& pixels) {
  int length = 0;
  unsigned char* png = stbi_write_png_to_mem(pixels.rgb.data(), pixels.width * 3, pixels.width, pixels.height, 3, &length);
  if (!png) return core::fail("png encode failed");
  auto written = core::write_file_whole(path, std::string_view(reinterpret_cast<const char*>(png), static_cast<std::size_t>(length)));
  // The encoder's buffer is owned here and the view above only borrows it, so it is freed after
  // the write, whether or not that succeeded.
  std::free(png);
  return written;
}

}  // namespace xshot
