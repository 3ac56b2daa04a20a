// Model files and their downloads. The speech and speaker models are plain
// files in the models folder; a missing one is fetched over https into a
// part file beside it ("ggml-base.en.part") that gets the final name by one
// rename once it is complete and on disk, so a file under its final name is
// whole. Two downloaders:
//   download_if_missing  one attempt (first use of a model),
//   download_resumable   up to 5 attempts with back-off, resuming the part
//                        file by a range request, optional SHA-256 check.
// Only one download per destination runs at a time in this process: a second
// caller waits for the first and then finds the file.
//
//   models::ModelHost host{.models_dir = ..., .whisper_url = ...};
//   auto path = TRY(models::ensure_model(host, [](auto done, auto total) {...}));
//
// Every function blocks the calling worker thread (never the UI thread);
// progress callbacks run on that thread.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace models {

// (downloaded bytes, total bytes)
using Progress = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;

inline constexpr std::string_view kWhisperModelFile = "ggml-base.en.bin";
inline constexpr std::string_view kSegmentationModelFile = "pyannote-segmentation-3.0.onnx";
inline constexpr std::string_view kEmbeddingModelFile = "speaker-embedding-titanet-en.onnx";

// Addresses are settings with these defaults.
inline constexpr std::string_view kWhisperUrlSetting = "models.whisper_url";
inline constexpr std::string_view kSegmentationUrlSetting = "models.segmentation_url";
inline constexpr std::string_view kEmbeddingUrlSetting = "models.embedding_url";
inline constexpr std::string_view kHubUrlSetting = "models.hub_url";
inline constexpr std::string_view kDefaultHubUrl = "https://huggingface.co";
inline constexpr std::string_view kDefaultWhisperUrl =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-base.en.bin";
inline constexpr std::string_view kDefaultSegmentationUrl =
    "https://huggingface.co/csukuangfj/sherpa-onnx-pyannote-segmentation-3-0/resolve/main/model.onnx";
inline constexpr std::string_view kDefaultEmbeddingUrl =
    "https://github.com/k2-fsa/sherpa-onnx/releases/download/speaker-recongition-models/nemo_en_titanet_small.onnx";

inline constexpr int kAttempts = 5;
inline constexpr std::string_view kInterrupted =
    "Download interrupted \u2014 check your connection and retry to resume where it stopped.";

// "model://progress" payload: {"downloaded", "total"}.
struct ProgressEvent {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  Json to_json() const;
};

// Transfer limits; tests shorten them.
struct Tuning {
  // A transfer fails after this long without a byte (not after this long in
  // total: a big model on a slow line keeps arriving).
  std::chrono::seconds silence_limit{120};
  std::chrono::seconds connect_timeout{30};
  // Back-off between resumable attempts (2, 4, 8, 16 s); tests pass a fake.
  std::function<void(std::chrono::seconds)> sleep;
  // Extra trust anchors for tests with a local https server.
  std::string ca_file;
  // Set from any thread to give up: "download cancelled", the part kept.
  const std::atomic<bool>* cancel = nullptr;
};

inline constexpr std::string_view kNotAWhisperModel = "the downloaded model is not a whisper model file";

// The destination with its last extension replaced by "part".
std::filesystem::path part_file(std::filesystem::path destination);

// Judges a complete part file before it may take the final name; an error
// deletes it and is the download's answer.
using Verify = std::function<Status(const std::filesystem::path& part)>;

// One attempt; success at once when a file exists at `destination` (unless
// other users can write it: "refused the model file ..."). Errors:
// "download failed: {reason}", "download failed: HTTP {status}",
// "download incomplete: {got}/{total} bytes" (a short or empty body), what
// `verify` says, the system's text for file errors. Nothing gets the final
// name on failure.
Status download_if_missing(const std::string& url, const std::filesystem::path& destination,
                           const Progress& progress, const Tuning& tuning = {}, const Verify& verify = {});

// `sha256`: none or empty for no check, else 64 hex digits in either case
// ("invalid SHA-256 digest" otherwise, before any transfer). A mismatch
// deletes the part file and is final; an exhausted retry budget answers
// kInterrupted and keeps the part file for the next call.
Status download_resumable(const std::string& url, const std::filesystem::path& destination,
                          const std::optional<std::string>& sha256, const Progress& progress,
                          const Tuning& tuning = {});

// Where models live and where the whisper model comes from.
struct ModelHost {
  // local_llm::models_dir for the application.
  std::function<Result<std::filesystem::path>()> models_dir;
  std::string whisper_url{kDefaultWhisperUrl};
  // Pinned when the build knows them: a download that differs is discarded.
  std::optional<std::uint64_t> whisper_size;
  std::string whisper_sha256;
  Tuning tuning;
};

// Path of "ggml-base.en.bin" in the models folder, downloaded when missing.
// A download must match the pinned size and SHA-256 (when set) and be laid
// out as a whisper model (magic, sizes in the header, tensor records and
// their count) before it replaces anything; otherwise it is deleted and the
// answer is kNotAWhisperModel (or the size or checksum mismatch). An
// existing model file that other users can write is refused.
Result<std::filesystem::path> ensure_model(const ModelHost& host, const Progress& progress);

// The checks of a downloaded whisper model, on its part file.
Status verify_whisper_download(const std::filesystem::path& part, std::optional<std::uint64_t> size,
                               std::string_view sha256);

}  // namespace models
