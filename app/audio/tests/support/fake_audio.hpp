// Fakes for recorder tests: an input host whose one microphone the test
// feeds by hand, and a speech engine that answers one segment per chunk and
// remembers what it was given. Both are safe to use from several threads.
#pragma once
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/asr/engine.hpp"
#include "audio/audio.hpp"
#include "audio/recording/recorder.hpp"

namespace test_support {

// The microphone behind FakeInputHost. deliver() plays the audio system's
// callback thread: it hands interleaved float samples, converted to the
// configured format, to the open stream (if any).
struct FakeMic {
  std::mutex mutex;
  audio::InputCallbacks callbacks;
  audio::InputConfig config;
  bool open = false;
  int streams_built = 0;

  // Interleaved samples in [-1, 1].
  void deliver(const std::vector<float>& interleaved) {
    std::vector<std::byte> bytes;
    if (config.format == audio::SampleFormat::I16) {
      bytes.resize(interleaved.size() * 2);
      for (std::size_t i = 0; i < interleaved.size(); ++i) {
        auto v = static_cast<int16_t>(std::lround(std::clamp(interleaved[i], -1.0f, 1.0f) * 32767.0f));
        std::memcpy(bytes.data() + i * 2, &v, 2);
      }
    } else {
      bytes.resize(interleaved.size() * 4);
      // An empty delivery has no buffer to copy from.
      if (!bytes.empty()) std::memcpy(bytes.data(), interleaved.data(), bytes.size());
    }
    std::lock_guard held(mutex);
    if (open && callbacks.data) callbacks.data(bytes);
  }
  void fail_stream(const std::string& text) {
    std::lock_guard held(mutex);
    if (open && callbacks.error) callbacks.error(text);
  }
  bool is_open() {
    std::lock_guard held(mutex);
    return open;
  }
};

class FakeInputStream final : public audio::InputStream {
 public:
  FakeInputStream(std::shared_ptr<FakeMic> mic, Status start_result)
      : mic_(std::move(mic)), start_result_(std::move(start_result)) {}
  ~FakeInputStream() override {
    std::lock_guard held(mic_->mutex);
    mic_->open = false;
    mic_->callbacks = {};
  }
  Status start() override {
    if (!start_result_) return start_result_;
    std::lock_guard held(mic_->mutex);
    mic_->open = true;
    return {};
  }

 private:
  std::shared_ptr<FakeMic> mic_;
  Status start_result_;
};

class FakeInputHost final : public audio::InputHost {
 public:
  explicit FakeInputHost(audio::InputConfig config = {16000, 1, audio::SampleFormat::F32}) {
    mic->config = config;
    this->config = config;
  }
  std::shared_ptr<FakeMic> mic = std::make_shared<FakeMic>();
  std::optional<audio::InputDevice> device = audio::InputDevice{"fake-mic", "Fake microphone"};
  Result<audio::InputConfig> config;
  Status build_result;
  Status start_result;

  std::optional<audio::InputDevice> default_input_device() override { return device; }
  Result<audio::InputConfig> default_input_config(const audio::InputDevice&) override { return config; }
  Result<std::unique_ptr<audio::InputStream>> build_input_stream(const audio::InputDevice&,
                                                                 const audio::InputConfig& c,
                                                                 audio::InputCallbacks callbacks) override {
    if (!build_result) return core::fail(build_result.error());
    std::lock_guard held(mic->mutex);
    mic->config = c;
    mic->callbacks = std::move(callbacks);
    ++mic->streams_built;
    return std::unique_ptr<audio::InputStream>(std::make_unique<FakeInputStream>(mic, start_result));
  }
};

// What the fake engine saw, kept after the engine is gone.
struct EngineLog {
  struct Call {
    std::vector<float> samples;
    int64_t offset_ms = 0;
    std::string speaker;
  };
  std::mutex mutex;
  std::vector<Call> calls;
  bool destroyed = false;
  int finishes = 0;

  std::vector<Call> snapshot() {
    std::lock_guard held(mutex);
    return calls;
  }
};

// One segment per chunk: [offset, offset + chunk length), text "chunk N".
class FakeEngine final : public asr::AsrEngine {
 public:
  explicit FakeEngine(std::shared_ptr<EngineLog> log) : log_(std::move(log)) {}
  ~FakeEngine() override {
    std::lock_guard held(log_->mutex);
    log_->destroyed = true;
  }
  std::function<Status(int call)> before_call;  // an error fails that chunk
  std::string id() const override { return "fake"; }
  Result<asr::Segments> transcribe(std::span<const float> samples, int64_t offset_ms, const std::string& speaker,
                                   const asr::EngineBias&) override {
    int number = 0;
    {
      std::lock_guard held(log_->mutex);
      log_->calls.push_back({{samples.begin(), samples.end()}, offset_ms, speaker});
      number = static_cast<int>(log_->calls.size());
    }
    if (before_call)
      if (auto ok = before_call(number); !ok) return core::fail(ok.error());
    const int64_t length_ms = static_cast<int64_t>(samples.size()) * 1000 / 16000;
    return asr::Segments{{offset_ms, offset_ms + length_ms, "chunk " + std::to_string(number), speaker}};
  }
  Result<asr::Segments> finish() override {
    std::lock_guard held(log_->mutex);
    ++log_->finishes;
    return asr::Segments{};
  }

 private:
  std::shared_ptr<EngineLog> log_;
};

// Every recorder pause shrunk to milliseconds, limits to seconds.
inline recording::Timing quick_timing() {
  using namespace std::chrono_literals;
  recording::Timing t;
  t.mic_poll = 2ms;
  t.worker_idle = 2ms;
  t.watchdog_tick = 2ms;
  t.drain_poll = 2ms;
  t.stall_limit = 2s;
  t.drain_limit = 20s;
  return t;
}

// A steady tone loud enough for the speech gate.
inline std::vector<float> tone(std::size_t frames, uint32_t rate, float peak, std::size_t channels = 1) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t c = 0; c < channels; ++c)
      out[i * channels + c] = peak * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / rate));
  return out;
}

}  // namespace test_support
