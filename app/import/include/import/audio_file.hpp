// Audio and video files to 16 kHz mono samples, and the cutting of a long
// recording into spans of about half a minute that end in quiet moments.
//
//   auto decoded = TRY(import::audio::decode_audio_file(path, cancel_flag));
//   for (auto [start, end] : import::audio::chunk_spans(decoded.samples, 30, 10)) ...
//
// decode_audio_file blocks for as long as decoding the whole file takes:
// call it from a worker thread. The rest is pure arithmetic; any thread.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace import::audio {

inline constexpr std::string_view kImportCancelled = "import cancelled";

// What a file may declare before any of it is decoded: a rate of 1 Hz would
// make 16,000 output samples of every input sample.
inline constexpr std::uint32_t kMinSampleRate = 8000;
inline constexpr std::uint32_t kMaxSampleRate = 384000;
inline constexpr int kMaxChannels = 64;
// Four hours of output (about 920 MB); a longer file is refused, not cut.
inline constexpr std::size_t kMaxOutputSamples = std::size_t{4} * 3600 * 16000;
inline constexpr std::string_view kTooLong = "the audio is longer than 4 hours, the most one import can take";
// A truncated file whose audio was cut before any of it decodes.
inline constexpr std::string_view kEndsEarly = "the file ends before its audio does";

struct DecodedAudio {
  std::vector<float> samples;  // 16 kHz mono
  std::int64_t duration_ms = 0;  // of the decoded output
  std::uint32_t sample_rate = 0;  // of the first decoded buffer, before resampling
};

// mp3, m4a, mp4, wav, flac, ogg, aac, mkv, webm (ASCII case ignored).
bool is_audio_extension(std::string_view extension);

// Linear interpolation to 16 kHz fed one block at a time; the read position
// carries over, so pushing a block in pieces gives the same output as whole.
class StreamingResampler {
 public:
  explicit StreamingResampler(std::uint32_t rate) : rate_(rate) {}
  // Appends the block's output. A rate of 0 produces nothing.
  void push(std::span<const float> block, std::vector<float>& out);
  std::uint32_t rate() const { return rate_; }

 private:
  double pos_ = 0.0;
  std::uint32_t rate_;
  float last_ = 0.0f;
  bool has_last_ = false;
};

// Where a streamed decode puts its output: `expect` once with the declared
// length in seconds (capped at four hours; not called when none is
// declared), then `samples` with consecutive blocks of 16 kHz mono.
struct DecodeSink {
  std::function<void(std::int64_t seconds)> expect;
  std::function<Status(std::span<const float> block)> samples;
};

// The decode below without holding the output: the answer is the sample rate
// of the first decoded buffer. Same errors; kTooLong past `max_samples`.
[[nodiscard]] Result<std::uint32_t> decode_audio_stream(const std::filesystem::path& path,
                                                        const std::atomic<bool>* cancel, const DecodeSink& sink,
                                                        std::size_t max_samples = kMaxOutputSamples);

// Errors: the unsupported-type message, "could not open file: ...",
// "could not read \"ext\" audio: ..." (FFmpeg's text, or words for content
// that is not one of the accepted containers, such as a playlist), "this
// file holds no audio stream" (a video without sound), "the file contains no
// decodable audio track", "no decoder for this audio codec: ...", "error
// reading audio: ...", "error decoding audio: ...", "unsupported audio: ..."
// (a sample rate outside 8-384 kHz or more than 64 channels), kTooLong,
// kEndsEarly, "no audio could be decoded from this file: ..." (an empty track
// or only invalid packets), and "import cancelled" when `cancel` is set
// between two packets. The file is the only thing read: no playlist entry,
// list of files or address inside it is ever opened.
[[nodiscard]] Result<DecodedAudio> decode_audio_file(const std::filesystem::path& path,
                                                     const std::atomic<bool>* cancel = nullptr);

using Span = std::pair<std::size_t, std::size_t>;  // sample indexes, end exclusive

// Contiguous spans covering all samples, each about `target_s` long and cut
// in the middle of the quietest 100 ms within `search_s` before its end,
// never shorter than one second (except the last).
std::vector<Span> chunk_spans(std::span<const float> samples, std::uint32_t target_s, std::uint32_t search_s);

}  // namespace import::audio
