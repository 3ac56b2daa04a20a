// Dictation with fakes: input, decoder, desktop, shortcuts and a clock ten
// times faster than real time (all of dictation's sleeps and waits use it).
#include "audio/dictation/dictation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "fake_audio.hpp"
#include "fake_dictation.hpp"
#include "recording_sink.hpp"
#include "storage/schema.hpp"
#include "storage/settings.hpp"
#include "test_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::FakeDesktop;
using test_support::RecordingSink;

// Keeps the text of registered accelerators and drops their handlers, so no key press can be
// played; tests call toggle themselves. With `refuse` set, add fails with that text and leaves the
// list as it was.
class FakeShortcuts final : public shortcuts::GlobalShortcuts {
 public:
  std::mutex mutex;
  std::vector<std::string> live;
  std::optional<std::string> refuse;
  Status add(const shortcuts::Accelerator& a, Handler) override {
    std::lock_guard held(mutex);
    if (refuse) return core::fail(*refuse);
    live.push_back(a.text());
    return {};
  }
  void remove(const shortcuts::Accelerator& a) override {
    std::lock_guard held(mutex);
    // Removes each equal entry, and removing a shortcut that is not registered is no error.
    std::erase(live, a.text());
  }
  std::vector<std::string> registered() {
    std::lock_guard held(mutex);
    return live;
  }
};

// Log lines with their own lock, because the log callback may run on dictation's threads while a
// test reads.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
};

// The phase starts at zero on each call. At the default amplitude the RMS is about 0.21.
std::vector<float> tone(std::size_t count, float amplitude = 0.3f, uint32_t rate = 16000) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i)
    out[i] = amplitude * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(i) / static_cast<float>(rate));
  return out;
}

// Builds a DictationState out of fakes. Calling make again replaces the input and the state, while
// database, clock, sink, decoder log and desktop live on; that is why many tests compare counts
// before and after instead of absolute ones.
class Dictation : public ::testing::Test {
 protected:
  void SetUp() override { make({16000, 1, audio::SampleFormat::F32}); }

  void make(audio::InputConfig config) {
    input = std::make_shared<test_support::FakeInputHost>(config);
    decoder->clock = clock;
    dictation::Services s;
    // The callbacks hold copies of the shared pointers and not the fixture, so a thread that
    // outlives a call still finds its fakes.
    s.to_overlay = [sink = sink, clock = clock, times = times](std::string_view e, const Json& p) {
      // The time is stored before the event is sent. A test that has seen the event in the sink
      // can therefore rely on its time being there.
      times->push({std::string(e), clock->elapsed()});
      sink->emit_to("dictation", e, p);
    };
    s.broadcast = [sink = sink](std::string_view e, const Json& p) { sink->emit(e, p); };
    // Stands in for the main thread: work runs at once on the caller's thread, one piece at a time
    // under `main`. Tests take the same mutex to read the desktop without racing a restore. The
    // mutex is not recursive, so work must not call run_on_main again.
    s.run_on_main = [main = main](const std::function<void()>& work) -> Status {
      std::lock_guard held(*main);
      work();
      return {};
    };
    s.db = db;
    s.recording_active = recording;
    s.input_host = [input = input] { return std::shared_ptr<audio::InputHost>(input); };
    // Counts the loads, so tests can tell a kept model from one loaded again. The decoders share
    // one log, which outlives them.
    s.load_decoder = [log = decoder]() -> Result<std::unique_ptr<dictation::Decoder>> {
      {
        std::lock_guard held(log->mutex);
        ++log->loads;
      }
      return std::unique_ptr<dictation::Decoder>(std::make_unique<test_support::FakeDecoder>(log));
    };
    s.desktop = desktop;
    s.shortcuts = keys;
    s.clock = clock;
    s.log = [lines = lines](const std::string& line) {
      std::lock_guard held(lines->mutex);
      lines->lines.push_back(line);
    };
    state = std::make_shared<dictation::DictationState>(std::move(s));
  }

  void TearDown() override {
    // Comes before the cancel, as a decode still blocked by the test would keep the worker from
    // ending.
    decoder->unblock();
    dictation::cancel(*state);
    // Detached timers and restore threads hold the state; let them end.
    for (int i = 0; i < 300 && state.use_count() > 1; ++i) std::this_thread::sleep_for(10ms);
    // A count of 1 means the fixture is the last owner. The loop allows 3 s of real time, which is
    // 30 s on the fast clock and longer than the 7 s notice timer.
    EXPECT_EQ(state.use_count(), 1);
  }

  // Events to the overlay, with the clock time they were sent at.
  struct Times {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> list;
    void push(std::pair<std::string, std::chrono::milliseconds> e) {
      std::lock_guard held(mutex);
      list.push_back(std::move(e));
    }
    std::vector<std::chrono::milliseconds> of(std::string_view name) {
      std::lock_guard held(mutex);
      std::vector<std::chrono::milliseconds> out;
      for (auto& [n, t] : list)
        if (n == name) out.push_back(t);
      return out;
    }
  };

  void set(std::string_view key, std::string_view value) {
    // The lock lasts to the end of the function. A failed ASSERT here leaves this helper, not the
    // test that called it.
    auto held = db->lock();
    ASSERT_TRUE(store::set_setting(**held, key, value));
  }
  std::optional<std::string> get(std::string_view key) {
    auto held = db->lock();
    return store::get_setting(**held, key);
  }

  // The limit is real time: 3000 ms here are 30 s on dictation's clock. The condition is tried
  // before the limit is looked at, so it gets at least one chance, and it runs on the calling
  // thread, so it may take locks that the caller does not hold.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  std::vector<std::string> overlay_events() {
    std::vector<std::string> out;
    for (auto& e : sink->events())
      if (e.label == "dictation") out.push_back(e.name + " " + e.payload.dump());
    return out;
  }
  // Unlike overlay_events, gives strings without quotes; other payloads come as JSON text.
  std::vector<std::string> payloads(std::string_view name) {
    std::vector<std::string> out;
    for (auto& e : sink->named(name)) out.push_back(e.payload.is_string() ? e.payload.get<std::string>() : e.payload.dump());
    return out;
  }
  std::size_t count(std::string_view name) { return sink->named(name).size(); }

  // A take up to "listening" with `seconds` of tone delivered.
  void start_take(double seconds = 1.0) {
    dictation::toggle(*state);
    // The sink still holds earlier takes, so the count has to pass the remembered one; the open
    // microphone shows that this take has its stream.
    ASSERT_TRUE(wait_for([&] { return listening_count() > listening_before_ && input->mic->is_open(); }));
    listening_before_ = listening_count();
    // Scaled by the device rate, so 1.0 is one second of audio at 48 kHz too. With 0 an empty
    // buffer is delivered and the test supplies its own samples.
    input->mic->deliver(tone(static_cast<std::size_t>(seconds * input->mic->config.sample_rate)));
  }
  std::size_t listening_count() {
    std::size_t n = 0;
    for (auto& p : payloads("dictation://state")) n += p == "listening";
    return n;
  }
  bool session_present() {
    auto slot = state->session.lock();
    return slot && (*slot)->session.has_value();
  }
  std::vector<std::string> log_lines() {
    std::lock_guard held(lines->mutex);
    return lines->lines;
  }

  // Declared first and so destroyed last, after the members that hold the database opened inside
  // it.
  TestDir dir{"sonvel-dictation"};
  std::shared_ptr<core::Guarded<store::Database>> db =
      std::make_shared<core::Guarded<store::Database>>(std::move(store::open(dir / "sonvel.db").value()));
  std::shared_ptr<test_support::FastClock> clock = std::make_shared<test_support::FastClock>();
  std::shared_ptr<test_support::DecoderLog> decoder = std::make_shared<test_support::DecoderLog>();
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<FakeShortcuts> keys = std::make_shared<FakeShortcuts>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<Times> times = std::make_shared<Times>();
  std::shared_ptr<std::atomic<bool>> recording = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::mutex> main = std::make_shared<std::mutex>();
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  std::shared_ptr<test_support::FakeInputHost> input;
  std::shared_ptr<dictation::DictationState> state;
  std::size_t listening_before_ = 0;
};

// --- settings ----------------------------------------------------------------

TEST_F(Dictation, SettingsReadOnlyExactTrueAndANonBlankShortcut) {
  struct Case {
    std::optional<std::string> enabled, shortcut;
    bool on;
    std::string used;
  };
  auto defaults = dictation::read_settings(*state);
  EXPECT_FALSE(defaults.enabled);
  EXPECT_EQ(defaults.shortcut, "CmdOrCtrl+Shift+D");
  // Only the exact text true switches dictation on; another case, a 1 or a trailing blank leaves
  // it off. A blank shortcut gives the default, but blanks around a real one are returned as
  // stored.
  const Case cases[] = {
      {"true", "Alt+K", true, "Alt+K"},
      {"True", "Alt+K", false, "Alt+K"},
      {"1", "   ", false, "CmdOrCtrl+Shift+D"},
      {"true ", " Ctrl+J ", false, " Ctrl+J "},
      {"false", "", false, "CmdOrCtrl+Shift+D"},
  };
  for (const auto& c : cases) {
    set("dictation.enabled", *c.enabled);
    set("dictation.shortcut", *c.shortcut);
    auto read = dictation::read_settings(*state);
    EXPECT_EQ(read.enabled, c.on) << *c.enabled;
    EXPECT_EQ(read.shortcut, c.used);
  }
}

TEST_F(Dictation, UnparsableShortcutsAreRefusedAndNothingChanges) {
  set("dictation.shortcut", "Alt+K");
  set("dictation.enabled", "true");
  ASSERT_TRUE(dictation::register_shortcut(*state, "Alt+K"));
  // In order: modifiers alone, an unknown key, two main keys, nothing, and a text with quote
  // marks, which the message has to quote properly.
  for (std::string bad : {"CmdOrCtrl+Shift", "Ctrl+Nope", "Ctrl+A+B", "", "Ctrl+\"q\""}) {
    auto refused = dictation::set_shortcut(*state, bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().starts_with("invalid shortcut " + shortcuts::quoted(bad) + ": ")) << refused.error();
    EXPECT_EQ(get("dictation.shortcut"), "Alt+K");
    // The old shortcut is still live and stored, so the text must be parsed before anything is
    // unregistered or written.
    EXPECT_EQ(keys->registered(), std::vector<std::string>{"Alt+K"});
  }
  EXPECT_EQ(dictation::set_shortcut(*state, "Ctrl+Shift").error(),
            "invalid shortcut \"Ctrl+Shift\": no main key, only modifiers");
}

TEST_F(Dictation, ShortcutWhileOffIsStoredAndRegisteredByEnabling) {
  ASSERT_TRUE(dictation::set_shortcut(*state, "Alt+J"));
  EXPECT_EQ(get("dictation.shortcut"), "Alt+J");
  // While dictation is off the shortcut is stored without being registered, so it cannot take the
  // keys from other programs.
  EXPECT_TRUE(keys->registered().empty());
  ASSERT_TRUE(dictation::set_enabled(*state, true));
  EXPECT_EQ(keys->registered(), std::vector<std::string>{"Alt+J"});
  // Changing it while on replaces the registration.
  ASSERT_TRUE(dictation::set_shortcut(*state, "Control+Alt+J"));
  // The list holds one entry: the old Alt+J was removed, not merely joined by the new one.
  EXPECT_EQ(keys->registered(), std::vector<std::string>{"Control+Alt+J"});
  ASSERT_TRUE(dictation::set_enabled(*state, false));
  EXPECT_TRUE(keys->registered().empty());
  EXPECT_EQ(get("dictation.enabled"), "false");
}

TEST_F(Dictation, EnablingWhenTheShortcutIsTakenKeepsTheSettingOn) {
  keys->refuse = "the shortcut Control+Shift+D is already taken by another application";
  auto enabled = dictation::set_enabled(*state, true);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), *keys->refuse);
  // The setting is stored even though registering failed, so the user's choice survives.
  EXPECT_EQ(get("dictation.enabled"), "true");
  auto slot = state->registered_shortcut.lock();
  // Nothing is recorded as registered after the refusal.
  EXPECT_FALSE(**slot);
}

TEST_F(Dictation, StartUpWithABrokenStoredShortcutWritesOneLineAndGoesOn) {
  set("dictation.enabled", "true");
  set("dictation.shortcut", "Shift+Wibble");
  // The failure shows in the log only; start-up carries on without the shortcut.
  dictation::init_from_settings(*state);
  EXPECT_EQ(log_lines(), std::vector<std::string>{
                             "dictation: could not register hotkey \"Shift+Wibble\": invalid shortcut "
                             "\"Shift+Wibble\": unknown key \"Wibble\""});
  set("dictation.shortcut", " CmdOrCtrl+Shift+D ");
  dictation::init_from_settings(*state);
  // Parsing accepts blanks around the stored text, and the accelerator is written back with
  // Control in place of CmdOrCtrl.
  EXPECT_EQ(keys->registered(), std::vector<std::string>{"Control+Shift+D"});
}

// --- the overlay frame --------------------------------------------------------

TEST(OverlayFrame, ParseAcceptsFourFiniteNumbersWithAPositiveSize) {
  struct Case {
    std::string_view text;
    std::optional<dictation::Frame> frame;
  };
  // Blanks and exponents are accepted, hexadecimal is not. The position may be negative, but width
  // and height must be above zero, and there must be exactly four fields.
  const Case cases[] = {
      {"812,40,400,150", dictation::Frame{812, 40, 400, 150}},
      {" 1.5 , -20,300.25,  90 ", dictation::Frame{1.5, -20, 300.25, 90}},
      {"1e2,0,4e2,1.5e2", dictation::Frame{100, 0, 400, 150}},
      {"100,100,400", std::nullopt},
      {"100,100,400,150,1", std::nullopt},
      {"100,100,0,150", std::nullopt},
      {"100,100,400,-1", std::nullopt},
      {"100,abc,400,150", std::nullopt},
      {"100,,400,150", std::nullopt},
      {"inf,100,400,150", std::nullopt},
      {"100,100,nan,150", std::nullopt},
      {"0x10,100,400,150", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dictation::parse_frame(c.text), c.frame) << c.text;
}

TEST(OverlayFrame, FormatRoundsHalvesToEven) {
  // 812.5, 40.5, 400.5 and 150.5 all go down to the even neighbour, while 813.5 and 151.5 below go
  // up to theirs.
  EXPECT_EQ(dictation::format_frame({812.5, 40.5, 400.5, 150.5}), "812,40,400,150");
  // The rounded -0.4 has to be written as 0, without a minus sign.
  EXPECT_EQ(dictation::format_frame({813.5, -0.4, 399.49, 151.5}), "814,0,399,152");
}

TEST(OverlayPlacement, KeepsTheFrameOnAScreenOrCentresIt) {
  struct Case {
    std::string name;
    std::optional<dictation::Frame> frame;
    std::vector<dictation::Monitor> screens;
    std::vector<std::string> calls;
  };
  const std::vector<dictation::Monitor> one{{0, 0, 1920, 1080, 1}};
  // Width is held to 320 to 1200 and height to at least 130, so 2000 x 50 becomes 1200 x 130. The
  // place is kept if at least 80 points across and 40 down lie on a screen: x = 1841 leaves 1920 -
  // 1841 = 79 and is centred, 1840 leaves 80 and stays. The second screen starts at 3840 pixels
  // with scale 2, so at 1920 points, and x = 2000 lies on it.
  const Case cases[] = {
      {"no frame", std::nullopt, one, {"size 400x150", "center"}},
      {"on screen", dictation::Frame{812, 40, 400, 150}, one, {"size 400x150", "move 812,40"}},
      {"clamped", dictation::Frame{100, 100, 2000, 50}, one, {"size 1200x130", "move 100,100"}},
      {"too small", dictation::Frame{100, 100, 10, 10}, one, {"size 320x130", "move 100,100"}},
      {"monitor gone", dictation::Frame{2500, 100, 400, 150}, one, {"size 400x150", "center"}},
      {"79 across", dictation::Frame{1841, 100, 400, 150}, one, {"size 400x150", "center"}},
      {"80 across", dictation::Frame{1840, 100, 400, 150}, one, {"size 400x150", "move 1840,100"}},
      {"40 down", dictation::Frame{100, 1040, 400, 150}, one, {"size 400x150", "move 100,1040"}},
      {"second screen scaled", dictation::Frame{2000, 100, 400, 150},
       {{0, 0, 1920, 1080, 1}, {3840, 0, 3840, 2160, 2}}, {"size 400x150", "move 2000,100"}},
      {"no screens", dictation::Frame{100, 100, 400, 150}, {}, {"size 400x150", "center"}},
  };
  for (const auto& c : cases) {
    // A new desktop per case, so its log holds the calls of this placement alone.
    FakeDesktop desktop;
    desktop.screens = c.screens;
    dictation::place_overlay(desktop, c.frame);
    EXPECT_EQ(desktop.log(), c.calls) << c.name;
  }
}

TEST_F(Dictation, HidingAVisibleOverlaySavesItsFrameInLogicalPoints) {
  desktop->exists = true;
  desktop->visible = true;
  dictation::hide_overlay(*state);
  EXPECT_EQ(get("dictation.overlay.rect"), "812,40,400,150");
  EXPECT_FALSE(desktop->visible);
  // Hidden already: the frame is kept as it was.
  desktop->position = {0, 0};
  dictation::hide_overlay(*state);
  EXPECT_EQ(get("dictation.overlay.rect"), "812,40,400,150");
}

// --- a take --------------------------------------------------------------------

TEST_F(Dictation, FirstTakePreparesOnceLaterTakesOnlyListen) {
  start_take();
  dictation::finish(*state);
  EXPECT_EQ(overlay_events().front(), "dictation://state \"preparing\"");
  EXPECT_EQ(desktop->count("create"), 1);

  start_take();
  dictation::finish(*state);
  auto second = overlay_events();
  // The toggle's own reset of the page, then the worker's "listening".
  auto reset = std::find(second.begin(), second.end(), "dictation://partial \"\"");
  ASSERT_NE(reset, second.end());
  // Both asserts come before the two events after the reset are read.
  ASSERT_LT(reset + 2, second.end());
  EXPECT_EQ(*(reset + 1), "dictation://state \"listening\"");
  EXPECT_EQ(*(reset + 2), "dictation://state \"listening\"");
  // Counted over both takes: the single "preparing" is the one from the first.
  EXPECT_EQ(std::count(second.begin(), second.end(), "dictation://state \"preparing\""), 1);
  EXPECT_EQ(decoder->loads, 1);
  EXPECT_EQ(desktop->count("create"), 1);
}

TEST_F(Dictation, FirstPartialNeedsHalfASecondOfAudioAndTwoHundredMilliseconds) {
  // Replaces the 16 kHz input from SetUp, so the half second is measured at the device rate.
  make({48000, 1, audio::SampleFormat::F32});
  dictation::toggle(*state);
  ASSERT_TRUE(wait_for([&] { return listening_count() == 1 && input->mic->is_open(); }));
  // One sample short of half a second, which is 24,000 samples at 48 kHz. The single sample
  // delivered later completes it.
  input->mic->deliver(tone(23999, 0.3f, 48000));
  std::this_thread::sleep_for(80ms);  // 800 ms of clock: many ticks, too little audio
  EXPECT_EQ(count("dictation://partial"), 0u);
  input->mic->deliver(tone(1, 0.3f, 48000));
  ASSERT_TRUE(wait_for([&] { return count("dictation://partial") == 1; }));
  auto listening = times->of("dictation://state").back();
  auto partial = times->of("dictation://partial").front();
  // Both times come from the fast clock, so the limit is in dictation's time and does not depend
  // on the test's own sleeps.
  EXPECT_GE(partial - listening, 200ms);
  std::lock_guard held(decoder->mutex);
  EXPECT_EQ(decoder->sizes.front(), 8000u);  // 24,000 samples at 48 kHz, resampled
}

TEST_F(Dictation, NextPartialWaitsTwiceTheLastTranscription) {
  decoder->decode_time = 400ms;
  start_take(3.0);
  std::atomic<bool> feeding{true};
  // Adds 100 ms of audio every 100 ms of clock, so fresh input keeps arriving while the spacing is
  // measured.
  std::thread feeder([&] {
    while (feeding) {
      input->mic->deliver(tone(1600));
      clock->sleep_for(100ms);
    }
  });
  ASSERT_TRUE(wait_for([&] { return count("dictation://partial") >= 3; }, 5000ms));
  feeding = false;
  // The thread uses `feeding` and the fixture by reference and has to end before they go.
  feeder.join();
  auto at = times->of("dictation://partial");
  // A partial goes out when its 400 ms decode ends; the next decode starts
  // no sooner than 800 ms after that.
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 1200ms) << i;
}

TEST_F(Dictation, LevelIsTheLastFifthOfASecondTimesTwelveClamped) {
  struct Case {
    float value;
    bool square;
    float level;
  };
  // 0.05 x 12 = 0.6, and 1.0 x 12 = 12 is clamped to 1.
  for (auto c : {Case{0.05f, false, 0.6f}, Case{1.0f, true, 1.0f}}) {
    // Starts without audio, so the level comes from the samples below alone.
    start_take(0);
    std::vector<float> samples(16000);
    // Flips the sign every 20 samples, a 400 Hz square wave at this rate whose RMS is still the
    // full value.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = c.square && (i / 20) % 2 ? -c.value : c.value;
    input->mic->deliver(samples);
    const auto before = count("dictation://level");
    // Waits for two further events, as the first may carry a level measured before the samples
    // arrived.
    ASSERT_TRUE(wait_for([&] { return count("dictation://level") > before + 1; }));
    EXPECT_NEAR(sink->named("dictation://level").back().payload.get<float>(), c.level, 1e-4f);
    dictation::cancel(*state);
  }
}

TEST_F(Dictation, SilenceGivesEmptyPartialsWithoutDecoding) {
  start_take(0);
  input->mic->deliver(std::vector<float>(16000, 0.0f));
  ASSERT_TRUE(wait_for([&] { return count("dictation://partial") >= 1; }));
  EXPECT_EQ(payloads("dictation://partial").front(), "");
  // The partial is sent although the decoder was never asked, so silence is decided before
  // decoding.
  EXPECT_EQ(decoder->decodes, 0);
  EXPECT_NEAR(sink->named("dictation://level").back().payload.get<float>(), 0.0f, 1e-6f);
}

TEST_F(Dictation, DuringAMeetingRecordingOnlyUnavailableIsSent) {
  recording->store(true);
  dictation::toggle(*state);
  EXPECT_EQ(payloads("dictation://unavailable"), std::vector<std::string>{std::string(dictation::kRecordingText)});
  // One event, no desktop call and no stream: the recording check has to come ahead of everything
  // else toggle does.
  EXPECT_EQ(sink->events().size(), 1u);
  EXPECT_TRUE(desktop->log().empty());
  EXPECT_EQ(input->mic->streams_built, 0);
}

TEST_F(Dictation, AStartThatCannotOpenTheMicrophoneSaysWhyAndHides) {
  struct Case {
    std::function<void(test_support::FakeInputHost&)> setup;
    std::string text;
  };
  const Case cases[] = {
      {[](auto& h) { h.config = audio::InputConfig{16000, 1, audio::SampleFormat::I24}; },
       "Couldn't start dictation: unsupported sample format: I24"},
      {[](auto& h) { h.device = std::nullopt; }, "Couldn't start dictation: no input (microphone) device found"},
      {[](auto& h) { h.build_result = core::fail("busy"); }, "Couldn't start dictation: could not open microphone: busy"},
      {[](auto& h) { h.start_result = core::fail("denied"); }, "Couldn't start dictation: could not start mic: denied"},
  };
  for (const auto& c : cases) {
    // Gives each case a fresh input, so the failure set up by one does not carry over to the next.
    make({16000, 1, audio::SampleFormat::F32});
    c.setup(*input);
    const auto before = payloads("dictation://unavailable").size();
    dictation::toggle(*state);
    auto texts = payloads("dictation://unavailable");
    // There is no wait after toggle: the microphone is opened within the call, and the message is
    // out when it returns.
    ASSERT_EQ(texts.size(), before + 1);
    EXPECT_EQ(texts.back(), c.text);
    EXPECT_FALSE(desktop->visible);
    EXPECT_FALSE(session_present());
  }
}

TEST_F(Dictation, CancelDuringALongTranscriptionReturnsWithinTwoTimeLimits) {
  start_take();
  // Holds the next decode until unblock, so the worker cannot react to the cancel.
  decoder->block = true;
  ASSERT_TRUE(decoder->wait_decoding(3000ms));
  const auto began = clock->elapsed();
  dictation::cancel(*state);
  const auto took = clock->elapsed() - began;
  // The blocked worker cannot end, so cancel has to use up its wait. One limit is about 3 s of
  // clock, which gives a range from just under one to a little over two.
  EXPECT_GE(took, 2900ms);
  EXPECT_LE(took, 6500ms);
  EXPECT_FALSE(session_present());
  EXPECT_FALSE(desktop->visible);
  EXPECT_FALSE(input->mic->is_open());
  decoder->unblock();
  // The late result of the released decode must not be typed after the cancel.
  EXPECT_EQ(desktop->count("paste"), 0);
}

TEST_F(Dictation, ShutdownBesideARunningWorkerKeepsTheModel) {
  start_take();
  decoder->block = true;
  ASSERT_TRUE(decoder->wait_decoding(3000ms));
  const auto began = clock->elapsed();
  dictation::shutdown(*state);
  const auto took = clock->elapsed() - began;
  // Shutdown waits for the worker only briefly and then gives up, which keeps quitting quick even
  // in the middle of a decode.
  EXPECT_GE(took, 180ms);
  EXPECT_LE(took, 1000ms);
  decoder->unblock();
  dictation::finish(*state);
  start_take();
  dictation::finish(*state);
  // The model was in use during that shutdown and so was kept; the second take runs on it without
  // a new load.
  EXPECT_EQ(decoder->loads, 1);
  // With no worker running it is freed: the next take loads again.
  dictation::shutdown(*state);
  start_take();
  dictation::cancel(*state);
  EXPECT_EQ(decoder->loads, 2);
}

TEST_F(Dictation, FinishBranches) {
  struct Case {
    std::string name;
    std::function<void(FakeDesktop&, test_support::DecoderLog&)> setup;
    std::optional<std::string> notice;
    int pastes;
    std::optional<std::string> clipboard_after;  // text, once the restore had its chance
  };
  // Where the paste does not go through, the text stays on the clipboard for the user to paste by
  // hand, so nothing is restored. Where it does, the earlier content returns, unless there was
  // none to return. A refused clipboard and a blank transcript leave the old content alone.
  const Case cases[] = {
      {"pasted and restored", [](auto&, auto&) {}, std::nullopt, 1, "before"},
      {"blank transcript", [](auto&, auto& d) { d.answer = {"  ", ""}; }, std::nullopt, 0, "before"},
      {"no XTest", [](auto& t, auto&) { t.accessible = false; }, std::string(dictation::kNoXTestText), 0,
       "hello world"},
      {"keyboard held", [](auto& t, auto&) { t.secure = true; }, std::string(dictation::kKeyboardHeldText), 0,
       "hello world"},
      {"clipboard refused", [](auto& t, auto&) { t.clipboard_writable = false; },
       std::string(dictation::kClipboardText), 0, "before"},
      {"target gone",
       [](auto& t, auto&) {
         // The remembered window will not come to the front and another one is active, so a paste
         // would land in the wrong place.
         t.activates = false;
         t.active = dictation::Target{7, 77};
       },
       std::string(dictation::kSwitchText), 0, "hello world"},
      {"paste raised", [](auto& t, auto&) { t.paste_error = "BadWindow"; },
       "Couldn't type the text (synthesize_paste raised an exception) \u2014 it's on your clipboard, press Ctrl+V to "
       "paste.",
       1, "hello world"},
      {"unknown target", [](auto& t, auto&) { t.active = std::nullopt; }, std::nullopt, 1, "before"},
      {"nothing copied before", [](auto& t, auto&) { t.clipboard.items.clear(); }, std::nullopt, 1, "hello world"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make({16000, 1, audio::SampleFormat::F32});
    desktop = std::make_shared<FakeDesktop>();
    // make has already handed the previous desktop to the state, so the new one must be put in by
    // hand.
    state->services.desktop = desktop;
    // The pieces are trimmed and joined by one blank: " hello" and "world " give "hello world".
    decoder->answer = {" hello", "world "};
    desktop->hold_text("before");
    c.setup(*desktop, *decoder);
    // The sink spans the cases, so a notice shows as one more than this count.
    const auto notices = payloads("dictation://notice").size();
    // The target is the window active at the start; "target gone" moves focus after.
    auto target_later = desktop->active;
    // Sets the window that the take remembers as its target; the one prepared by the case comes
    // back just before finish.
    desktop->active = dictation::Target{42, 4242};
    if (c.name == "unknown target") desktop->active = std::nullopt;
    start_take();
    desktop->active = target_later;
    dictation::finish(*state);
    std::this_thread::sleep_for(100ms);  // 1 s of clock: the restore has had its chance
    // The result is ignored on purpose: if the text never arrives, the comparison at the end of
    // the loop reports it. The lock keeps the read apart from a restore running on another thread.
    wait_for([&] {
      std::lock_guard held(*main);
      return desktop->text() == c.clipboard_after;
    }, 1000ms);
    auto texts = payloads("dictation://notice");
    if (c.notice) {
      ASSERT_EQ(texts.size(), notices + 1);
      EXPECT_EQ(texts.back(), *c.notice);
      // The notice text is sent as an unavailable event as well.
      EXPECT_EQ(payloads("dictation://unavailable").back(), *c.notice);
    } else {
      EXPECT_EQ(texts.size(), notices);
    }
    // A paste that throws still counts as one, because it was attempted.
    EXPECT_EQ(desktop->count("paste"), c.pastes);
    std::lock_guard held(*main);
    EXPECT_EQ(desktop->text(), c.clipboard_after);
  }
  EXPECT_EQ(log_lines().back(), "dictation: step=synthesize_paste threw an exception: BadWindow");
}

TEST_F(Dictation, TextCopiedByTheUserAfterThePasteIsKept) {
  desktop->hold_text("before");
  start_take();
  // Runs beside finish, which is still busy when the paste happens, and copies new text right
  // after it, before the restore is due.
  std::thread copier([&] {
    wait_for([&] { return desktop->count("paste") == 1; });
    std::lock_guard held(*main);
    desktop->hold_text("copied by the user");
  });
  dictation::finish(*state);
  copier.join();
  std::this_thread::sleep_for(100ms);
  std::lock_guard held(*main);
  EXPECT_EQ(desktop->text(), "copied by the user");
  // The restore must notice that the clipboard no longer holds the dictated text, and then not
  // write at all.
  EXPECT_EQ(desktop->count("clipboard_restore"), 0);
}

TEST_F(Dictation, AnImageOnTheClipboardComesBackWhole) {
  // The length is passed because the data holds a zero byte; taken as a C string it would end
  // after 8 bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\x01\x02", 11);
  // One 8-bit and one 32-bit entry: restoring text alone, or dropping the format width, would fail
  // here.
  desktop->clipboard.items = {{"image/png", "image/png", 8, png}, {"x-special/thing", "x-special/thing", 32, "abcd"}};
  auto before = desktop->clipboard.items;
  start_take();
  dictation::finish(*state);
  std::this_thread::sleep_for(100ms);
  std::lock_guard held(*main);
  ASSERT_EQ(desktop->clipboard.items.size(), 2u);
  EXPECT_EQ(desktop->clipboard.items[0].bytes, png);
  EXPECT_EQ(desktop->clipboard.items[1].format, 32);
}

TEST_F(Dictation, ShiftStillHeldDelaysThePasteAtMostOneSecond) {
  // More polls than fit into the waiting time, so the keys seem held throughout.
  desktop->modifier_polls_held = 1000;
  start_take();
  const auto began = clock->elapsed();
  dictation::finish(*state);
  const auto took = clock->elapsed() - began;
  // The full second is waited out, and then the paste goes ahead even though the keys never came
  // up.
  EXPECT_GE(took, 1000ms);
  EXPECT_LE(took, 2500ms);
  EXPECT_EQ(desktop->count("paste"), 1);
}

// --- one take at a time, timers, the cancel thread ------------------------------

TEST_F(Dictation, TwoTogglesAtOnceOpenOneStreamAndACancelMeanwhileEndsIt) {
  std::promise<void> gate;
  // A shared future can be copied, which the callback needs to be stored in a std::function.
  auto opened = gate.get_future().share();
  std::atomic<bool> waiting{false};
  // Stops the first piece of main-thread work until the gate opens, which freezes a start halfway.
  // The flag sits behind a shared pointer so that copies of the callback agree on which call was
  // first.
  state->services.run_on_main = [main = main, opened, &waiting, first = std::make_shared<bool>(true)](
                                    const std::function<void()>& work) -> Status {
    if (std::exchange(*first, false)) {
      waiting = true;
      // Waits before taking `main`, so work from other threads can still run meanwhile.
      opened.wait();
    }
    std::lock_guard held(*main);
    work();
    return {};
  };
  std::thread a([&] { dictation::toggle(*state); });
  // Makes sure the first toggle is inside its start before the second one comes.
  ASSERT_TRUE(wait_for([&] { return waiting.load(); }));
  dictation::toggle(*state);  // meanwhile: nothing
  std::thread c([&] { dictation::cancel(*state); });
  // Gives the cancel time to arrive while the start is still held; the gate opens after that.
  std::this_thread::sleep_for(30ms);
  gate.set_value();
  a.join();
  c.join();
  EXPECT_EQ(input->mic->streams_built, 1);
  // The cancel came before there was a session to end, yet it must not get lost: the start has to
  // end with the stream closed.
  EXPECT_FALSE(input->mic->is_open());
  EXPECT_FALSE(session_present());
  EXPECT_FALSE(desktop->visible);
  // The slot is free again for the next take.
  start_take();
  EXPECT_TRUE(session_present());
  EXPECT_EQ(input->mic->streams_built, 2);
}

TEST_F(Dictation, ANoticeTimerDoesNotHideANewerTake) {
  // Makes finish show a notice instead of pasting, which sets off the hide timer.
  desktop->accessible = false;
  start_take();
  dictation::finish(*state);  // notice: its timer runs 7 s
  ASSERT_EQ(payloads("dictation://notice").size(), 1u);
  clock->sleep_for(1s);
  start_take();
  // About 8 s have passed since the notice, so its 7 s timer has run out during the new take and
  // must have left the overlay alone.
  clock->sleep_for(7s);
  EXPECT_TRUE(desktop->visible);
  EXPECT_TRUE(session_present());
}

TEST_F(Dictation, ANoticeHidesTheOverlayAfterSevenSeconds) {
  desktop->accessible = false;
  start_take();
  dictation::finish(*state);
  EXPECT_TRUE(desktop->visible);
  clock->sleep_for(6500ms);
  EXPECT_TRUE(desktop->visible);
  // 300 ms of real time are 3 s of clock, enough for the last half second plus some delay.
  ASSERT_TRUE(wait_for([&] { return !desktop->visible; }, 300ms));
}

TEST_F(Dictation, DisablingMidTranscriptionAnswersAtOnce) {
  start_take();
  decoder->block = true;
  ASSERT_TRUE(decoder->wait_decoding(3000ms));
  const auto began = std::chrono::steady_clock::now();
  // Has to hand the cancel to another thread, or the blocked decode would hold up the caller.
  ASSERT_TRUE(dictation::set_enabled(*state, false));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 100ms);  // the cancel alone waits 300 ms
  // The session goes away while the decode is still blocked, so the cancel does not depend on the
  // decoder returning.
  ASSERT_TRUE(wait_for([&] { return !session_present(); }));
  decoder->unblock();
}

TEST_F(Dictation, AModelThatCannotLoadReportsAndTheTakePastesNothing) {
  state->services.load_decoder = [] { return Result<std::unique_ptr<dictation::Decoder>>(core::fail("no model here")); };
  dictation::toggle(*state);
  // Loading happens on the worker, so its error arrives some time after toggle returns.
  ASSERT_TRUE(wait_for([&] { return count("dictation://error") == 1; }));
  EXPECT_EQ(payloads("dictation://error"), std::vector<std::string>{"no model here"});
  // The session is still there after the failed load; finish has to clear it without a transcript.
  dictation::finish(*state);
  EXPECT_EQ(desktop->count("paste"), 0);
  EXPECT_FALSE(desktop->visible);
}

}  // namespace
