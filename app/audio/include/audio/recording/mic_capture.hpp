// The recording's microphone thread: opens the default input, converts every
// delivered buffer to float mono and appends it to the shared microphone
// buffer, until the stop flag is set. It reports once whether the
// microphone started.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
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

struct MicCapture {
  std::shared_ptr<audio::InputHost> host;
  audio::DefaultInput input;
  std::shared_ptr<core::Guarded<std::vector<float>>> buffer;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<std::atomic<bool>> stop;
  std::function<void(std::string_view, const Json&)> emit;
  std::chrono::milliseconds poll{100};
};

// The thread body. `report` gets success once the stream runs, or the
// failure's text (which also goes out as "recording://error").
void run_mic_capture(MicCapture capture, std::promise<Status> report);

}  // namespace recording
