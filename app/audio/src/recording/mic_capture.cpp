// The microphone capture thread and the sample conversion its callback does.
// The callback runs on the audio system's thread: convert, downmix, one
// append under the buffer's lock, nothing else.
#include "audio/recording/mic_capture.hpp"

#include <cstring>

namespace recording {

// Capture is split over two threads. run_mic_capture opens the microphone, reports exactly once
// through the promise whether it started, then sleeps until stop is set and closes the stream.
// Meanwhile the data callback converts each block with samples_to_f32, mixes it down and appends
// it to the shared buffer.
std::optional<std::vector<float>> samples_to_f32(std::span<const std::byte> bytes, audio::SampleFormat format) {
  using audio::SampleFormat;
  const std::size_t width = audio::format_bytes(format);
  // Rounds down, so a trailing partial sample is dropped: 7 bytes of I16 give 3 samples.
  const std::size_t count = bytes.size() / width;
  std::vector<float> out(count);
  switch (format) {
    case SampleFormat::F32:
      if (count > 0) std::memcpy(out.data(), bytes.data(), count * sizeof(float));  // an empty span may hold null
      return out;
    case SampleFormat::I16:
      for (std::size_t i = 0; i < count; ++i) {
        int16_t v;
        // Copied bytewise because the span need not be aligned for int16_t.
        std::memcpy(&v, bytes.data() + i * 2, 2);
        // 32767 maps to exactly 1.0, while -32768 lands just below -1.0.
        out[i] = static_cast<float>(v) / 32767.0f;
      }
      return out;
    case SampleFormat::U16:
      for (std::size_t i = 0; i < count; ++i) {
        uint16_t v;
        std::memcpy(&v, bytes.data() + i * 2, 2);
        // Shifts the unsigned range to be centred on zero: 0 gives -1.0 and 65535 gives 1.0.
        out[i] = static_cast<float>(v) / 65535.0f * 2.0f - 1.0f;
      }
      return out;
    default:
      return std::nullopt;
  }
}

void run_mic_capture(MicCapture capture, std::promise<Status> report) {
  const auto config = capture.input.config;
  // Fulfils the promise, which can be set only once, so each caller returns straight after it.
  auto give_up = [&](const std::string& message) {
    capture.emit("recording://error", Json(message));
    report.set_value(core::fail(message));
  };
  // An empty span converts nothing and only asks whether the format is supported, before the
  // device is opened.
  if (!samples_to_f32({}, config.format)) {
    give_up("unsupported sample format: " + std::string(audio::format_name(config.format)));
    return;
  }

  audio::InputCallbacks callbacks;
  // Audio system's thread.
  callbacks.data = [buffer = capture.buffer, paused = capture.paused, stop = capture.stop, config](
                       std::span<const std::byte> interleaved) {
    // After Stop nothing more belongs to the recording.
    if (paused->load() || stop->load()) return;
    auto samples = samples_to_f32(interleaved, config.format);
    if (!samples) return;
    auto mono = audio::downmix_mic_to_mono(*samples, config.channels);
    if (auto held = buffer->lock()) (*held)->insert((*held)->end(), mono.begin(), mono.end());
  };
  // Audio system's thread.
  callbacks.error = [emit = capture.emit, stop = capture.stop](const std::string& text) {
    if (!stop->load()) emit("recording://error", Json("audio stream error: " + text));
  };

  auto stream = capture.host->build_input_stream(capture.input.device, config, std::move(callbacks));
  if (!stream) {
    give_up("could not open microphone: " + stream.error());
    return;
  }
  if (auto started = (*stream)->start(); !started) {
    // The stream is closed before the failure is reported, so whoever waits on the promise doesn't
    // find it still open.
    stream->reset();
    give_up("could not start mic: " + started.error());
    return;
  }
  report.set_value(Status{});
  while (!capture.stop->load()) capture.wake->sleep(capture.poll, [&] { return capture.stop->load(); });
  stream->reset();
}

}  // namespace recording
