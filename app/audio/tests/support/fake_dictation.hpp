// Fakes for dictation tests: a clock that runs ten times faster than real
// time (every sleep and wait of dictation goes through it, so the product's
// timings keep their ratios), a decoder whose answers and decode time the
// test sets, and a desktop that records what dictation asked of it.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "audio/dictation/dictation.hpp"

namespace test_support {

using namespace std::chrono_literals;

// Stands in for the time, the speech decoder and the desktop that dictation talks to, so a test
// can drive it without a model or a window system. The test and FakeDecoder share one DecoderLog:
// the test sets the answer, the decode time and the block there, and the decoder reports its
// progress back under the same mutex. FakeDesktop answers from public fields that the test sets,
// and appends the requests it notes to one list in the order they came. A decode time above zero
// needs the log's clock to be set first, because that sleep goes through it.
class FastClock final : public dictation::Clock {
 public:
  static constexpr int kSpeed = 10;
  // Only the time since start_ is stretched: 50 ms of real time after construction reads as start_
  // + 500 ms. Readings of two FastClock objects therefore do not compare.
  std::chrono::steady_clock::time_point now() override {
    return start_ + (std::chrono::steady_clock::now() - start_) * kSpeed;
  }
  void sleep_for(std::chrono::nanoseconds span) override { std::this_thread::sleep_for(span / kSpeed); }
  // Gives the real length of a clock span, for a wait that does not go through sleep_for: 1 s
  // becomes 100 ms.
  std::chrono::nanoseconds real(std::chrono::nanoseconds span) override { return span / kSpeed; }
  // Clock time since the clock was made.
  std::chrono::milliseconds elapsed() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now() - start_);
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

struct DecoderLog {
  std::mutex mutex;
  std::condition_variable changed;
  int loads = 0;
  int decodes = 0;
  // True from the entry of decode() until its sleep is over, the time spent blocked included.
  bool decoding = false;
  std::vector<std::size_t> sizes;  // samples (16 kHz) of each decode
  std::vector<std::string> answer{"hello world"};
  std::chrono::milliseconds decode_time{0};  // clock time per decode
  bool block = false;                        // decodes wait until unblocked
  std::shared_ptr<dictation::Clock> clock;

  void unblock() {
    std::lock_guard held(mutex);
    block = false;
    changed.notify_all();
  }
  // The limit is real time, not clock time. A decode with neither a block nor a decode time can
  // begin and end between two checks, so a test that waits here holds the decode with one of them.
  bool wait_decoding(std::chrono::milliseconds limit) {
    std::unique_lock held(mutex);
    return changed.wait_for(held, limit, [&] { return decoding; });
  }
};

class FakeDecoder final : public dictation::Decoder {
 public:
  explicit FakeDecoder(std::shared_ptr<DecoderLog> log) : log_(std::move(log)) {}
  std::vector<std::string> decode(std::span<const float> samples) override {
    std::unique_lock held(log_->mutex);
    ++log_->decodes;
    log_->decoding = true;
    // The count and the size are recorded before the wait below, so a test can check a decode that
    // is still blocked.
    log_->sizes.push_back(samples.size());
    log_->changed.notify_all();
    // The wait releases the mutex, which lets the test read the log and call unblock().
    log_->changed.wait(held, [&] { return !log_->block; });
    // Copied after the wait, so a test may still change the answer or the time while the decode is
    // blocked.
    auto answer = log_->answer;
    auto time = log_->decode_time;
    // The sleep runs without the mutex; otherwise wait_decoding() could not see the decode until
    // it had ended.
    held.unlock();
    if (time.count() > 0) log_->clock->sleep_for(time);
    held.lock();
    log_->decoding = false;
    return answer;
  }

 private:
  std::shared_ptr<DecoderLog> log_;
};

class FakeDesktop final : public dictation::Desktop {
 public:
  std::mutex mutex;
  std::vector<std::string> calls;
  std::optional<dictation::Target> active{dictation::Target{42, 4242}};
  bool activates = true;  // activate() makes the target active
  bool accessible = true;
  bool secure = false;
  int modifier_polls_held = 0;  // modifiers_held() answers true this often
  std::optional<std::string> paste_error;
  bool clipboard_writable = true;
  dictation::ClipboardSnapshot clipboard;  // what the clipboard holds
  bool exists = false;
  bool visible = false;
  bool can_create = true;
  std::pair<double, double> position{1625, 81}, size{801, 301};
  double scale = 2;
  std::vector<dictation::Monitor> screens{{0, 0, 3840, 2160, 2}};

  std::optional<std::string> text() const {
    // The first item of this type wins; a clipboard that holds only other types has no text.
    for (const auto& item : clipboard.items)
      if (item.target == "UTF8_STRING") return item.bytes;
    return std::nullopt;
  }
  void hold_text(const std::string& t) { clipboard.items = {{"UTF8_STRING", "UTF8_STRING", 8, t}}; }
  std::vector<std::string> log() {
    std::lock_guard held(mutex);
    return calls;
  }
  // Counts whole entries, so a clipboard write is found by "clipboard_set:hello" and not by
  // "clipboard_set".
  int count(std::string_view call) {
    auto all = log();
    return static_cast<int>(std::count(all.begin(), all.end(), call));
  }

  Result<std::optional<dictation::Target>> active_window() override { return note("active_window"), active; }
  Status activate(const dictation::Target& t) override {
    note("activate");
    if (activates) active = t;
    return {};
  }
  Result<bool> is_active(const dictation::Target& t) override {
    // Only the window is compared, and with no active target the answer is false.
    return active && active->window == t.window;
  }
  bool accessibility() override { return accessible; }
  bool secure_input() override { return secure; }
  // The counter drops on each call: a value of 2 answers true, true, then false from there on.
  Result<bool> modifiers_held() override { return modifier_polls_held-- > 0; }
  Status synthesize_paste() override {
    // Noted before the error is looked at, so failed pastes are counted too.
    note("paste");
    if (paste_error) return core::fail(*paste_error);
    return {};
  }
  Result<std::optional<std::string>> clipboard_get_text() override { return text(); }
  Result<bool> clipboard_set_text(const std::string& t) override {
    note("clipboard_set:" + t);
    if (!clipboard_writable) return false;
    hold_text(t);
    return true;
  }
  Result<dictation::ClipboardSnapshot> clipboard_save() override { return clipboard; }
  Result<bool> clipboard_restore(const dictation::ClipboardSnapshot& saved) override {
    note("clipboard_restore");
    clipboard = saved;
    return true;
  }
  bool overlay_exists() override { return exists; }
  Status overlay_create() override {
    note("create");
    if (!can_create) return core::fail("no window");
    exists = true;
    return {};
  }
  Status overlay_show() override { return note("show"), visible = true, Status{}; }
  Status overlay_hide() override { return note("hide"), visible = false, Status{}; }
  Status overlay_focus() override { return note("focus"), Status{}; }
  Status overlay_center() override { return note("center"), Status{}; }
  Status overlay_set_size(double w, double h) override {
    // Fractions are cut off, not rounded: 801.9 by 301.5 is noted as "size 801x301".
    return note("size " + std::to_string(int(w)) + "x" + std::to_string(int(h))), Status{};
  }
  Status overlay_set_position(double x, double y) override {
    return note("move " + std::to_string(int(x)) + "," + std::to_string(int(y))), Status{};
  }
  Result<bool> overlay_visible() override { return visible; }
  Result<std::pair<double, double>> overlay_outer_position() override { return position; }
  Result<std::pair<double, double>> overlay_inner_size() override { return size; }
  Result<double> overlay_scale() override { return scale; }
  Result<std::vector<dictation::Monitor>> monitors() override { return screens; }

 private:
  void note(std::string call) {
    std::lock_guard held(mutex);
    calls.push_back(std::move(call));
  }
};

}  // namespace test_support
