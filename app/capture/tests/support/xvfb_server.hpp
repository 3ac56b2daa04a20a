// A private Xvfb for one test program: it picks a free display number itself
// (-displayfd), so test programs may run side by side. DISPLAY points at it
// while it lives.
//
//   XvfbServer x(1280, 800, 24);
//   ASSERT_TRUE(x.ready()) << x.problem();
#pragma once
#include <cstdlib>
#include <optional>
#include <string>

#include "core/process.hpp"

// Starts a display server, waits up to 20 seconds for the display number on its standard output,
// and points DISPLAY at it. DISPLAY belongs to the whole process, so clients must connect after
// construction and finish before destruction. Check ready() first; problem() holds the reason when
// the start failed.
class XvfbServer {
 public:
  XvfbServer(int width, int height, int depth) {
    auto child = core::process::Child::spawn(
        {.program = "Xvfb",
         .args = {"-displayfd", "1", "-screen", "0",
                  std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth), "-nolisten",
                  "tcp", "-noreset"},
         .stdin_route = core::process::Route::Discard,
         .stdout_route = core::process::Route::Pipe,
         .stderr_route = core::process::Route::Discard});
    if (!child) {
      problem_ = "cannot start Xvfb: " + child.error();
      return;
    }
    std::string line;
    auto got = child->read_line(line, {.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20), .stop = {}});
    if (!got || *got != core::process::ReadEnd::Line || line.empty()) {
      problem_ = "Xvfb reported no display";
      return;
    }
    // Copied before setenv, which may invalidate the text getenv returned.
    if (const char* old = std::getenv("DISPLAY")) previous_ = old;
    display_ = ":" + line;
    ::setenv("DISPLAY", display_.c_str(), 1);
    // Set last, so ready() is true only once a display number has arrived and DISPLAY is set.
    child_.emplace(std::move(*child));
  }
  ~XvfbServer() {
    // The server is stopped before DISPLAY changes back.
    if (child_) child_->terminate(std::chrono::milliseconds(2000));
    if (previous_) ::setenv("DISPLAY", previous_->c_str(), 1);
    else ::unsetenv("DISPLAY");
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool ready() const { return child_.has_value(); }
  const std::string& problem() const { return problem_; }
  const std::string& display() const { return display_; }

 private:
  std::optional<core::process::Child> child_;
  std::optional<std::string> previous_;
  std::string display_;
  std::string problem_;
};
