// The recording's microphone thread: opens the default input, converts every
// delivered buffer to float mono and appends it to the shared microphone
// buffer, until the stop flag is set. It reports once whether the
// microphone started.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "audio/audio.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace recording {

// Float 32 as is, signed 16-bit / 32767, unsigned 16-bit / 65535 x 2 - 1.
// None for any other format. A trailing partial sample is dropped.
std::optional<std::vector<float>> samples_to_f32(std::span<const std::byte> bytes, audio::SampleFormat format);

// Wakes the recording's sleeping threads when the stop raises a flag, so
// that none sits out the rest of its poll first.
struct Wakeup {
  std::mutex mutex;
  std::condition_variable changed;

  // Sleeps for `limit`, or less once `done` holds after a ring.
  template <class Done>
  void sleep(std::chrono::milliseconds limit, Done done) {
    std::unique_lock held(mutex);
    changed.wait_for(held, limit, done);
  }
  // After the flag is set: the empty lock orders it before any waiter's
  // check, so no ring is lost.
  void ring() {
    { std::lock_guard held(mutex); }
    changed.notify_all();
  }
};

struct MicCapture {
  std::shared_ptr<audio::InputHost> host;
  audio::DefaultInput input;
  std::shared_ptr<core::Guarded<std::vector<float>>> buffer;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<std::atomic<bool>> stop;
  std::function<void(std::string_view, const Json&)> emit;
  std::chrono::milliseconds poll{100};
  std::shared_ptr<Wakeup> wake = std::make_shared<Wakeup>();  // rung when `stop` is set
};

// The thread body. `report` gets success once the stream runs, or the
// failure's text (which also goes out as "recording://error").
void run_mic_capture(MicCapture capture, std::promise<Status> report);

}  // namespace recording
