// The whisper.cpp transcriber: loads a model once, decodes 16 kHz chunks
// into segments with fixed greedy parameters, and drops filler output.
// whisper.cpp's log goes through one callback: errors are kept per thread
// to become error texts (and printed), chatter is dropped.
#include "audio/transcribe/transcriber.hpp"

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include <ggml-backend.h>
#include <whisper.h>

#include "../unicode_text.hpp"
#include "core/text.hpp"
#include "model_file.hpp"

namespace transcribe {
namespace {

// Loads a checked whisper model and turns chunks of audio into time-stamped segments. create()
// works in a fixed order: log hook, processor backend, file check, context, then decoding state.
// transcribe() holds the model's mutex for the whole decode, since calls share that one state, and
// sends each result through segment_from_whisper(). While either runs whisper, an ErrorCapture
// points t_error_capture at its own string, and on_whisper_log() fills it with the text for a
// failure.
thread_local std::string* t_error_capture = nullptr;
// Level of the last message that was not a continuation, kept per thread so that lines from two
// threads do not mix.
thread_local bool t_last_was_error = false;

void on_whisper_log(ggml_log_level level, const char* text, void*) {
  // A continuation carries no severity of its own and takes that of the message it extends: after
  // an error it is captured and printed, after an info line it is dropped.
  const bool error = level == GGML_LOG_LEVEL_ERROR || (level == GGML_LOG_LEVEL_CONT && t_last_was_error);
  if (level != GGML_LOG_LEVEL_CONT) t_last_was_error = level == GGML_LOG_LEVEL_ERROR;
  if (error && t_error_capture) t_error_capture->append(text);
  if (error || level == GGML_LOG_LEVEL_WARN) std::fprintf(stderr, "[whisper] %s", text);
}

void install_log_once() {
  static std::once_flag once;
  // The hook is global to the process, so it is set once, and the per-thread pointers decide who
  // receives the text.
  std::call_once(once, [] { whisper_log_set(on_whisper_log, nullptr); });
}


// Collects whisper's error lines while alive (on this thread).
class ErrorCapture {
 public:
  // Saving the earlier pointer lets captures nest. They must end in reverse order on the thread
  // that made them.
  ErrorCapture() : previous_(t_error_capture) { t_error_capture = &text_; }
  ~ErrorCapture() { t_error_capture = previous_; }
  // A copy would restore the pointer a second time, and might do so while another capture is
  // active.
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  std::string text(std::string_view fallback) const {
    // Trimming comes first, as a final newline would otherwise leave an empty last line: "a\nb\n"
    // gives "b".
    std::string_view trimmed = core::text::trim(text_);
    // Keep the last line: earlier ones are usually the same failure's context.
    if (auto nl = trimmed.rfind('\n'); nl != std::string_view::npos) trimmed = trimmed.substr(nl + 1);
    return trimmed.empty() ? std::string(fallback) : std::string(trimmed);
  }

 private:
  std::string text_;
  std::string* previous_;
};

struct ContextFree {
  void operator()(whisper_context* c) const { whisper_free(c); }
};
struct StateFree {
  void operator()(whisper_state* s) const { whisper_free_state(s); }
};

}  // namespace

// Leaves two hardware threads free on larger machines and never goes below 2: 8 gives 6, 5 gives
// 3, 4 or fewer give 2. Zero means the count is unknown.
int decode_threads(unsigned hardware) {
  if (hardware == 0) return 2;
  return hardware > 4 ? static_cast<int>(hardware - 2) : 2;
}

std::optional<Segment> segment_from_whisper(std::string_view raw_text, int64_t t0_centis, int64_t t1_centis,
                                            int64_t offset_ms, const std::string& speaker) {
  // Repaired before anything else so that the filter and the stored text get valid UTF-8. trimmed
  // is a view into this string, so it is copied into the Segment.
  const std::string text = core::text::lossy_utf8(raw_text);
  const std::string_view trimmed = core::text::trim(text);
  if (trimmed.empty() || is_hallucination(trimmed)) return std::nullopt;
  return Segment{
      .t0_ms = offset_ms + 10 * t0_centis,
      .t1_ms = offset_ms + 10 * t1_centis,
      .text = std::string(trimmed),
      .speaker = speaker,
  };
}

// Kept behind a pointer so that a Transcriber can be moved although a mutex cannot. Members are
// destroyed in reverse order, so state has to stay declared after context.
struct Transcriber::Model {
  std::unique_ptr<whisper_context, ContextFree> context;
  std::unique_ptr<whisper_state, StateFree> state;  // freed before its context
  std::mutex mutex;
};

Transcriber::Transcriber(std::unique_ptr<Model> model) : model_(std::move(model)) {}
Transcriber::Transcriber(Transcriber&&) noexcept = default;
Transcriber& Transcriber::operator=(Transcriber&&) noexcept = default;
// Defaulted here, after Model is complete, because unique_ptr needs the full type to delete it.
Transcriber::~Transcriber() = default;

bool load_cpu_backend() {
#ifdef GGML_BACKEND_DL
  // A static local is initialized once even with several threads calling, and the outcome is kept:
  // after a failure, later calls return false without trying again.
  static const bool loaded = [] {
    // The modules sit beside the ggml library this process loaded, in the
    // build tree and in an install alike. ggml's own default would also
    // search a folder compiled in at build time and the working directory,
    // where anyone could leave a library for us to load.
    Dl_info self{};
    // Looks up which loaded library contains this ggml function, and thereby its folder.
    if (::dladdr(reinterpret_cast<void*>(&ggml_backend_load_all_from_path), &self) == 0 || !self.dli_fname)
      return false;
    const std::string dir = std::filesystem::path(self.dli_fname).parent_path().string();
    // A library path without a folder part gives an empty string, which stands for the current
    // directory.
    ggml_backend_load_all_from_path(dir.empty() ? "." : dir.c_str());
    return ggml_backend_dev_count() > 0;
  }();
  return loaded;
#else
  return true;
#endif
}

Result<Transcriber> Transcriber::create(const std::string& model_path) {
  install_log_once();
  if (!load_cpu_backend())
    return core::fail("failed to load model: no processor backend could be loaded (the ggml-cpu modules "
                      "belong beside the program)");
  if (auto checked = check_model_file(model_path); !checked)
    return core::fail("failed to load model: " + checked.error());

  auto model = std::make_unique<Model>();
  // Declared before both whisper calls so that it hears their errors; leaving the function by any
  // path restores the earlier pointer.
  ErrorCapture errors;
  try {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = true;  // a no-op in the CPU-only build; kept for GPU builds
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    // The context is made without a built-in state, as decoding uses the separate one created
    // next.
    model->context.reset(whisper_init_from_file_with_params_no_state(model_path.c_str(), params));
    if (!model->context)
      return core::fail("failed to load model: " + errors.text("whisper could not read the model"));
    model->state.reset(whisper_init_state(model->context.get()));
    if (!model->state) return core::fail(errors.text("failed to create the whisper decoding state"));
  } catch (const std::exception& e) {
    return core::fail("failed to load model: " + std::string(e.what()));
  }
  return Transcriber(std::move(model));
}

Result<std::vector<Segment>> Transcriber::transcribe(std::span<const float> samples, int64_t offset_ms,
                                                     const std::string& speaker,
                                                     const std::optional<std::string>& initial_prompt) {
  if (samples.empty()) return std::vector<Segment>{};
  // Whisper takes the sample count as an int, so a larger size would not survive the cast below.
  if (samples.size() > static_cast<std::size_t>(INT_MAX))
    return core::fail("transcription failed: chunk is too long");

  // Held until return, because the segments read after decoding live in the shared state and the
  // next decode would replace them.
  std::lock_guard lock(model_->mutex);
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.strategy = WHISPER_SAMPLING_GREEDY;
  params.greedy.best_of = 1;
  params.n_threads = decode_threads(std::thread::hardware_concurrency());
  params.translate = false;
  params.language = "en";
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.suppress_blank = true;
  // The pointer refers to the caller's string, which outlives the call. An empty prompt is treated
  // as no prompt.
  params.initial_prompt = initial_prompt && !initial_prompt->empty() ? initial_prompt->c_str() : nullptr;

  whisper_state* state = model_->state.get();
  ErrorCapture errors;
  std::vector<Segment> segments;
  try {
    const int rc = whisper_full_with_state(model_->context.get(), state, params, samples.data(),
                                           static_cast<int>(samples.size()));
    if (rc != 0)
      return core::fail("transcription failed: " + errors.text("whisper error " + std::to_string(rc)));

    const int count = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < count; ++i) {
      const char* raw = whisper_full_get_segment_text_from_state(state, i);
      if (!raw) return core::fail(errors.text("whisper gave no text for segment " + std::to_string(i)));
      auto segment = segment_from_whisper(raw, whisper_full_get_segment_t0_from_state(state, i),
                                          whisper_full_get_segment_t1_from_state(state, i), offset_ms, speaker);
      // Blank and filler segments are left out, so the result can be shorter than count, or empty
      // on success.
      if (segment) segments.push_back(std::move(*segment));
    }
  } catch (const std::exception& e) {
    return core::fail("transcription failed: " + std::string(e.what()));
  }
  return segments;
}

}  // namespace transcribe
