// Drives the test-windows fixture program (helpers/window/tests): windows
// with a chosen class, title bytes, size, colour and process id, and a
// client list as a window manager would set it. The windows live as long as
// this object.
//
//   TestWindows windows(WINDOWS_FIXTURE);
//   auto id = windows.create("class=Zoom size=800x600 color=ff0000");
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/process.hpp"

class TestWindows {
 public:
  explicit TestWindows(const std::string& fixture) {
    auto child = core::process::Child::spawn({.program = fixture,
                                              .args = {},
                                              .stdin_route = core::process::Route::Pipe,
                                              .stdout_route = core::process::Route::Pipe,
                                              .stderr_route = core::process::Route::Discard});
    if (child) child_.emplace(std::move(*child));
  }
  ~TestWindows() {
    if (child_) {
      child_->close_stdin();
      child_->terminate(std::chrono::milliseconds(1000));
    }
  }

  bool ready() const { return child_.has_value(); }

  // The answer line, or empty when the fixture did not answer in time.
  std::string command(std::string_view line) {
    if (!child_ || !child_->write_all(std::string(line) + "\n")) return {};
    std::string answer;
    auto got = child_->read_line(answer, {.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40), .stop = {}});
    return got && *got == core::process::ReadEnd::Line ? answer : std::string();
  }

  // A new window; 0 when the fixture failed.
  unsigned long create(std::string_view spec) {
    const std::string answer = command("window " + std::string(spec));
    return answer.starts_with("id ") ? std::stoul(answer.substr(3)) : 0;
  }

  static std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }

 private:
  std::optional<core::process::Child> child_;
};
