// The capture commands over the capture helpers, image_proc and AppState's
// sampler: where each file goes, the sampler's tick, and the copilot picture.
#include "commands/capture_commands.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include <fstream>
#include <iterator>

#include "capture/image_proc.hpp"
#include "capture/names.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "storage/meeting_folders.hpp"
#include "storage/meeting_identity.hpp"
#include "storage/meetings.hpp"

namespace commands {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNoFolder = "This meeting has no folder yet — save it first.";
// Returned as a bare code, both when the tool or display is missing and when the screenshot yields
// no picture.
constexpr const char* kScreenPermission = "COPILOT_SCREEN_PERMISSION";
// Least time between two saved sampler frames, counted from the last successful save.
constexpr auto kCoolDown = std::chrono::seconds(10);

// Hands out a copy of the registered setup, or a default one when none is registered, so callers
// need no null check.
CaptureSetup setup_of(AppContext& app) {
  if (auto* setup = app.state<CaptureSetup>()) return *setup;
  return {};
}

Result<fs::path> captures_folder(AppContext& app) {
  // An empty base would otherwise yield the relative path "captures", which lands in whatever the
  // working directory is.
  if (app.data_dir().empty()) return core::fail("no app data dir");
  return app.data_dir() / "captures";
}

Result<fs::path> live_folder(AppContext& app) { return TRY(captures_folder(app)) / "live"; }

// Uses the error_code overload because this also runs in a destructor, where an escaping exception
// would end the process. A missing file is no error, so a second removal does no harm.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// A file that goes whatever way the function leaves.
struct RemovedOnExit {
  fs::path path;
  ~RemovedOnExit() { remove_quietly(path); }
};

// A folder of our own under `parent` (0700, made exclusively with a name
// nobody can guess), removed with its contents when done.
class PrivateFolder {
 public:
  static Result<PrivateFolder> make(const fs::path& parent, std::string_view prefix) {
    TRY_VOID(core::create_private_folders(parent));
    // mkdtemp overwrites the six X's in place, so it needs a writable buffer, and `pattern` holds
    // the real path afterwards. The parent is created first because mkdtemp makes just the last
    // level.
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return core::fail("could not create a capture folder: " + std::string(std::strerror(errno)));
    return PrivateFolder(pattern);
  }
  // The exchange leaves the source with an empty path, which the destructor skips. A plain move
  // leaves it unspecified, and the source could then delete a folder still in use.
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, fs::path())) {}
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit PrivateFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail("could not read capture: " + std::string(std::strerror(errno)));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Three bytes become four digits of six bits each: "Man" is 0x4D616E, split into 19, 22, 5 and 46,
// which gives "TWFu". A remainder is padded with "=": "Ma" gives "TWE=" and "M" gives "TQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned come before the widening; with a signed char, a byte of 0x80 or above
    // would otherwise spread its sign over the upper bits.
    const std::uint32_t v = (static_cast<std::uint8_t>(bytes[i]) << 16) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                            static_cast<std::uint8_t>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i) {
    std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += rest == 2 ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

capture::Selection selection_of(bool interactive) {
  return interactive ? capture::Selection::user_picks : capture::Selection::whole_screen;
}

LiveCapture live_capture(std::int64_t t_ms, const fs::path& path) {
  return LiveCapture{t_ms, core::text::lossy_utf8(path.string())};
}

// Forgets the picture of the last tick (no window, nothing captured).
void forget_tick(ScreenshareSampler& sampler) {
  // The last saved hash and time stay, so the cool-down runs on across a gap and later frames are
  // still compared with the last saved one.
  sampler.last_tick_hash.reset();
  sampler.stable_ticks = 0;
}

}  // namespace

Result<std::optional<LiveCapture>> capture_live(AppContext& app, std::int64_t t_ms, bool interactive) {
  const fs::path path = TRY(live_folder(app)) / capture::capture_filename("cap", "png");
  // False from the tool means that no picture was made, which is answered with nullopt; a real
  // error leaves through TRY.
  if (!TRY(capture::screencapture(setup_of(app).tools, path, selection_of(interactive)))) return std::nullopt;
  return live_capture(t_ms, path);
}

Result<std::optional<store::FullMeeting>> capture_for_meeting(AppContext& app, const std::string& meeting_id,
                                                              std::int64_t t_ms, bool interactive, AppState& state) {
  std::optional<std::string> folder;
  fs::path root;
  {
    // The lock ends with this block, since the screenshot may wait for the user and would hold up
    // the other database commands. Folder and root are copied out for use without it.
    auto db = TRY(state.lock_db());
    auto meeting = TRY(store::get_meeting(*db, store::resolve_meeting_id(*db, meeting_id)));
    folder = meeting.dir_path;
    root = state.save_root(*db);
  }
  if (!folder) return core::fail(kNoFolder);

  // The shot waits in a private folder and goes into the meeting's "images"
  // through the image writer, which refuses links out of the meeting folder.
  const std::string name = capture::capture_filename("cap", "png");
  auto staging = TRY(PrivateFolder::make(state.captures_dir(), "meeting"));
  const fs::path shot = staging.path() / name;
  if (!TRY(capture::screencapture(setup_of(app).tools, shot, selection_of(interactive)))) return std::nullopt;
  const std::string bytes = TRY(read_file(shot));
  const std::string rel_path = "images/" + name;
  TRY_VOID(store::write_image(root, *folder, rel_path, bytes));

  auto db = TRY(state.lock_db());
  // The id is resolved and the meeting read again because both may have changed while the lock was
  // free. Appending to the earlier copy's list would drop images added meanwhile.
  const std::string id = store::resolve_meeting_id(*db, meeting_id);
  auto meeting = TRY(store::get_meeting(*db, id));
  meeting.images.push_back(store::MeetingImage{capture::image_id(), t_ms, rel_path, ""});
  return TRY(store::update_images(*db, id, meeting.images, state.save_root(*db)));
}

Result<std::optional<LiveCapture>> capture_screenshare_sample(AppContext& app, std::int64_t t_ms,
                                                              std::optional<std::uint32_t> window_id,
                                                              AppState& state) {
  const CaptureSetup setup = setup_of(app);
  if (!window_id) {
    auto found = window::resolve_meeting_window(setup.tools);
    if (!found) {
      // With no window the tick history is dropped, but a sampler is not created just for that,
      // and a failed lock here still answers nullopt.
      if (auto sampler = state.sampler.lock(); sampler && **sampler) forget_tick(***sampler);
      return std::nullopt;
    }
    window_id = found->id;
  }
  const fs::path folder = TRY(live_folder(app));
  const RemovedOnExit frame{folder / capture::capture_filename("sample", "jpg")};

  // Held until the return, so ticks run one after another and release_capture_stream waits for a
  // running one.
  auto held = state.sampler.lock();
  if (!held) return core::fail(std::string(kStatePoisoned));
  if (!**held) **held = std::make_shared<ScreenshareSampler>();
  ScreenshareSampler& sampler = ***held;

  if (!TRY(capture::capture_window(setup.tools, sampler.stream, *window_id, frame.path))) {
    forget_tick(sampler);
    return std::nullopt;
  }
  auto image = image_proc::decode(frame.path);
  remove_quietly(frame.path);
  if (!image) return core::fail(image.error());
  const std::uint64_t hash = image_proc::dhash(*image);

  const auto now = setup.now();
  // Inside the cool-down the hash is still noted, so the first tick after it compares with the
  // newest frame, while stable_ticks stays as it was. The test is strict: after a save at 0 s, a
  // tick at 9 s stops here and one at 10 s goes on.
  if (sampler.last_saved_at && now - *sampler.last_saved_at < kCoolDown) {
    sampler.last_tick_hash = hash;
    return std::nullopt;
  }
  // Must run before last_tick_hash is overwritten below, or the frame would be compared with
  // itself.
  const auto decision =
      image_proc::should_save_tick(hash, sampler.last_tick_hash, sampler.last_saved_hash, sampler.stable_ticks);
  sampler.stable_ticks = decision.counter;
  sampler.last_tick_hash = hash;
  if (!decision.save) return std::nullopt;

  const std::string webp = TRY(image_proc::to_webp(*image));
  const fs::path saved = folder / capture::capture_filename_ext("webp");
  TRY_VOID(core::create_private_folders(folder));
  TRY_VOID(core::write_file_whole(saved, webp));
  // Hash and time are set after the write has succeeded, so a failed encode or write starts no
  // cool-down and a later tick can try again.
  sampler.last_saved_hash = hash;
  sampler.last_saved_at = now;
  return live_capture(t_ms, saved);
}

void release_capture_stream(AppState& state) {
  auto held = state.sampler.lock();
  // Drops just the stream; hashes and cool-down survive. Without a sampler, or with a failed lock,
  // nothing happens.
  if (held && **held) (**held)->stream.reset();
}

Result<std::string> copilot_capture_screen(AppContext& app) {
  const CaptureSetup setup = setup_of(app);
  // What stands for the screen-recording permission here: a screenshot tool
  // to run and a display to run it on.
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as a missing one.
  if (!setup.tools.screenshot_tool || !display || !*display) return core::fail(kScreenPermission);

  // Never a guessable name in the shared temporary folder.
  auto private_folder = TRY(PrivateFolder::make(TRY(captures_folder(app)), "copilot"));
  const fs::path shot = private_folder.path() / capture::capture_filename("cap", "png");
  if (!TRY(capture::screencapture(setup.tools, shot, capture::Selection::whole_screen)))
    return core::fail(kScreenPermission);
  auto image = image_proc::decode(shot);
  remove_quietly(shot);
  if (!image) return core::fail(image.error());
  const std::string jpeg = TRY(image_proc::to_jpeg_downscaled(*image, 1200, 70));
  // The picture travels inside the answer as a data URL, because its file is already gone.
  return "data:image/jpeg;base64," + base64(jpeg);
}

std::vector<window::MeetingWindow> list_windows(AppContext& app) {
  return window::list_all_windows(setup_of(app).tools);
}

void register_capture_commands(CommandTable& table) {
  table.add("capture_live", capture_live, app(), arg<std::int64_t>("tMs"), arg<bool>("interactive"));
  table.add("capture_for_meeting", capture_for_meeting, app(), arg<std::string>("meetingId"), arg<std::int64_t>("tMs"),
            arg<bool>("interactive"), state<AppState>());
  table.add("release_capture_stream", release_capture_stream, state<AppState>());
  table.add("capture_screenshare_sample", capture_screenshare_sample, app(), arg<std::int64_t>("tMs"),
            arg<std::optional<std::uint32_t>>("windowId"), state<AppState>());
  table.add("list_windows", list_windows, app());
  table.add_async("copilot_capture_screen", "screen capture task failed: ", copilot_capture_screen, app());
}

}  // namespace commands
