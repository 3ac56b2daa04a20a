// Slide extraction: sampling by the helper, grouping by difference hash,
// one WebP per slide and the helper's text recognition. Only the path, time
// and hash of a sampled frame are kept; a chosen frame is decoded again to
// write it, so memory does not grow with the length of the video.
#include "import/frames.hpp"

#include <algorithm>
#include <map>

#include "capture/image_proc.hpp"
#include "capture/names.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "text_bits.hpp"

namespace import::frames {
namespace fs = std::filesystem;

namespace {

// The hash stays 0 until extract_slides has decoded the picture; listed_frames fills in only the
// path and the time.
struct Frame {
  fs::path path;
  std::int64_t t_ms = 0;
  std::uint64_t hash = 0;
};

// The working folder goes on every way out.
struct RemoveOnExit {
  fs::path dir;
  ~RemoveOnExit() {
    // The error code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Runs the helper to its end and collects its output; a cancel ends it.
// None when it could not start or was cancelled.
struct HelperRun {
  int exit_status = 0;
  std::string out;
};
std::optional<HelperRun> run_helper(const fs::path& helper, std::vector<std::string> args,
                                    const std::atomic<bool>& cancel) {
  core::process::Spec spec{.program = helper, .args = std::move(args), .stdin_route = core::process::Route::Discard};
  auto child = core::process::Child::spawn(spec);
  if (!child) return std::nullopt;
  HelperRun run;
  auto end = child->read_all(run.out, {.stop = [&cancel] { return cancel.load(); }});
  // A read error is handled like a cancel: the child is ended and whatever it had printed is
  // dropped. Only a finished read goes on to wait for the exit status, which the caller has to
  // judge.
  if (!end || *end == core::process::ReadEnd::Stopped) {
    child->terminate(std::chrono::milliseconds(500));
    return std::nullopt;
  }
  run.exit_status = child->wait();
  return run;
}

// "frame-<ms>.jpg" -> ms.
std::optional<std::int64_t> frame_time(const std::string& name) {
  // Eleven is the shortest length that fits: 6 for "frame-", 4 for ".jpg" and at least one digit.
  if (!core::text::is_valid_utf8(name) || name.size() < 11 || !name.starts_with("frame-") || !name.ends_with(".jpg"))
    return std::nullopt;
  // The count drops the 10 characters of prefix and suffix: "frame-15000.jpg" has 15, so 5 are
  // taken from position 6, giving "15000".
  return detail::parse_signed(std::string_view(name).substr(6, name.size() - 10));
}

// ok turns false only when the folder cannot be opened. An error part of the way through ends the
// listing but keeps the frames found so far.
std::vector<Frame> listed_frames(const fs::path& dir, bool& ok) {
  std::vector<Frame> frames;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  ok = !ec;
  if (ec) return frames;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto t = frame_time(it->path().filename().string())) frames.push_back({it->path(), *t, 0});
  }
  // A directory is listed in no particular order, while the grouping into slides works on
  // neighbouring hashes and so needs the frames in time order.
  std::stable_sort(frames.begin(), frames.end(), [](const Frame& a, const Frame& b) { return a.t_ms < b.t_ms; });
  return frames;
}

// Expects one JSON object per line with string fields "path" and "text". Other lines are skipped,
// and a path that appears twice keeps its last text.
std::map<std::string, std::string> ocr_texts(const std::string& output) {
  std::map<std::string, std::string> texts;
  const std::string text = core::text::lossy_utf8(output);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto json = core::json::parse(line);
    if (!json || !json->is_object()) continue;
    auto path = json->find("path");
    auto said = json->find("text");
    if (path == json->end() || said == json->end() || !path->is_string() || !said->is_string()) continue;
    texts[path->get<std::string>()] = said->get<std::string>();
  }
  return texts;
}

}  // namespace

std::vector<SlideImage> extract_slides(const Emit& emit, const std::optional<fs::path>& helper, const fs::path& video,
                                       const fs::path& out, const std::atomic<bool>& cancel) {
  if (!helper) return {};
  emit("import://status", Json{{"state", "slides"}, {"message", "Reading slides from the video…"}});
  const fs::path work = out / ("frames-" + capture::image_id());
  if (!core::create_private_folders(work)) return {};
  // Declared once the folder exists, so every return below removes it. The recogniser and the
  // second decode both read frames from this folder and must finish before the function returns.
  RemoveOnExit cleanup{work};

  auto extracted = run_helper(*helper, {"extract", video.string(), work.string(), "5"}, cancel);
  if (!extracted || extracted->exit_status != 0) return {};
  bool listed = false;
  std::vector<Frame> frames = listed_frames(work, listed);
  if (!listed) return {};

  std::vector<Frame> kept;
  for (auto& frame : frames) {
    if (cancel.load()) return {};
    auto image = image_proc::decode(frame.path);
    if (!image) continue;
    frame.hash = image_proc::dhash(*image);
    // Pictures that fail to decode are left out here, so the hashes built from this list share its
    // positions, and the slide indices below point into kept, not into frames.
    kept.push_back(std::move(frame));
  }
  std::vector<std::uint64_t> hashes;
  hashes.reserve(kept.size());
  for (const auto& frame : kept) hashes.push_back(frame.hash);
  const auto slides = image_proc::slide_keyframes(hashes, 80);
  if (slides.empty()) return {};

  emit("import://status",
       Json{{"state", "slides"}, {"message", "Reading text on " + std::to_string(slides.size()) + " slide(s)…"}});
  std::vector<std::string> ocr_args = {"ocr"};
  // A slide is shown by the last frame of its group but dated by the first: the pair (3, 6) gives
  // the picture and text of kept[6] with the time of kept[3].
  for (auto [first, last] : slides) ocr_args.push_back(kept[last].path.string());
  std::map<std::string, std::string> texts;
  // Without a result the map stays empty and the slides are still written, just with no text.
  if (auto recognised = run_helper(*helper, ocr_args, cancel)) texts = ocr_texts(recognised->out);

  std::vector<SlideImage> written;
  for (auto [first, last] : slides) {
    // Unlike the cancel check in the hashing loop, this one keeps the slides already written and
    // returns them.
    if (cancel.load()) break;
    auto image = image_proc::decode(kept[last].path);
    if (!image) continue;
    auto webp = image_proc::to_webp(*image);
    if (!webp) continue;
    const fs::path target = out / capture::capture_filename_ext("webp");
    if (!core::write_file_whole(target, *webp)) continue;
    std::string text;
    // The recogniser's output was made valid UTF-8 before it was parsed, so the path gets the same
    // conversion here; otherwise a path with odd bytes would not match its key.
    if (auto found = texts.find(core::text::lossy_utf8(kept[last].path.string())); found != texts.end())
      text = std::string(core::text::cut_at_boundary(core::text::trim(found->second), kSlideTextLimit));
    written.push_back({target.string(), std::move(text), kept[first].t_ms});
  }
  return written;
}

}  // namespace import::frames
