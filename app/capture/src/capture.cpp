// The three capture mechanisms and their order: watch stream, one-shot
// window capture, screenshot tool. Every helper run is bounded; a run past
// its limit is killed and counts as failed.
#include "capture/capture.hpp"

#include "core/files.hpp"
#include "core/text.hpp"

namespace capture {
namespace fs = std::filesystem;
using core::process::ReadEnd;
using core::process::Route;

namespace {

bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

Status make_parent(const fs::path& dest) {
  if (!dest.has_parent_path()) return {};
  return core::create_private_folders(dest.parent_path());
}

// A run past its limit leaves no file behind: whatever it wrote is suspect.
Result<bool> run_for_file(const fs::path& program, std::vector<std::string> args, const fs::path& dest,
                          std::chrono::milliseconds limit) {
  auto ran = core::process::run({.program = program,
                                 .args = std::move(args),
                                 .stdin_route = Route::Pipe,
                                 .stdout_route = Route::Discard,
                                 .stderr_route = Route::Discard},
                                "", limit);
  if (!ran) return core::fail(ran.error());
  if (ran->timed_out) {
    std::error_code ignored;
    fs::remove(dest, ignored);
    return false;
  }
  return file_exists(dest);
}

Result<bool> run_screenshot_tool(const Tools& tools, std::vector<std::string> args, const fs::path& dest,
                                 std::chrono::milliseconds limit) {
  if (!tools.screenshot_tool) return core::fail(std::string("failed to run screencapture: ") + std::string(kScreenshotTool) + " not found");
  auto got = run_for_file(*tools.screenshot_tool, std::move(args), dest, limit);
  if (!got) return core::fail("failed to run screencapture: " + got.error());
  return got;
}

}  // namespace

Tools default_tools() {
  Tools tools;
  tools.window_helper = core::process::find_helper(kWindowHelper);
  tools.screenshot_tool = core::process::find_helper(kScreenshotTool);
  return tools;
}

WindowStream::WindowStream(core::process::Child child, std::uint32_t id, std::chrono::milliseconds shot_wait,
                           std::chrono::milliseconds grace)
    : child_(std::move(child)), window_id_(id), shot_wait_(shot_wait), grace_(grace) {}

WindowStream::WindowStream(WindowStream&& other) noexcept
    : child_(std::exchange(other.child_, std::nullopt)),
      window_id_(other.window_id_),
      shot_wait_(other.shot_wait_),
      grace_(other.grace_) {}

WindowStream& WindowStream::operator=(WindowStream&& other) noexcept {
  if (this != &other) {
    end();
    child_ = std::exchange(other.child_, std::nullopt);
    window_id_ = other.window_id_;
    shot_wait_ = other.shot_wait_;
    grace_ = other.grace_;
  }
  return *this;
}

WindowStream::~WindowStream() { end(); }

void WindowStream::end() {
  if (child_) child_->terminate(grace_);
  child_.reset();
}

std::optional<WindowStream> WindowStream::start(const Tools& tools, std::uint32_t window_id) {
  if (!tools.window_helper) return std::nullopt;
  auto child = core::process::Child::spawn({.program = *tools.window_helper,
                                            .args = {"--watch", std::to_string(window_id)},
                                            .stdin_route = Route::Pipe,
                                            .stdout_route = Route::Pipe,
                                            .stderr_route = Route::Discard});
  if (!child || !child->has_stdin() || !child->has_stdout()) return std::nullopt;
  std::string line;
  auto got = child->read_line(line, {.deadline = std::chrono::steady_clock::now() + tools.ready_wait, .stop = {}});
  if (!got || *got != ReadEnd::Line || core::text::trim_ascii(line) != "READY") {
    child->terminate(tools.term_grace);
    return std::nullopt;
  }
  return WindowStream(std::move(*child), window_id, tools.shot_wait, tools.term_grace);
}

bool WindowStream::shoot(const fs::path& dest) {
  if (!child_) return false;
  const std::string path = dest.string();
  // The protocol is line based: such a path cannot be sent.
  if (path.find_first_of("\r\n") != std::string::npos) return false;
  if (!child_->write_all("shoot " + path + "\n")) {
    end();
    return false;
  }
  std::string line;
  auto got = child_->read_line(line, {.deadline = std::chrono::steady_clock::now() + shot_wait_, .stop = {}});
  if (!got || *got != ReadEnd::Line) {
    // Silent or gone: nothing it says later can be matched to a request.
    end();
    return false;
  }
  return core::text::trim_ascii(line) == "ok" && file_exists(dest);
}

Result<bool> screencapture_window(const Tools& tools, std::uint32_t window_id, const fs::path& dest) {
  TRY_VOID(make_parent(dest));
  if (tools.window_helper) {
    auto got = run_for_file(*tools.window_helper, {"--capture", std::to_string(window_id), dest.string()}, dest,
                            tools.one_shot_limit);
    return got && *got;
  }
  return run_screenshot_tool(tools, {"-x", "-o", "-t", "jpg", "-l" + std::to_string(window_id), dest.string()}, dest,
                             tools.one_shot_limit);
}

Result<bool> capture_window(const Tools& tools, StreamSlot& slot, std::uint32_t window_id, const fs::path& dest) {
  if (slot && slot->window_id() == window_id && slot->shoot(dest)) return true;
  slot.reset();
  if (TRY(screencapture_window(tools, window_id, dest))) return true;
  auto stream = WindowStream::start(tools, window_id);
  if (!stream || !stream->shoot(dest)) return false;
  slot = std::move(stream);
  return true;
}

Result<bool> screencapture(const Tools& tools, const fs::path& dest, Selection selection) {
  TRY_VOID(make_parent(dest));
  std::vector<std::string> args = {"-x"};
  if (selection == Selection::user_picks) args.push_back("-i");
  args.push_back(dest.string());
  return run_screenshot_tool(tools, std::move(args), dest,
                             selection == Selection::user_picks ? tools.pick_limit : tools.one_shot_limit);
}

}  // namespace capture
