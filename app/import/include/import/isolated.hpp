// Previews and media decoding of files from outside, run in a child process
// (the `sonvel-parse` helper) where a crash, a runaway parser or a memory
// blow-up costs only the child. The child limits its own address space and
// CPU time and gives up the network before it opens the file; this side
// adds a wall-clock limit, cancellation, and caps on the answer it reads
// back over the pipe.
//
//   import::isolated::Parser parser{.program = helper};
//   auto preview = TRY(import::isolated::preview_file(parser, path, stop));
//   auto decoded = TRY(import::isolated::decode_audio_file(parser, path, &cancel));
//
// Both block the calling thread until the child answers or is ended: call
// them from a worker thread, never from a window's main thread.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/result.hpp"
#include "import/audio_file.hpp"
#include "import/preview.hpp"

namespace import::isolated {

struct Limits {
  std::uint64_t memory_bytes = 0;  // the child's address space (not applied in sanitizer builds)
  std::uint32_t cpu_seconds = 0;
  std::chrono::milliseconds wall{0};
};

// A preview of an ordinary document takes well under a second; a 13 KB PDF
// built to be slow takes minutes.
inline constexpr Limits kPreviewLimits{1ull << 30, 30, std::chrono::seconds(30)};
// The child streams its output, so it needs little memory; four hours of
// audio decode in a few minutes.
inline constexpr Limits kDecodeLimits{1ull << 30, 1800, std::chrono::minutes(30)};

// The preview record's JSON: the text and its segments.
inline constexpr std::uint64_t kPreviewAnswerLimit = 2 * kPreviewByteLimit + (1u << 20);

struct Parser {
  std::filesystem::path program;
  Limits preview = kPreviewLimits;
  Limits decode = kDecodeLimits;
  std::uint64_t preview_answer_bytes = kPreviewAnswerLimit;
};

inline constexpr std::string_view kPreviewCancelled = "could not read file: the preview was cancelled";
inline constexpr std::string_view kDecodeTookTooLong = "error decoding audio: decoding took too long";
inline constexpr std::string_view kDecoderFailed = "error decoding audio: the decoder failed on this file";

// import::preview_file in the child. Besides its errors: kTooComplex when the
// child crashes or runs out of memory, kTookTooLong past the CPU or wall
// limit, kTooLarge when the answer passes the parser's answer cap, and
// kPreviewCancelled when `stop` (polled about every 50 ms) answers true.
[[nodiscard]] Result<ImportPreview> preview_file(const Parser& parser, const std::filesystem::path& path,
                                                 const std::function<bool()>& stop = {});

// import::audio::decode_audio_file in the child; memory here grows as it
// does there (the declared length reserved up front). Besides its errors:
// kDecoderFailed, kDecodeTookTooLong, audio::kTooLong past four hours of
// output, and "import cancelled" when `cancel` is set.
[[nodiscard]] Result<audio::DecodedAudio> decode_audio_file(const Parser& parser, const std::filesystem::path& path,
                                                            const std::atomic<bool>* cancel = nullptr);

// The child's side, the whole of sonvel-parse's main:
//   sonvel-parse preview|decode PATH MEMORY_BYTES CPU_SECONDS
// Answers in frames on stdout; status 2 for wrong arguments. It opens no
// socket: a seccomp filter refuses them where the kernel allows one.
int serve(int argc, char** argv);

}  // namespace import::isolated
