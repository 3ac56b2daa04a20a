// 16-bit PCM WAV files of 16 kHz mono speech: the recording handed to cloud
// transcription. The file appears under its final name only once complete;
// a failed write leaves nothing behind.
#pragma once
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace audio {

inline constexpr std::uint32_t kWavSampleRate = 16000;

// Clamped to [-1, 1], scaled by 32767 and truncated toward zero, so both
// full-scale ends are 32767 in size (-1.0 gives -32767).
std::int16_t to_pcm16(float sample);

// The whole file: a 44-byte RIFF header followed by the samples.
std::vector<std::uint8_t> wav_bytes(std::span<const float> samples);

// Writes under a temporary name beside `path` (mode 0600, never through a
// link) and renames it into place; on any failure the temporary file is
// removed. Errors: "could not write audio file: <system text>".
[[nodiscard]] Status write_wav(const std::filesystem::path& path, std::span<const float> samples);

struct WavAudio {
  std::uint32_t sample_rate = 0;
  std::vector<float> samples;  // mono (channels averaged), in [-1, 1)
};

// Reads a PCM 16-bit WAV file. Errors: "could not read audio: <why>".
[[nodiscard]] Result<WavAudio> read_wav(const std::filesystem::path& path);
[[nodiscard]] Result<WavAudio> parse_wav(std::span<const std::uint8_t> bytes);

}  // namespace audio
