// Meeting folders and their Markdown files: naming, exact contents, whole-file
// writes, checked image paths, image writing and image decoding for exports.
#include "storage/meeting_folders.hpp"

#include <stb_image.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <fstream>
#include <sstream>
#include <system_error>

#include "storage/search.hpp"
#include "text.hpp"
#include "core/files.hpp"
#include "core/fs_path.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace store {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScreenCapture = "Screen capture";

std::string_view trim_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// What save_meeting_image may write: an image inside "images/", named plainly.
Status check_image_name(std::string_view rel_path) {
  if (rel_path.empty() || rel_path.find("..") != std::string_view::npos || rel_path.front() == '/')
    return fail("invalid image path");
  for (unsigned char c : rel_path)
    if (c < 0x20 || c == 0x7f) return fail("invalid image path: control character in the name");
  if (!rel_path.starts_with("images/") || rel_path.ends_with('/'))
    return fail("invalid image path: images are saved in the images folder");
  auto dot = rel_path.rfind('.');
  const std::string ext = core::text::ascii_lower(dot == std::string_view::npos ? "" : rel_path.substr(dot + 1));
  for (auto allowed : {"png", "jpg", "jpeg", "webp", "gif"})
    if (ext == allowed) return {};
  return fail("invalid image path: not an image name (png, jpg, jpeg, webp or gif)");
}

// libtiff reads through these callbacks from a byte buffer in memory.
struct TiffSource {
  std::string_view bytes;
  toff_t at = 0;
};

tmsize_t tiff_read(thandle_t handle, void* out, tmsize_t size) {
  auto* source = static_cast<TiffSource*>(handle);
  if (size <= 0 || source->at >= source->bytes.size()) return 0;
  auto count = std::min<std::size_t>(static_cast<std::size_t>(size), source->bytes.size() - source->at);
  std::memcpy(out, source->bytes.data() + source->at, count);
  source->at += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  toff_t base = whence == SEEK_CUR ? source->at : whence == SEEK_END ? source->bytes.size() : 0;
  source->at = base + offset;
  return source->at;
}

int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->bytes.size(); }
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

// A damaged capture is simply absent; libtiff's own messages would only
// clutter the log.
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Larger pictures are not screen captures. Every format is measured by its
// header before it is decoded: a PNG of a few hundred kilobytes may declare
// 23000 x 23000 pixels, several gigabytes once decoded.
constexpr std::uint64_t kMaxCapturePixels = std::uint64_t{1} << 26;

// Whether a declared size is over the limit; says so in the log, since the
// export then shows only the caption.
bool too_many_pixels(std::string_view rel_path, std::uint64_t width, std::uint64_t height) {
  if (width * height <= kMaxCapturePixels) return false;
  core::log::line("store: ", "image " + std::string(rel_path) + " left out of the export: its " + std::to_string(width) +
                               " x " + std::to_string(height) + " pixels are more than " +
                               std::to_string(kMaxCapturePixels));
  return true;
}

// The first image of a TIFF file as RGBA rows top down, or none.
std::optional<DecodedImage> decode_tiff(std::string_view bytes, std::string_view rel_path) {
  // Classic and big TIFF, in either byte order.
  using namespace std::string_view_literals;
  const auto magic = bytes.substr(0, 4);
  if (magic != "II*\0"sv && magic != "MM\0*"sv && magic != "II+\0"sv && magic != "MM\0+"sv)
    return std::nullopt;
  TiffSource source{bytes};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return std::nullopt;
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_quiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxCapturePixels * 4));
  TIFF* tiff = TIFFClientOpenExt("capture", "rm", &source, tiff_read, tiff_write, tiff_seek, tiff_close,
                                 tiff_size, tiff_map, tiff_unmap, options);
  TIFFOpenOptionsFree(options);
  if (!tiff) return std::nullopt;
  std::unique_ptr<TIFF, decltype(&TIFFClose)> owned(tiff, TIFFClose);
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
      too_many_pixels(rel_path, width, height))
    return std::nullopt;
  std::vector<std::uint32_t> raster(std::size_t{width} * height);
  if (!TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0))
    return std::nullopt;
  DecodedImage image{static_cast<int>(width), static_cast<int>(height), {}};
  image.rgba.resize(raster.size() * 4);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    image.rgba[4 * i] = static_cast<std::uint8_t>(TIFFGetR(raster[i]));
    image.rgba[4 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(raster[i]));
    image.rgba[4 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(raster[i]));
    image.rgba[4 * i + 3] = static_cast<std::uint8_t>(TIFFGetA(raster[i]));
  }
  return image;
}

}  // namespace

std::string sanitize(std::string_view input) {
  std::string mapped;
  mapped.reserve(input.size());
  text::for_each_char(input, [&](char32_t c, std::string_view bytes) {
    if (c == ' ' || text::is_alphanumeric(c)) mapped += bytes;
    else mapped += '-';
  });
  // Only the ASCII space is left as white space after the mapping.
  std::string_view trimmed = trim_char(trim_char(trim_char(mapped, ' '), '-'), ' ');
  if (trimmed.empty()) return "Untitled";
  return std::string(text::first_chars(trimmed, 60));
}

fs::path meeting_dir(Database& db, const FullMeeting& meeting, const fs::path& save_root) {
  std::string project_name = "Unfiled";
  if (meeting.project_id) {
    auto stmt = db.prepare("SELECT name FROM projects WHERE id=?1");
    if (stmt) {
      stmt->bind(1, *meeting.project_id);
      auto row = stmt->step();
      if (row && *row) project_name = stmt->text(0);
    }
  }
  return save_root / sanitize(project_name) /
         (std::to_string(meeting.created_at) + " " + sanitize(meeting.title));
}

std::string time_stamp(std::int64_t ms) {
  std::int64_t u = ms < 0 ? 0 : ms;
  std::int64_t seconds = (u / 1000) % 60;
  return std::to_string(u / 60000) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds);
}

std::string transcript_markdown(const FullMeeting& meeting) {
  struct Entry {
    std::int64_t at;
    int kind;  // segments (0) before images (1) at equal times
    std::string text;
  };
  std::vector<Entry> entries;
  entries.reserve(meeting.segments.size() + meeting.images.size());
  for (const auto& s : meeting.segments) {
    entries.push_back({std::max<std::int64_t>(s.t0_ms, 0), 0,
                       "**[" + time_stamp(s.t0_ms) + "] " + s.speaker + ":** " + s.text + "\n\n"});
  }
  for (const auto& image : meeting.images) {
    std::string caption = core::text::is_blank(image.caption) ? std::string(kScreenCapture) : image.caption;
    entries.push_back({std::max<std::int64_t>(image.t_ms, 0), 1,
                       "![" + caption + "](" + image.rel_path + ")\n\n*" + caption +
                           " \u00B7 [" + time_stamp(image.t_ms) + "]*\n\n"});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.at != b.at ? a.at < b.at : a.kind < b.kind;
  });
  std::string out = "# " + meeting.title + "\n\n";
  for (const auto& entry : entries) out += entry.text;
  return out;
}

std::string summary_markdown(const FullMeeting& meeting) {
  std::string out = "# " + meeting.title + "\n\n";
  if (core::text::is_blank(meeting.summary)) return out + "_No summary generated yet._\n";
  return out + meeting.summary + "\n";
}

std::string notes_markdown(const FullMeeting& meeting) {
  std::string out = "# " + meeting.title + " \u2014 Notes\n\n" + meeting.notes + "\n";
  if (!core::text::is_blank(meeting.enhanced_notes))
    out += "\n## Enhanced (AI)\n\n" + meeting.enhanced_notes + "\n";
  return out;
}

Result<fs::path> write_files(Database& db, const FullMeeting& meeting, const fs::path& save_root) {
  (void)refresh_meeting_fts(db, meeting);
  fs::path dir = meeting_dir(db, meeting, save_root);
  // A meeting folder replaced by a link must not carry the files elsewhere.
  TRY_VOID(core::create_folders_inside(save_root, dir));
  if (!meeting.transcript_unreadable)
    TRY_VOID(core::write_file_whole(dir / "transcript.md", transcript_markdown(meeting)));
  TRY_VOID(core::write_file_whole(dir / "summary.md", summary_markdown(meeting)));
  TRY_VOID(core::write_file_whole(dir / "notes.md", notes_markdown(meeting)));
  return dir;
}

Result<fs::path> image_path(const fs::path& meeting_dir, std::string_view rel_path) {
  auto refuse = [&] { return fail("image path leaves the meeting folder: " + std::string(rel_path)); };
  if (rel_path.empty() || rel_path.find('\0') != std::string_view::npos) return refuse();
  fs::path rel(rel_path);
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return refuse();
  for (const auto& part : rel)
    if (part == "..") return refuse();
  // Symlinks anywhere on the way are resolved before comparing.
  std::error_code ec;
  fs::path base = fs::weakly_canonical(meeting_dir, ec);
  if (ec) return fail(ec.message());
  fs::path full = fs::weakly_canonical(meeting_dir / rel, ec);
  if (ec) return fail(ec.message());
  if (!core::is_below(full, base)) return refuse();
  return meeting_dir / rel;
}

Status write_image(const fs::path& save_root, const fs::path& meeting_dir, std::string_view rel_path,
                   std::string_view bytes) {
  TRY_VOID(check_image_name(rel_path));
  // A meeting written before the save folder was changed lies under the
  // folder it was written to: save root / project folder / meeting folder.
  const auto under_root = meeting_dir.lexically_relative(save_root);
  const fs::path root = !under_root.empty() && *under_root.begin() != ".." && under_root != "."
                            ? save_root
                            : meeting_dir.parent_path().parent_path();
  // The Markdown files' check: a meeting folder linked out of its save root
  // takes nothing there.
  TRY_VOID(core::create_folders_inside(root, meeting_dir));
  auto target = meeting_dir / fs::path(rel_path);
  if (!core::create_folders_inside(meeting_dir, target.parent_path())) return fail("invalid image path");
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(target, ec))) return fail("invalid image path");
  // Written step by step without following links, so a folder swapped for a
  // link after the checks above is not written through either.
  return core::write_file_beneath(root, target.lexically_relative(root), bytes);
}

std::optional<DecodedImage> load_capture(const std::optional<fs::path>& meeting_dir,
                                         std::string_view rel_path) {
  if (!meeting_dir) return std::nullopt;
  auto path = image_path(*meeting_dir, rel_path);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  // PNG, JPEG, GIF and BMP by stb, which reads the size alone first.
  auto taken = [&](std::uint8_t* pixels, void (*release)(void*)) {
    DecodedImage image{width, height, {}};
    image.rgba.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
    release(pixels);
    return image;
  };
  auto oversized = [&] {
    return too_many_pixels(rel_path, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
  };
  if (stbi_info_from_memory(data, size, &width, &height, &channels)) {
    if (oversized()) return std::nullopt;
    if (stbi_uc* pixels = stbi_load_from_memory(data, size, &width, &height, &channels, 4))
      return taken(pixels, stbi_image_free);
  }
  if (WebPGetInfo(data, bytes.size(), &width, &height)) {
    if (oversized()) return std::nullopt;
    if (std::uint8_t* pixels = WebPDecodeRGBA(data, bytes.size(), &width, &height)) return taken(pixels, WebPFree);
  }
  return decode_tiff(bytes, rel_path);
}

std::string image_caption(const MeetingImage& image) {
  std::string_view caption = core::text::trim(image.caption);
  std::string out = caption.empty() ? std::string(kScreenCapture) : std::string(caption);
  return out + " [" + time_stamp(image.t_ms) + "]";
}

}  // namespace store
