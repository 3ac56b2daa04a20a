// Speech for tests and benchmarks, made at run time with espeak-ng: the
// WAV file it writes, read back as 16 kHz mono floats.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio.hpp"
#include "core/process.hpp"

namespace test_support {

// 16-bit PCM WAV to 16 kHz mono floats; empty when it does not parse.
inline std::vector<float> load_wav_16k(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string data{std::istreambuf_iterator<char>(in), {}};
  auto u16 = [&](std::size_t at) { return uint16_t(uint8_t(data[at]) | uint8_t(data[at + 1]) << 8); };
  auto u32 = [&](std::size_t at) { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; };
  uint32_t rate = 0, channels = 1;
  for (std::size_t at = 12; at + 8 <= data.size();) {
    const std::string id = data.substr(at, 4);
    uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      channels = u16(at + 10);
      rate = u32(at + 12);
    } else if (id == "data") {
      size = std::min<uint32_t>(size, static_cast<uint32_t>(data.size() - at - 8));
      std::vector<float> pcm(size / 2);
      for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(u16(at + 8 + 2 * i)) / 32768.0f;
      return audio::resample_to_16k(audio::downmix_to_mono(pcm, channels), rate);
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// `text` spoken by espeak-ng into `wav`, as 16 kHz mono; empty when
// espeak-ng is missing or fails.
inline std::vector<float> espeak_16k(const std::string& text, const std::filesystem::path& wav) {
  auto out = core::process::run({.program = "espeak-ng", .args = {"-w", wav.string(), text},
                                 .stdin_route = core::process::Route::Discard,
                                 .stdout_route = core::process::Route::Discard},
                                "", std::chrono::seconds(60));
  if (!out || out->exit_status != 0) return {};
  return load_wav_16k(wav);
}

}  // namespace test_support
