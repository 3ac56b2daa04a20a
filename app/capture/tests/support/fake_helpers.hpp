// Stand-ins for sonvel-window and sonvel-screencapture as shell scripts in a
// test folder, steered by files beside them:
//   frame.jpg     what a successful capture or shot copies to its destination
//   capture-ok    present: `--capture` writes the frame
//   watch-mode    "ready" (default), "error" (first line ERROR), "silent"
//   shot-reply    "ok" (default), "silent", or a reason sent as "err <reason>"
//   list          what the list mode prints
//   tool-writes   present: the screenshot tool writes the frame (tool-frame
//                 when present, else frame.jpg)
// Every run appends its arguments to "calls" or "tool-calls".
#pragma once
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "capture/capture.hpp"

class FakeHelpers {
 public:
  explicit FakeHelpers(std::filesystem::path folder) : dir_(std::move(folder)) {
    std::filesystem::create_directories(dir_);
    write("sonvel-window", R"(#!/bin/sh
d=$(dirname "$0")
echo "$*" >> "$d/calls"
case "$1" in
  --capture)
    [ -f "$d/capture-hangs" ] && exec sleep 30
    [ -f "$d/capture-ok" ] && cp "$d/frame.jpg" "$3"
    exit 0;;
  --watch)
    mode=$(cat "$d/watch-mode" 2>/dev/null || echo ready)
    case "$mode" in
      error) echo ERROR; exit 1;;
      silent) exec sleep 30;;
    esac
    echo READY
    while IFS= read -r line; do
      case "$line" in
        "shoot "*)
          p="${line#shoot }"
          r=$(cat "$d/shot-reply" 2>/dev/null || echo ok)
          case "$r" in
            ok) cp "$d/frame.jpg" "$p" && echo ok;;
            silent) exec sleep 30;;
            *) echo "err $r";;
          esac;;
      esac
    done;;
  *)
    [ -f "$d/list-hangs" ] && exec sleep 30
    cat "$d/list" 2>/dev/null;;
esac
)");
    write("sonvel-screencapture", R"(#!/bin/sh
d=$(dirname "$0")
echo "$*" >> "$d/tool-calls"
for a; do last="$a"; done
src="$d/frame.jpg"
[ -f "$d/tool-frame" ] && src="$d/tool-frame"
[ -f "$d/tool-writes" ] && cp "$src" "$last"
exit 0
)");
  }

  capture::Tools tools(bool window_helper = true, bool screenshot_tool = true) const {
    capture::Tools t;
    if (window_helper) t.window_helper = dir_ / "sonvel-window";
    if (screenshot_tool) t.screenshot_tool = dir_ / "sonvel-screencapture";
    // Short enough for the hang cases, long enough for a shell script to
    // answer on a loaded machine.
    t.ready_wait = std::chrono::milliseconds(4000);
    t.shot_wait = std::chrono::milliseconds(2000);
    t.one_shot_limit = std::chrono::milliseconds(4000);
    t.list_limit = std::chrono::milliseconds(4000);
    t.term_grace = std::chrono::milliseconds(300);
    return t;
  }

  void set(const std::string& name, const std::string& content = "") const { std::ofstream(dir_ / name) << content; }
  void clear(const std::string& name) const { std::filesystem::remove(dir_ / name); }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  void write(const std::string& name, const std::string& script) const {
    std::ofstream(dir_ / name) << script;
    ::chmod((dir_ / name).c_str(), 0755);
  }
  std::filesystem::path dir_;
};
