// The recorder with a fake microphone, a fake engine and shrunken pauses:
// events and their order, chunking and offsets, normalisation, the watchdog,
// the stops and their mends, and speaker separation through fakes.
#include "audio/recording/recorder.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "audio/recording/mic_capture.hpp"
#include "audio/recording/spill.hpp"
#include "fake_audio.hpp"
#include "recording_sink.hpp"
#include "test_dir.hpp"

using namespace std::chrono_literals;
using test_support::EngineLog;
using test_support::FakeEngine;
using test_support::FakeInputHost;
using test_support::quick_timing;
using test_support::tone;

namespace {

// One recording's surroundings: a fake host at `config`, a fake engine and
// an event recorder.
struct Rig {
  // The default of 16 kHz mono float is the engine's own rate, so sample counts reach the engine
  // unchanged. Tests of mixing and resampling pass another format.
  explicit Rig(audio::InputConfig config = {16000, 1, audio::SampleFormat::F32})
      : host(std::make_shared<FakeInputHost>(config)) {}

  std::shared_ptr<FakeInputHost> host;
  // Shared with the engines, so the calls can still be read after the recorder has destroyed its
  // engine.
  std::shared_ptr<EngineLog> log = std::make_shared<EngineLog>();
  std::shared_ptr<test_support::RecordingSink> sink = std::make_shared<test_support::RecordingSink>();
  // Runs before an engine call with the call's number, counted from 1, and can fail that call. It
  // is copied when services() runs, so it has to be set before then, like the fields below.
  std::function<Status(int)> engine_step;
  recording::Timing timing = quick_timing();
  diarize::Factories separation;
  std::filesystem::path spill_root;
  system_tap::Options system_audio;

  // The callbacks hold copies of the shared pointers and of the step, not the rig itself. A worker
  // that a stop has given up on can therefore still finish after the rig is gone.
  recording::Services services() {
    recording::Services s;
    s.emit = [sink = sink](std::string_view name, const Json& payload) { sink->emit(name, payload); };
    s.input_host = host;
    s.create_engine = [log = log, step = engine_step](const std::string&,
                                                      const recording::ProgressFn&) -> Result<recording::CreatedEngine> {
      auto engine = std::make_unique<FakeEngine>(log);
      engine->before_call = step;
      return recording::CreatedEngine{std::move(engine), std::nullopt};
    };
    s.timing = timing;
    s.separation = separation;
    s.spill_root = spill_root;
    s.system_audio = system_audio;
    return s;
  }

  // Reports a failed start and returns null, since an ASSERT cannot be used in a function with a
  // result. Callers assert the pointer before they use it.
  std::unique_ptr<recording::Recorder> start(recording::StartOptions options = {}) {
    auto recorder = recording::Recorder::start(services(), options);
    EXPECT_TRUE(recorder) << recorder.error();
    return recorder ? std::move(*recorder) : nullptr;
  }

  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (auto& e : sink->named("recording://status")) out.push_back(e.payload["state"].get<std::string>());
    return out;
  }

  // Checks the condition before the clock, so it is tried at least once and a result that is
  // already there costs no wait. Returns false once the limit has passed, and the caller has to
  // assert on that.
  bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
};

TEST(SampleConversion, FormatsConvertByTheTable) {
  struct Case {
    audio::SampleFormat format;
    std::vector<uint8_t> bytes;
    float expected;
  };
  // The bytes are little-endian, so ff 7f is 0x7fff. Signed samples are divided by 32767, which
  // makes the largest exactly 1 and lets the smallest fall just under -1. Unsigned ones map 0 to
  // -1 and 65535 to 1.
  const Case cases[] = {
      {audio::SampleFormat::I16, {0xff, 0x7f}, 1.0f},                     // 32767
      {audio::SampleFormat::I16, {0x00, 0x80}, -32768.0f / 32767.0f},     // slightly below -1
      {audio::SampleFormat::U16, {0x00, 0x00}, -1.0f},
      {audio::SampleFormat::U16, {0xff, 0xff}, 1.0f},
      {audio::SampleFormat::F32, {0x00, 0x00, 0x00, 0x3f}, 0.5f},
  };
  for (const auto& c : cases) {
    auto out = recording::samples_to_f32(std::as_bytes(std::span(c.bytes)), c.format);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_FLOAT_EQ((*out)[0], c.expected) << audio::format_name(c.format);
  }
  // Spelled out as a number to show that the value is not clamped: -1 would be off by about
  // 0.00003, far more than the tolerance.
  EXPECT_NEAR(*recording::samples_to_f32(std::as_bytes(std::span(cases[1].bytes)), cases[1].format)->data(),
              -1.0000305f, 1e-7);
  // The input is empty, so the refusal can come from the format alone.
  for (auto refused : {audio::SampleFormat::I32, audio::SampleFormat::I8, audio::SampleFormat::F64})
    EXPECT_FALSE(recording::samples_to_f32({}, refused)) << audio::format_name(refused);
}

TEST(RecorderStart, FailuresLeaveNothingRunning) {
  struct Case {
    const char* name;
    // Breaks one step of the start on the fake host, after the rig is built and before the
    // recorder starts.
    std::function<void(FakeInputHost&)> setup;
    std::string error;
  };
  // The rows follow the start in order: finding the device, reading its format, accepting that
  // format, opening the stream and starting it. Each row lets the steps before it succeed.
  const Case cases[] = {
      {"no device", [](FakeInputHost& h) { h.device.reset(); }, "no input (microphone) device found"},
      {"no config", [](FakeInputHost& h) { h.config = core::fail("Access denied"); },
       "no default input config: Access denied"},
      {"32-bit integer", [](FakeInputHost& h) { h.config = audio::InputConfig{48000, 1, audio::SampleFormat::I32}; },
       "unsupported sample format: I32"},
      {"stream refused", [](FakeInputHost& h) { h.build_result = core::fail("No such entity"); },
       "could not open microphone: No such entity"},
      {"start refused", [](FakeInputHost& h) { h.start_result = core::fail("Bad state"); },
       "could not start mic: Bad state"},
  };
  for (const auto& c : cases) {
    TestDir dir;
    Rig rig;
    rig.spill_root = dir.path() / "spill";
    c.setup(*rig.host);
    auto recorder = recording::Recorder::start(rig.services(), {});
    ASSERT_FALSE(recorder) << c.name;
    EXPECT_EQ(recorder.error(), c.error) << c.name;
    // Matters most for the last row, where the stream was already built when its start failed.
    EXPECT_FALSE(rig.host->mic->is_open()) << c.name;
    // A microphone failure is also an event; the lookups fail before capture.
    const bool from_capture = c.error.rfind("no ", 0) != 0;
    // With position 0, rfind can match at the beginning alone, so this tests for a prefix. The two
    // lookup errors start with "no " and send no event, while the other three send one each.
    EXPECT_EQ(rig.sink->named("recording://error").size(), from_capture ? 1u : 0u) << c.name;
    EXPECT_TRUE(rig.sink->named("capture://sources").empty()) << c.name;
    // The start may have made the spill folder before it failed, but must leave nothing in it.
    EXPECT_TRUE(!std::filesystem::exists(rig.spill_root) || std::filesystem::is_empty(rig.spill_root)) << c.name;
  }
}

TEST(Recorder, TwentySecondsMakeTwoChunksLiveAndATailAtStop) {
  Rig rig;
  auto recorder = rig.start();
  ASSERT_TRUE(recorder);
  // 20 s are 320000 samples and a chunk is 8 s or 128000, so two chunks fill and 64000 samples, 4
  // s, are left for the stop.
  rig.host->mic->deliver(tone(20 * 16000, 16000, 0.4f));
  // Waiting here proves that the full chunks are transcribed during the recording and not gathered
  // up by the stop.
  ASSERT_TRUE(rig.wait_until([&] { return rig.log->snapshot().size() == 2; }));
  auto result = recorder->stop();

  auto calls = rig.log->snapshot();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].offset_ms, 0);
  EXPECT_EQ(calls[1].offset_ms, 8000);
  EXPECT_EQ(calls[2].offset_ms, 16000);
  EXPECT_EQ(calls[0].samples.size(), 8u * 16000);
  EXPECT_EQ(calls[2].samples.size(), 4u * 16000);
  EXPECT_EQ(calls[0].speaker, "Me");
  // The engine is finished once and already destroyed when stop returns, so no worker is left
  // using it.
  EXPECT_EQ(rig.log->finishes, 1);
  EXPECT_TRUE(rig.log->destroyed);

  ASSERT_EQ(result.segments.size(), 3u);
  // Each segment in the result has also gone out as an event, the one from the tail included.
  EXPECT_EQ(rig.sink->named("transcript://segment").size(), 3u);
  EXPECT_EQ(rig.statuses(), (std::vector<std::string>{"preparing", "recording", "stopped"}));
  auto sources = rig.sink->named("capture://sources");
  ASSERT_EQ(sources.size(), 1u);
  // Compared as text, so the order of the keys is fixed as well as their values.
  EXPECT_EQ(sources[0].payload.dump(), R"({"mic":true,"system":false,"systemRequested":false})");
  // Sources come before the worker's first status.
  EXPECT_EQ(rig.sink->events().front().name, "capture://sources");
}

TEST(Recorder, ChunksAt48kHzBecomeAThirdAndCountFromTheirOwnRate) {
  Rig rig({48000, 2, audio::SampleFormat::I16});
  auto recorder = rig.start();
  ASSERT_TRUE(recorder);
  // Right channel silent: the microphone downmix keeps the left at full level.
  auto stereo = tone(17 * 48000, 48000, 0.4f, 2);
  // The samples are interleaved, left first, so the odd places are the right channel.
  for (std::size_t i = 1; i < stereo.size(); i += 2) stereo[i] = 0.0f;
  rig.host->mic->deliver(stereo);
  auto result = recorder->stop();
  auto calls = rig.log->snapshot();
  // 17 s give two chunks of 384000 frames and a tail of 1 s. Each full chunk shrinks to 128000
  // samples for the engine, while its offset is still counted at 48 kHz: 384000 / 48000 is 8 s.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].samples.size(), 8u * 16000);
  EXPECT_EQ(calls[1].offset_ms, 8000);
  EXPECT_EQ(calls[2].offset_ms, 16000);
  float peak = 0;
  for (float s : calls[0].samples) peak = std::max(peak, std::abs(s));
  // Averaging the two channels would give a peak of 0.2. The tolerance leaves room for the
  // resampler.
  EXPECT_NEAR(peak, 0.4f, 0.01f);
}

TEST(Recorder, QuietSpeechIsNormalisedAndSilenceNeverReachesTheEngine) {
  struct Case {
    float peak;
    float expected_peak;
  };
  // Quiet sound is raised towards a peak of 0.5, but by no more than 30 times. So 0.2 reaches 0.5,
  // while 0.01 would need a gain of 50 and stops at 0.3. From 0.25 up the level is left alone.
  const Case cases[] = {{0.01f, 0.3f}, {0.2f, 0.5f}, {0.25f, 0.25f}, {0.6f, 0.6f}};
  for (const auto& c : cases) {
    Rig rig;
    auto recorder = rig.start();
    ASSERT_TRUE(recorder);
    rig.host->mic->deliver(std::vector<float>(8 * 16000, 0.0f));  // silent chunk: skipped, not counted
    rig.host->mic->deliver(tone(8 * 16000, 16000, c.peak));
    recorder->stop();
    auto calls = rig.log->snapshot();
    ASSERT_EQ(calls.size(), 1u) << c.peak;
    // The silent chunk is not sent, yet its 8 s stay on the timeline, so the first call starts at
    // 8000 and not at 0.
    EXPECT_EQ(calls[0].offset_ms, 8000) << c.peak;
    float peak = 0;
    for (float s : calls[0].samples) peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, c.expected_peak, 0.002f) << c.peak;
  }
}

TEST(Recorder, PausedTimeIsAbsentFromOffsets) {
  Rig rig;
  auto recorder = rig.start();
  ASSERT_TRUE(recorder);
  rig.host->mic->deliver(tone(8 * 16000, 16000, 0.4f));
  recorder->set_paused(true);
  // These 30 s arrive while paused and are dropped. Had they been kept, more chunks would follow
  // and the last speech would start at 38000.
  rig.host->mic->deliver(tone(30 * 16000, 16000, 0.4f));
  recorder->set_paused(false);
  rig.host->mic->deliver(tone(8 * 16000, 16000, 0.4f));
  recorder->stop();
  auto calls = rig.log->snapshot();
  ASSERT_EQ(calls.size(), 2u);
  // The second stretch of speech joins directly onto the first 8 s.
  EXPECT_EQ(calls[1].offset_ms, 8000);
}

TEST(Recorder, AFailingChunkIsReportedAndTheNextOnesStillGo) {
  Rig rig;
  rig.engine_step = [](int call) -> Status {
    // The second call is the chunk from 8 to 16 s.
    if (call == 2) return core::fail("decoder exploded");
    return {};
  };
  auto recorder = rig.start();
  ASSERT_TRUE(recorder);
  rig.host->mic->deliver(tone(24 * 16000, 16000, 0.4f));
  auto result = recorder->stop();
  // The engine is called for all three chunks: a failure ends neither the worker nor the
  // recording.
  EXPECT_EQ(rig.log->snapshot().size(), 3u);
  auto errors = rig.sink->named("recording://error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, Json("decoder exploded"));
  ASSERT_EQ(result.segments.size(), 2u);
  // The failed chunk leaves a hole and not a shift, so the third chunk keeps its own start at 16
  // s.
  EXPECT_EQ(result.segments[1].t0_ms, 16000);
}

TEST(Recorder, EngineThatCannotBeMadeLeavesCaptureRunning) {
  Rig rig;
  auto services = rig.services();
  // Replaces the rig's factory with one that fails, as when the model file is not there.
  services.create_engine = [](const std::string&, const recording::ProgressFn&) -> Result<recording::CreatedEngine> {
    return core::fail("failed to load model: missing");
  };
  auto recorder = recording::Recorder::start(std::move(services), {});
  ASSERT_TRUE(recorder);
  rig.host->mic->deliver(tone(16000, 16000, 0.4f));
  auto audio = (*recorder)->stop_audio();
  // The full second of sound comes back, although no engine existed to take it.
  EXPECT_EQ(audio.samples.size(), 16000u);
  auto errors = rig.sink->named("recording://error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, Json("failed to load model: missing"));
  // No "recording" from the worker; the audio-only stop says "stopped".
  EXPECT_EQ(rig.statuses(), (std::vector<std::string>{"preparing", "stopped"}));
}

TEST(Recorder, WithoutLiveTranscriptionTheStartSaysRecordingAndTheWatchdogIsArmed) {
  Rig rig;
  // With no worker to announce itself, the start sends "recording" on its own and "preparing" does
  // not appear.
  auto recorder = rig.start({.local_transcribe = false});
  ASSERT_TRUE(recorder);
  EXPECT_EQ(rig.statuses(), (std::vector<std::string>{"recording"}));
  // Nothing delivered for 15 ticks counts as silence.
  ASSERT_TRUE(rig.wait_until([&] { return !rig.sink->named("recording://mic-silence").empty(); }));
  // A tenth of a second of sound is enough to end the silence.
  rig.host->mic->deliver(tone(1600, 16000, 0.4f));
  ASSERT_TRUE(rig.wait_until([&] { return rig.sink->named("recording://mic-silence").size() >= 2; }));
  auto silence = rig.sink->named("recording://mic-silence");
  // The event carries a state: true when silence begins, false when sound is back.
  EXPECT_EQ(silence[0].payload, Json(true));
  EXPECT_EQ(silence[1].payload, Json(false));
  auto result = recorder->stop();
  // Sound was delivered, but without local transcription it does not reach an engine, not even at
  // the stop.
  EXPECT_TRUE(rig.log->snapshot().empty());
  EXPECT_TRUE(result.segments.empty());
}

TEST(Recorder, FifteenSecondsOfSilentSamplesAreAnnouncedOnce) {
  Rig rig;
  // Slower than the quick timing, so that the wait below covers a known number of ticks.
  rig.timing.watchdog_tick = 20ms;
  auto recorder = rig.start({.local_transcribe = false});
  ASSERT_TRUE(recorder);
  // Sixteen blocks of one second each. The level is not zero, since a live but muted input still
  // carries a little noise, and it has to count as silence all the same.
  for (int second = 0; second < 16; ++second) rig.host->mic->deliver(std::vector<float>(16000, 0.0001f));
  ASSERT_TRUE(rig.wait_until([&] { return !rig.sink->named("recording://mic-silence").empty(); }));
  // Five more ticks pass here, so a watchdog that repeated itself while the silence lasts would be
  // caught.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rig.sink->named("recording://mic-silence").size(), 1u);
  recorder->stop();
}

TEST(Recorder, StreamErrorsAreEventsUntilStop) {
  Rig rig;
  auto recorder = rig.start({.local_transcribe = false});
  ASSERT_TRUE(recorder);
  rig.host->mic->fail_stream("Connection terminated");
  // Read without waiting: the event has to be out by the time the failing call returns.
  auto errors = rig.sink->named("recording://error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, Json("audio stream error: Connection terminated"));
  recorder->stop();
}

// Stop mend: capture ends before the drain, so the engine gets every sample
// heard before Stop exactly once and none heard after it.
TEST(RecorderStop, EverySampleBeforeStopOnceNoneAfter) {
  Rig rig;
  auto recorder = rig.start();
  ASSERT_TRUE(recorder);
  // Sample n is 0.3 + (n % 1000) / 10000: loud enough to skip normalisation.
  auto value = [](std::size_t n) { return 0.3f + static_cast<float>(n % 1000) / 10000.0f; };
  std::atomic<std::size_t> delivered{0};
  std::atomic<std::size_t> before_stop{0};
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    while (feeding) {
      // 320 samples are 20 ms of sound, sent about every millisecond, so the five seconds needed
      // below build up quickly.
      std::vector<float> block(320);
      // The numbering runs on from block to block, so each sample's value tells its place in the
      // whole recording.
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = value(delivered + i);
      rig.host->mic->deliver(block);
      // Raised after the block is handed over, so a block in flight may be heard before it is
      // counted.
      delivered += block.size();
      std::this_thread::sleep_for(1ms);
    }
  });
  rig.wait_until([&] { return delivered > 5 * 16000; }, 10s);
  // A lower bound for what the engine must hear. The feeder keeps running, so more may arrive
  // before the capture really ends.
  before_stop = delivered.load();
  // Keeps the microphone fed for 300 ms while stop runs, so there are late samples for the
  // recorder to refuse.
  std::thread late_stop([&] {
    std::this_thread::sleep_for(300ms);
    feeding = false;
  });
  recorder->stop();
  // This thread ends the feeding, so it is joined before the feeder, which loops until then.
  late_stop.join();
  feeder.join();

  std::vector<float> heard;
  // Chunks at 16 kHz mono pass through without resampling, so put end to end they are the samples
  // as delivered.
  for (auto& call : rig.log->snapshot()) heard.insert(heard.end(), call.samples.begin(), call.samples.end());
  EXPECT_GE(heard.size(), before_stop.load());
  EXPECT_LT(heard.size(), delivered.load());
  // Compares each sample with the value for its place. If the first block of 320 were lost, sample
  // 0 would read 0.332 instead of 0.3, and a block taken twice would show in the same way.
  for (std::size_t n = 0; n < heard.size(); ++n)
    ASSERT_FLOAT_EQ(heard[n], value(n)) << "sample " << n;
}

// Stall mend: a slow first engine creation (a model download) is waited
// for while its bytes arrive; no chunk is lost.
TEST(RecorderStop, SlowEngineCreationLosesNoChunk) {
  Rig rig;
  rig.timing.stall_limit = 500ms;
  auto services = rig.services();
  auto inner = services.create_engine;
  services.create_engine = [inner](const std::string& id,
                                   const recording::ProgressFn& progress) -> Result<recording::CreatedEngine> {
    for (int i = 0; i < 30; ++i) {  // 1.5 s of download, far past the stall limit
      // The byte count grows every 50 ms, well within the limit of 500 ms, and each growth counts
      // as a sign of life. That lets the whole creation last 1.5 s.
      progress(static_cast<uint64_t>(i) * 1000, 30000);
      std::this_thread::sleep_for(50ms);
    }
    return inner(id, progress);
  };
  auto recorder = recording::Recorder::start(std::move(services), {});
  ASSERT_TRUE(recorder);
  // All 20 s arrive while there is no engine yet, so they have to wait in the recorder until it is
  // made.
  rig.host->mic->deliver(tone(20 * 16000, 16000, 0.4f));
  auto result = (*recorder)->stop();
  // The two full chunks and the 4 s tail, the same as with an engine that is ready at once.
  EXPECT_EQ(rig.log->snapshot().size(), 3u);
  EXPECT_EQ(result.segments.size(), 3u);
  auto progress = rig.sink->named("model://progress");
  // One event for each report, the first with 0 bytes included, so the entry checked below is the
  // second report.
  ASSERT_EQ(progress.size(), 30u);
  EXPECT_EQ(progress[1].payload.dump(), R"({"downloaded":1000,"total":30000})");
}

TEST(RecorderStop, CreationWithoutBytesAndAStuckChunkAreGivenUp) {
  struct Case {
    const char* name;
    // True blocks the factory itself, false blocks the engine in its second chunk.
    bool stuck_in_creation;
  };
  for (const Case c : {Case{"creation", true}, Case{"chunk", false}}) {
    Rig rig;
    rig.timing.stall_limit = 100ms;
    // Shared and captured by value, because the blocked worker is still reading it after stop has
    // returned.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto services = rig.services();
    auto inner = services.create_engine;
    services.create_engine = [inner, release, c](const std::string& id,
                                                 const recording::ProgressFn& progress) -> Result<recording::CreatedEngine> {
      // Reports no progress while it waits, which is what separates it from the slow download
      // above.
      if (c.stuck_in_creation)
        while (!release->load()) std::this_thread::sleep_for(2ms);
      auto made = inner(id, progress);
      // The cast holds because the rig's factory makes a FakeEngine. The first call goes through,
      // so one segment is finished before the second call blocks.
      if (!c.stuck_in_creation)
        static_cast<FakeEngine&>(*made->engine).before_call = [release](int call) -> Status {
          while (call == 2 && !release->load()) std::this_thread::sleep_for(2ms);
          return {};
        };
      return made;
    };
    auto recorder = recording::Recorder::start(std::move(services), {});
    ASSERT_TRUE(recorder) << c.name;
    rig.host->mic->deliver(tone(24 * 16000, 16000, 0.4f));
    if (!c.stuck_in_creation) {
      // The fake logs a call before it runs the step, so two entries mean that the second chunk is
      // now stuck.
      ASSERT_TRUE(rig.wait_until([&] { return rig.log->snapshot().size() == 2; }));
    }
    auto begun = std::chrono::steady_clock::now();
    auto result = (*recorder)->stop();
    // Far above the stall limit of 100 ms, to allow for a loaded machine, but a stop that waited
    // for the worker would hang here for good.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s) << c.name;
    // What the list held when the stop gave up.
    EXPECT_EQ(result.segments.size(), c.stuck_in_creation ? 0u : 1u) << c.name;
    release->store(true);
    // Once released, the abandoned worker still destroys its engine. Waiting for that keeps it
    // from running on into the next case.
    ASSERT_TRUE(rig.wait_until([&] { return rig.log->destroyed; })) << c.name;
  }
}

TEST(RecorderStop, SecondStopAnswersEmpty) {
  Rig rig;
  auto recorder = rig.start();
  ASSERT_TRUE(recorder);
  rig.host->mic->deliver(tone(16000, 16000, 0.4f));
  EXPECT_EQ(recorder->stop().segments.size(), 1u);
  // The first stop hands the result over. Later stops of either kind answer with nothing and do
  // not fail.
  EXPECT_TRUE(recorder->stop().segments.empty());
  EXPECT_TRUE(recorder->stop_audio().samples.empty());
}

TEST(RecorderStop, StopAudioReturnsTheMicrophoneAndSaysStopped) {
  Rig rig({48000, 1, audio::SampleFormat::F32});
  auto recorder = rig.start({.local_transcribe = false});
  ASSERT_TRUE(recorder);
  rig.host->mic->deliver(tone(4800, 48000, 0.4f));
  auto audio = recorder->stop_audio();
  // The sound comes back at the microphone's own rate: 4800 samples are a tenth of a second at 48
  // kHz, and a version resampled for the engine would hold 1600.
  EXPECT_EQ(audio.sample_rate, 48000u);
  EXPECT_EQ(audio.samples.size(), 4800u);
  EXPECT_FALSE(rig.host->mic->is_open());
  EXPECT_EQ(rig.statuses(), (std::vector<std::string>{"recording", "stopped"}));
}

TEST(RecorderStop, DroppedWithoutStopEndsEverythingAndKeepsTheSpill) {
  TestDir dir;
  Rig rig;
  rig.spill_root = dir.path() / "spill";
  auto pid_file = dir.path() / "helper.pid";
  auto helper = dir.path() / "helper.sh";
  {
    // The inner scope closes the script, and so writes it out, before the recorder runs it.
    std::ofstream script(helper);
    // The process id is written before the header. The start waits for the header, so the file can
    // be read as soon as system audio is reported.
    script << "#!/bin/sh\necho $$ > " << pid_file.string() << "\nprintf 'SONVEL_AUDIO 16000 1\\n'\n"
           << "while :; do sleep 0.05; done\n";
  }
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
  rig.system_audio.helper = helper;
  rig.system_audio.proc = dir.path() / "no-proc";
  auto recorder = rig.start({.capture_system = true});
  ASSERT_TRUE(recorder);
  EXPECT_TRUE(recorder->has_system_audio());
  rig.host->mic->deliver(tone(16000, 16000, 0.4f));
  std::ifstream pid_in(pid_file);
  pid_t helper_pid = 0;
  pid_in >> helper_pid;
  ASSERT_GT(helper_pid, 0);

  // Destroys the recorder without a stop, so the destructor has to end the microphone, the helper
  // and the worker.
  recorder.reset();
  EXPECT_FALSE(rig.host->mic->is_open());
  // Signal 0 is not delivered and just asks whether the process exists. A child that has ended but
  // was not waited for would still be found, so the helper must also have been reaped.
  EXPECT_NE(::kill(helper_pid, 0), 0);
  EXPECT_TRUE(rig.log->destroyed);
  // Exactly one entry is left, the recording that nobody stopped.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rig.spill_root), {}), 1);
}

TEST(RecorderStop, SystemAudioThatFailsMeansMicrophoneOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> script;  // none: no helper at all
  };
  // The helper is absent, sends no header, sends one with a rate of 0, or also ignores the request
  // to end. The last one can be got rid of only by force once the grace time is over.
  const Case cases[] = {
      {"missing", std::nullopt},
      {"silent", "sleep 30"},
      {"bad header", "printf 'SONVEL_AUDIO 0 2\\n'; sleep 30"},
      {"ignores TERM without a header", "trap '' TERM; while :; do sleep 0.05; done"},
  };
  for (const auto& c : cases) {
    TestDir dir;
    Rig rig;
    rig.system_audio.proc = dir.path() / "no-proc";
    // Shortened so that a helper without a header costs 300 ms, and one that ignores TERM 200 ms
    // more.
    rig.system_audio.header_wait = 300ms;
    rig.system_audio.term_grace = 200ms;
    if (c.script) {
      auto helper = dir.path() / "sonvel-systemaudio";
      std::ofstream(helper) << "#!/bin/sh\n" << *c.script << "\n";
      std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
      rig.system_audio.helper = helper;
    }
    auto recorder = rig.start({.capture_system = true});
    ASSERT_TRUE(recorder) << c.name;
    EXPECT_FALSE(recorder->has_system_audio()) << c.name;
    rig.host->mic->deliver(tone(16000, 16000, 0.4f));
    auto result = recorder->stop();
    auto sources = rig.sink->named("capture://sources");
    ASSERT_EQ(sources.size(), 1u) << c.name;
    // The start succeeds all the same. Asked for but not running is how a listener can tell that
    // the computer's sound is missing.
    EXPECT_EQ(sources[0].payload.dump(), R"({"mic":true,"system":false,"systemRequested":true})") << c.name;
    ASSERT_EQ(result.segments.size(), 1u) << c.name;
    EXPECT_EQ(result.segments[0].speaker, "Me") << c.name;
  }
}

// Fakes for the separation layer: fixed turns, one embedding per cluster.
struct FakeDiarizer final : diarize::Diarizer {
  // Returned whatever the audio is, so a test decides the speakers itself.
  std::vector<diarize::Turn> turns;
  Result<std::vector<diarize::Turn>> compute(std::span<const float>) override { return turns; }
};
// The set takes each cluster once, however many turns it has, and gives them in rising order. The
// cluster number is part of the vector, so different clusters get different voices.
struct FakeEmbedder final : diarize::SpeakerEmbedder {
  std::vector<diarize::ClusterEmbedding> embed_clusters(std::span<const float>,
                                                        std::span<const diarize::Turn> turns) override {
    std::set<int32_t> clusters;
    for (auto& t : turns) clusters.insert(t.speaker);
    std::vector<diarize::ClusterEmbedding> out;
    for (auto c : clusters) out.push_back({c, {static_cast<float>(c), 1.0f}});
    return out;
  }
};

TEST(RecorderStop, SpeakerSeparationByCase) {
  struct Case {
    const char* name;
    std::vector<diarize::Turn> turns;
    // Whether voices are wanted in the result; they are still left out when one speaker is found
    // or separation is skipped.
    bool voiceprints;
    bool mic_only;
    float seconds;
    // Whether the "diarizing" status is expected. It also appears when a single speaker is found
    // and the lines stay "Me".
    bool diarizing;
    std::vector<std::string> speakers;
    std::vector<std::string> voices;
  };
  // Start, end and cluster, in seconds. A recording of 20 s gives lines at 0, 8 and 16 s, which
  // fall in clusters 0, 2 and 1. They still become Speaker 1, 2 and 3, because the order of the
  // lines decides and not the cluster number.
  const std::vector<diarize::Turn> three = {{0, 8, 0}, {8, 16, 2}, {16, 24, 1}};
  const Case cases[] = {
      // Numbered in the order the lines meet the clusters.
      {"three speakers", three, false, false, 20, true, {"Speaker 1", "Speaker 2", "Speaker 3"}, {}},
      {"with voiceprints", three, true, false, 20, true, {"Speaker 1", "Speaker 2", "Speaker 3"},
       {"Speaker 1", "Speaker 2", "Speaker 3"}},
      {"one speaker", {{0, 24, 0}}, true, false, 20, true, {"Me", "Me", "Me"}, {}},
      {"memo", three, true, true, 20, false, {"Me", "Me", "Me"}, {}},
      {"half a second", three, true, false, 0.5f, false, {"Me"}, {}},
  };
  for (const auto& c : cases) {
    Rig rig;
    // Each case gets its own copy of the turns, since the factory is called later, from inside the
    // recorder.
    rig.separation.diarizer = [turns = c.turns]() -> Result<std::unique_ptr<diarize::Diarizer>> {
      auto d = std::make_unique<FakeDiarizer>();
      d->turns = turns;
      return std::unique_ptr<diarize::Diarizer>(std::move(d));
    };
    rig.separation.embedder = []() -> Result<std::unique_ptr<diarize::SpeakerEmbedder>> {
      return std::unique_ptr<diarize::SpeakerEmbedder>(std::make_unique<FakeEmbedder>());
    };
    auto recorder = rig.start({.voiceprints = c.voiceprints, .mic_only = c.mic_only});
    ASSERT_TRUE(recorder) << c.name;
    // Half a second is 8000 samples, which is transcribed but too short to be separated.
    rig.host->mic->deliver(tone(static_cast<std::size_t>(c.seconds * 16000), 16000, 0.4f));
    auto result = recorder->stop();
    std::vector<std::string> speakers, voices;
    for (auto& s : result.segments) speakers.push_back(s.speaker);
    for (auto& v : result.voices) voices.push_back(v.label);
    EXPECT_EQ(speakers, c.speakers) << c.name;
    EXPECT_EQ(voices, c.voices) << c.name;
    bool diarizing = false;
    for (auto& state : rig.statuses()) diarizing |= state == "diarizing";
    EXPECT_EQ(diarizing, c.diarizing) << c.name;
  }
}

TEST(Relabel, MidpointsPickTheirTurn) {
  using diarize::Turn;
  struct Case {
    const char* name;
    int64_t t0, t1;
    std::string speaker;
    std::vector<Turn> turns;
    std::string expected;
  };
  // Two turns with nothing from 2 to 5 s, for lines whose middle lies outside both.
  const std::vector<Turn> gap = {{0, 2, 0}, {5, 9, 1}};
  // The middle of a line decides. From 4000 to 5000 it is 4.5 s, which is 2.5 s after the first
  // turn and 0.5 s before the second, so the second wins. In the tie, 3.5 s is half a second from
  // both turns and the earlier one is kept.
  const Case cases[] = {
      {"inside", 500, 1500, "Me", gap, "Speaker 1"},
      {"gap nearer the second", 4000, 5000, "Me", gap, "Speaker 2"},
      {"only turn", 30000, 31000, "Me", {{0, 1, 4}}, "Speaker 1"},
      {"others untouched", 500, 1500, "Others", gap, "Others"},
      {"tie keeps the earlier", 3500, 3500, "Me", {{0, 3, 0}, {4, 7, 1}}, "Speaker 1"},
      {"no turns", 500, 1500, "Me", {}, "Me"},
  };
  for (const auto& c : cases) {
    // A first line in the first turn, so the numbers stay as the turns give them.
    std::vector<transcribe::Segment> segments{{0, 0, "first", "Me"}, {c.t0, c.t1, "words", c.speaker}};
    // relabel changes the turns in place, so it works on a copy of the table's row.
    auto turns = c.turns;
    diarize::relabel(segments, turns, "Speaker ", "Me");
    EXPECT_EQ(segments[1].speaker, c.expected) << c.name;
  }
}

// The first voice in the transcript is Speaker 1 even when another sound
// opened the first turn; clusters no line falls in come last. The turns
// carry the new numbers, so the cluster voices match the lines.
TEST(Relabel, ClustersAreNumberedByTheirFirstLine) {
  using diarize::Turn;
  struct Case {
    const char* name;
    std::vector<Turn> turns;
    std::vector<std::string> labels;  // lines at 1-4 s and 5-8 s
    // One number for each turn, in the order of the turns, counted from 0: Speaker 1 is number 0.
    std::vector<int32_t> renumbered;
  };
  // In the first case the lines have their middles at 2.5 and 6.5 s, in clusters 1 and 0. Cluster
  // 1 therefore becomes 0 and cluster 0 becomes 1, also for the cough, and the turns 0, 1, 0 turn
  // into 1, 0, 1. In the second case cluster 2 has no line and gets the number after the other
  // two.
  const Case cases[] = {
      {"a cough before the first line", {{0, 0.4f, 0}, {1, 4, 1}, {5, 8, 0}}, {"Speaker 1", "Speaker 2"}, {1, 0, 1}},
      {"a cluster without lines comes last", {{0, 0.5f, 2}, {1, 4, 0}, {5, 8, 1}}, {"Speaker 1", "Speaker 2"}, {2, 0, 1}},
      {"numbers without gaps", {{0, 4, 0}, {5, 8, 2}}, {"Speaker 1", "Speaker 2"}, {0, 1}},
      {"one voice", {{0, 4, 3}, {5, 8, 3}}, {"Speaker 1", "Speaker 1"}, {0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<transcribe::Segment> segments{{1000, 4000, "a", "Me"}, {5000, 8000, "b", "Me"}};
    auto turns = c.turns;
    diarize::relabel(segments, turns, "Speaker ", "Me");
    EXPECT_EQ(segments[0].speaker, c.labels[0]) << c.name;
    EXPECT_EQ(segments[1].speaker, c.labels[1]) << c.name;
    std::vector<int32_t> numbers;
    for (const auto& t : turns) numbers.push_back(t.speaker);
    // The turns have to change along with the lines, or a voice would be stored under another
    // speaker's label.
    EXPECT_EQ(numbers, c.renumbered) << c.name;
  }
}

// A helper script that sends a header, the bytes of `samples` and then waits.
std::filesystem::path write_fake_helper(const std::filesystem::path& dir, const std::string& header,
                                        const std::vector<float>& samples) {
  auto raw = dir / "others.f32";
  // The samples are written as raw floats, as they lie in memory. The temporary stream closes at
  // the end of the statement, so the file is complete before the script reads it.
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
                                             static_cast<std::streamsize>(samples.size() * sizeof(float)));
  auto helper = dir / "sonvel-systemaudio";
  // The loop at the end keeps the helper alive after its last sample, like a real source that has
  // gone quiet, so the stream does not end before the stop.
  std::ofstream(helper) << "#!/bin/sh\nprintf '" << header << "\\n'\ncat " << raw.string()
                        << "\nwhile :; do sleep 0.05; done\n";
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
  return helper;
}

TEST(RecorderStop, SystemAudioIsOthersAndEverythingComesBackSortedByStart) {
  TestDir dir;
  Rig rig;
  rig.system_audio.helper = write_fake_helper(dir.path(), "SONVEL_AUDIO 16000 1", tone(20 * 16000, 16000, 0.4f));
  rig.system_audio.proc = dir.path() / "no-proc";
  // Two voices on the microphone would be separated without system audio.
  rig.separation.diarizer = []() -> Result<std::unique_ptr<diarize::Diarizer>> {
    auto d = std::make_unique<FakeDiarizer>();
    // Two clusters, so separation would show in the labels and the status if it ran.
    d->turns = {{0, 10, 0}, {10, 20, 1}};
    return std::unique_ptr<diarize::Diarizer>(std::move(d));
  };
  auto recorder = rig.start({.capture_system = true, .voiceprints = true});
  ASSERT_TRUE(recorder);
  // The silent chunk is skipped and moves the speech after it to 8 s, where it meets the second
  // chunk of the computer's sound.
  rig.host->mic->deliver(std::vector<float>(8 * 16000, 0.0f));
  rig.host->mic->deliver(tone(4 * 16000, 16000, 0.4f));
  // These two calls must be the helper's full chunks: the microphone's first chunk is silent and
  // its 4 s of speech are too short to go before the stop.
  ASSERT_TRUE(rig.wait_until([&] { return rig.log->snapshot().size() >= 2; }));
  auto result = recorder->stop();
  std::vector<std::pair<int64_t, std::string>> order;
  for (auto& s : result.segments) order.emplace_back(s.t0_ms, s.speaker);
  // The microphone's tail is transcribed at the stop but sorted in by its start. At 8000 both
  // sources have a line, and the one already transcribed during the recording comes first.
  EXPECT_EQ(order, (std::vector<std::pair<int64_t, std::string>>{
                       {0, "Others"}, {8000, "Others"}, {8000, "Me"}, {16000, "Others"}}));
  EXPECT_TRUE(result.voices.empty());
  for (auto& state : rig.statuses()) EXPECT_NE(state, "diarizing");
  auto sources = rig.sink->named("capture://sources");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].payload.dump(), R"({"mic":true,"system":true,"systemRequested":true})");
}

TEST(JoinTimeout, LateThreadIsLeftRunning) {
  // The thread outlives the call that was given it, so it holds its own share of the flag.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto begun = std::chrono::steady_clock::now();
  recording::join_timeout(std::thread([finished] {
                            std::this_thread::sleep_for(300ms);
                            *finished = true;
                          }),
                          50ms);
  // The limit is 50 ms and the thread needs 300, so returning within 250 ms shows that the call
  // did not wait for its end.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 250ms);
  EXPECT_FALSE(*finished);
  // A thread that ends at once is the ordinary case, joined well within the limit.
  recording::join_timeout(std::thread([] {}), 1s);
  // Long enough for the late thread to set its flag, which proves that it was let go and not
  // stopped.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(*finished);
}

}  // namespace
