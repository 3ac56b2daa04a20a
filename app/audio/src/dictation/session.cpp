// A dictation take: toggle starts it (capture thread + worker), the worker
// shows level and live text, cancel ends it without pasting, shutdown frees
// the cached model at exit.
//
// Slot states: idle (no session, not starting) -> starting (toggle between
// its first and last lock; a second toggle returns, cancel leaves a mark)
// -> running (session stored) -> idle (finish or cancel takes it out).
#include <cmath>
#include <future>

#include "audio/dictation/dictation.hpp"
#include "audio/recording/mic_capture.hpp"
#include "audio/transcribe/segment.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "storage/settings.hpp"

namespace dictation {
namespace {

using namespace std::chrono_literals;
using Samples = core::Guarded<std::vector<float>>;

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds span) override { std::this_thread::sleep_for(span); }
  std::chrono::nanoseconds real(std::chrono::nanoseconds span) override { return span; }
};

void overlay_event(DictationState& state, std::string_view event, const Json& payload) {
  if (state.services.to_overlay) state.services.to_overlay(event, payload);
}

void broadcast(DictationState& state, std::string_view event, const Json& payload) {
  if (state.services.broadcast) state.services.broadcast(event, payload);
}

std::optional<Frame> saved_frame(DictationState& state) {
  if (!state.services.db) return std::nullopt;
  auto db = state.services.db->lock();
  if (!db) return std::nullopt;
  auto text = store::get_setting(**db, kOverlayRectKey);
  return text ? parse_frame(*text) : std::nullopt;
}

// Shows the overlay for a new take; true when it existed already.
bool show_for_take(DictationState& state, const std::optional<Frame>& frame) {
  bool existed = false;
  auto& desktop = *state.services.desktop;
  (void)state.services.run_on_main([&] {
    try {
      existed = desktop.overlay_exists();
      if (!existed && !desktop.overlay_create()) return;
      place_overlay(desktop, frame);
      (void)desktop.overlay_show();
      (void)desktop.overlay_focus();
    } catch (const std::exception&) {
      // best effort: the take goes on without a window
    }
  });
  return existed;
}

// Passed by value to the capture thread. The shared pointers keep the buffer and the stop flag
// alive for a thread that outlasts the take that started it.
struct Capture {
  std::shared_ptr<audio::InputHost> host;
  audio::DefaultInput input;
  std::shared_ptr<Samples> buffer;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<Clock> clock;
};

// Runs on the capture thread and owns the stream from opening to stop. Each path sets `report`
// once: an error before the return, or success just before the loop, and toggle waits on that
// answer before it starts the worker.
void run_capture(Capture c, std::promise<Status> report) {
  const auto format = c.input.config.format;
  if (format != audio::SampleFormat::F32 && format != audio::SampleFormat::I16 &&
      format != audio::SampleFormat::U16) {
    report.set_value(core::fail("unsupported sample format: " + std::string(audio::format_name(format))));
    return;
  }
  // A device that states 0 channels is treated as mono, so the downmix gets a channel count of at
  // least 1.
  const std::size_t channels = std::max<std::size_t>(c.input.config.channels, 1);
  audio::InputCallbacks callbacks;
  // Audio system thread: convert, downmix, append; nothing else.
  callbacks.data = [buffer = c.buffer, format, channels](std::span<const std::byte> bytes) {
    auto samples = recording::samples_to_f32(bytes, format);
    if (!samples) return;
    auto mono = audio::downmix_mic_to_mono(*samples, channels);
    // Conversion and downmix are done by now, so the lock covers the append alone and the worker's
    // copies hold the audio thread up as little as possible.
    if (auto held = buffer->lock()) (*held)->insert((*held)->end(), mono.begin(), mono.end());
  };
  callbacks.error = [](const std::string&) {};
  auto stream = c.host->build_input_stream(c.input.device, c.input.config, std::move(callbacks));
  if (!stream) {
    report.set_value(core::fail("could not open microphone: " + stream.error()));
    return;
  }
  if (auto started = (*stream)->start(); !started) {
    report.set_value(core::fail("could not start mic: " + started.error()));
    return;
  }
  // Reported before the loop, since the loop lasts as long as the take. The flag is polled every
  // 100 ms, and the stream lives until this function returns.
  report.set_value({});
  while (!c.stop->load()) c.clock->sleep_for(100ms);
}

// Copies under the lock so that a decode, which can take far longer, runs without blocking the
// audio callback. A failed lock reads as no audio.
std::vector<float> copy_of(Samples& buffer) {
  auto held = buffer.lock();
  return held ? **held : std::vector<float>{};
}

// Loudness for the overlay's meter: the root mean square of the newest fifth of a second, times
// 12, capped at 1. At 16000 Hz that is the last 3200 samples; a steady amplitude of 0.05 gives
// 0.6, and anything above about 0.083 shows as full.
float level_of(Samples& buffer, uint32_t rate) {
  auto held = buffer.lock();
  if (!held || (*held)->empty()) return 0.0f;
  const auto& all = **held;
  // The inner maximum keeps n at 1 or more for a rate below 5, so the division below is never by
  // zero; the minimum covers a take shorter than the window.
  const std::size_t n = std::min<std::size_t>(all.size(), std::max<uint32_t>(rate / 5, 1));
  double sum = 0;
  for (std::size_t i = all.size() - n; i < all.size(); ++i) sum += static_cast<double>(all[i]) * all[i];
  return std::min(static_cast<float>(std::sqrt(sum / static_cast<double>(n))) * 12.0f, 1.0f);
}

struct Worker {
  std::weak_ptr<DictationState> state;
  std::shared_ptr<WhisperCache> cache;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<Samples> buffer;
  std::shared_ptr<core::Guarded<std::optional<std::string>>> result;
  uint32_t rate = 16000;
};

// Loads the decoder if needed, then alternates level and partial text until stop, and last writes
// the full text to `result`. The locked `owner` keeps the state alive for the whole run, so the
// references taken from it stay valid.
void run_worker(Worker w) {
  auto owner = w.state.lock();
  if (!owner) return;
  DictationState& state = *owner;
  Clock& clock = *state.services.clock;
  // Held for the entire run, not per decode: a worker of a later take waits here until this one is
  // done, and shutdown can't free the decoder while it is in use.
  std::lock_guard cache(w.cache->mutex);
  if (!w.cache->decoder) {
    overlay_event(state, "dictation://state", "preparing");
    auto loaded = state.services.load_decoder ? state.services.load_decoder()
                                              : Result<std::unique_ptr<Decoder>>(core::fail("no speech model"));
    // The cache stays empty after a failed load, so the next take tries again. `result` is left
    // unset.
    if (!loaded) {
      overlay_event(state, "dictation://error", loaded.error());
      return;
    }
    w.cache->decoder = std::move(*loaded);
  }
  Decoder& decoder = *w.cache->decoder;
  overlay_event(state, "dictation://state", "listening");
  auto last_level_at = clock.now();
  auto last_partial_at = clock.now();
  std::chrono::nanoseconds last_duration{0};
  std::size_t done_count = 0;
  while (!w.stop->load()) {
    clock.sleep_for(100ms);
    // The loop wakes about every 100 ms, so a 140 ms limit is met on every second pass: the level
    // goes out roughly every 200 ms.
    if (clock.now() - last_level_at >= 140ms) {
      last_level_at = clock.now();
      overlay_event(state, "dictation://level", level_of(*w.buffer, w.rate));
    }
    // The pause grows with the cost of decoding. If the last pass took 900 ms, the next waits at
    // least 1.8 s, so partials use no more than about a third of the time; quick passes wait 200
    // ms.
    if (clock.now() - last_partial_at >= std::max<std::chrono::nanoseconds>(200ms, 2 * last_duration)) {
      auto copy = copy_of(*w.buffer);
      // Needs half a second of new audio, 8000 samples at 16000 Hz. Otherwise the timer is left as
      // it was and the check repeats on the next pass.
      if (copy.size() >= done_count + w.rate / 2) {
        const auto began = clock.now();
        auto text = transcribe_reusing(decoder, copy, w.rate);
        last_partial_at = clock.now();
        last_duration = last_partial_at - began;
        overlay_event(state, "dictation://partial", text);
        // Uses the size of the copy, not of the live buffer, so samples that arrived during the
        // decode still count as new. Each partial decodes the take from its start and so replaces
        // the one before.
        done_count = copy.size();
      }
    }
  }
  // Partials can lag behind the buffer, so the whole take is decoded once more. This also happens
  // after a cancel, as the stop flag is the same; cancel just doesn't read `result`.
  auto text = transcribe_reusing(decoder, copy_of(*w.buffer), w.rate);
  if (auto held = w.result->lock()) **held = std::move(text);
}

// Ends a take's threads: capture first, then the worker, each waited for
// at most 3 s.
void end_threads(DictationState& state, DictationSession& session) {
  // Must come before the waits, because both thread loops end on this flag alone.
  session.stop->store(true);
  if (session.capture_thread) join_timeout(state, std::move(*session.capture_thread));
  if (session.worker_thread) join_timeout(state, std::move(*session.worker_thread));
  session.capture_thread.reset();
  session.worker_thread.reset();
}

// Each way out of toggle after it set `starting` has to clear it, here or when the session is
// stored; otherwise every later toggle would return at its first check.
void end_start(DictationState& state) {
  if (auto slot = state.session.lock()) {
    (*slot)->starting = false;
    (*slot)->cancel_while_starting = false;
  }
}

// The slot is freed last, so a new toggle can't show its overlay and then have this call hide it.
void refuse_start(DictationState& state, const std::string& why) {
  hide_overlay(state);
  broadcast(state, "dictation://unavailable", "Couldn't start dictation: " + why);
  end_start(state);
}

}  // namespace

std::shared_ptr<Clock> system_clock() { return std::make_shared<SystemClock>(); }

// Fills in the services that the code uses without a check. Others, such as db, to_overlay and
// shortcuts, may stay empty and are tested at each use.
DictationState::DictationState(Services s) : services(std::move(s)) {
  if (!services.clock) services.clock = system_clock();
  if (!services.desktop) services.desktop = no_display_desktop();
  if (!services.run_on_main)
    services.run_on_main = [](const std::function<void()>& work) -> Status {
      work();
      return {};
    };
  if (!services.input_host) services.input_host = [] { return audio::input_host(); };
  if (!services.log) services.log = [](const std::string& line) { core::log::line("", line); };
}

// Only at exit with a take still running: its threads are left to end with
// the process rather than joined here.
DictationState::~DictationState() {
  auto slot = session.lock();
  if (!slot || !(*slot)->session) return;
  auto& running = *(*slot)->session;
  running.stop->store(true);
  // Destroying a std::thread that is still joinable ends the process through std::terminate, so
  // both are detached. Joining could also mean a thread waiting for itself, since the worker may
  // drop the last reference to this state.
  if (running.capture_thread && running.capture_thread->joinable()) running.capture_thread->detach();
  if (running.worker_thread && running.worker_thread->joinable()) running.worker_thread->detach();
}

// Used for both partials and the final text. Input without speech returns empty text before the
// decoder is called.
std::string transcribe_reusing(Decoder& decoder, std::span<const float> samples, uint32_t rate) {
  if (samples.empty()) return {};
  auto audio16 = audio::resample_to_16k(samples, rate);
  if (!audio::has_speech(audio16, audio::kSpeechThreshold)) return {};
  float peak = 0;
  for (float s : audio16) peak = std::max(peak, std::fabs(s));
  // Lifts quiet input to a peak of 0.5, by at most 30 times: a peak of 0.1 gets gain 5, while 0.01
  // would need 50 and stops at 30, reaching 0.3. The test against 0 avoids dividing by zero.
  if (peak > 0 && peak < 0.25f) {
    const float gain = std::min(0.5f / peak, 30.0f);
    for (float& s : audio16) s = std::clamp(s * gain, -1.0f, 1.0f);
  }
  std::string joined;
  for (const auto& raw : decoder.decode(audio16)) {
    auto piece = core::text::trim(raw);
    if (piece.empty() || transcribe::is_hallucination(piece)) continue;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return joined;
}

// Starts a take or finishes the running one. The slow work between the two locks runs unlocked,
// with `starting` holding the slot, so cancel can get in meanwhile.
void toggle(DictationState& state) {
  bool running = false;
  {
    auto slot = state.session.lock();
    if (!slot || (*slot)->starting) return;  // another take is on its way up
    running = (*slot)->session.has_value();
    if (!running) {
      (*slot)->starting = true;
      (*slot)->cancel_while_starting = false;
    }
  }
  if (running) return finish(state);

  // A running recording keeps dictation out. The overlay isn't up yet, so clearing the slot is all
  // there is to undo.
  if (state.services.recording_active && state.services.recording_active->load()) {
    broadcast(state, "dictation://unavailable", std::string(kRecordingText));
    end_start(state);
    return;
  }
  ++state.overlay_epoch;
  auto target_pid = int64_t{-1};
  std::optional<Target> target;
  {
    // Must be read before show_for_take, which gives the overlay the focus; after that the active
    // window would no longer be the one the user was in.
    auto active = on_main_guarded<std::optional<Target>>(state, "frontmost_pid",
                                                         [](Desktop& d) { return d.active_window(); });
    if (active && *active) {
      target = **active;
      target_pid = target->pid > 0 ? target->pid : -1;
    }
  }
  const auto frame = saved_frame(state);
  // A reused window may still show the previous take's text and state, so both are reset.
  if (show_for_take(state, frame)) {
    overlay_event(state, "dictation://partial", "");
    overlay_event(state, "dictation://state", "listening");
  }

  auto host = state.services.input_host();
  if (!host) return refuse_start(state, "no input (microphone) device found");
  auto input = audio::default_input(*host);
  if (!input) return refuse_start(state, input.error());

  // Made new for each take, so a thread left over from an earlier one can't write into this take's
  // audio or result.
  auto buffer = std::make_shared<Samples>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto result = std::make_shared<core::Guarded<std::optional<std::string>>>();
  std::promise<Status> started;
  auto report = started.get_future();
  std::thread capture(run_capture, Capture{host, *input, buffer, stop, state.services.clock}, std::move(started));
  // Only a reported error refuses the start. With no answer after 3 s the take goes on, and the
  // capture thread is kept in the session like any other.
  if (report.wait_for(state.services.clock->real(3s)) == std::future_status::ready) {
    if (auto outcome = report.get(); !outcome) {
      stop->store(true);
      capture.join();
      return refuse_start(state, outcome.error());
    }
  }
  std::thread worker(run_worker, Worker{state.weak_from_this(), state.whisper_cache, stop, buffer, result,
                                        input->config.sample_rate});

  DictationSession session{stop, result, std::move(capture), std::move(worker), target_pid, target};
  {
    auto slot = state.session.lock();
    // Checking the mark and storing the session under one lock leaves no gap: a cancel either
    // comes first and is seen here, or comes later and finds the session.
    if (slot && !(*slot)->cancel_while_starting) {
      (*slot)->session = std::move(session);
      (*slot)->starting = false;
      return;
    }
  }
  // Cancelled while starting (or the slot broke): this take never runs.
  end_threads(state, session);
  end_start(state);
  hide_overlay(state);
}

// Taking the session out under the lock makes this caller its sole owner, so a second cancel finds
// nothing to end. The threads are waited for after the lock is released.
void cancel(DictationState& state) {
  std::optional<DictationSession> taken;
  if (auto slot = state.session.lock()) {
    taken = std::exchange((*slot)->session, std::nullopt);
    if ((*slot)->starting) (*slot)->cancel_while_starting = true;
  }
  if (taken) end_threads(state, *taken);
  hide_overlay(state);
}

// Tries for about 200 ms, 20 times 10 ms. If a worker holds the cache all that time, the decoder
// is left in place and exit isn't held up further.
void shutdown(DictationState& state) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::unique_lock held(state.whisper_cache->mutex, std::try_to_lock);
    if (held.owns_lock()) {
      state.whisper_cache->decoder.reset();
      return;
    }
    state.services.clock->sleep_for(10ms);
  }
}

// std::thread has no timed join, so a detached helper joins and signals a promise that is waited
// on instead. After a timeout the helper stays behind to finish the join; it shares ownership of
// the promise, so returning early is fine.
void join_timeout(DictationState& state, std::thread thread) {
  if (!thread.joinable()) return;
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([t = std::move(thread), done]() mutable {
    t.join();
    done->set_value();
  }).detach();
  (void)ended.wait_for(state.services.clock->real(3s));
}

}  // namespace dictation
