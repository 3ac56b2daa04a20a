// The microphone through a real PulseAudio server (the tests' private one):
// the default source lookup, what counts as no microphone, and a recording
// that hears the speech played into the source, paused for a while.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <thread>

#include "audio/audio.hpp"
#include "audio/pulse_input.hpp"
#include "audio/recording/recorder.hpp"
#include "pulse_daemon.hpp"
#include "recording_sink.hpp"

using namespace std::chrono_literals;

namespace {

// Uses EXPECT because a gtest ASSERT returns without a value and cannot stand in a function that
// returns a reference. A failed start therefore does not end the test here, and callers assert
// ready() again themselves.
test_support::PulseDaemon& pulse() {
  auto& daemon = test_support::PulseDaemon::shared();
  EXPECT_TRUE(daemon.ready()) << daemon.problem();
  return daemon;
}

// Points the program at another server for a scope.
class ServerOverride {
 public:
  // The old value is copied before setenv replaces it, since the pointer from getenv may not
  // survive the change. An unset variable gives null, which std::string cannot take, so it is
  // saved as empty text.
  explicit ServerOverride(const std::string& server) : saved_(getenv("PULSE_SERVER") ?: "") {
    setenv("PULSE_SERVER", server.c_str(), 1);
  }
  // Runs also when a failed ASSERT leaves the test early, so later tests find their server again.
  ~ServerOverride() { setenv("PULSE_SERVER", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

TEST(PulseInput, DefaultSourceIsTheMicrophoneWithItsOwnFormat) {
  ASSERT_TRUE(pulse().ready());
  auto host = audio::pulse_input_host();
  auto found = audio::default_input(*host);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->device.id, "mic");
  EXPECT_EQ(found->config.sample_rate, 44100u);
  EXPECT_EQ(found->config.channels, 2u);
  EXPECT_EQ(found->config.format, audio::SampleFormat::I16);
}

TEST(PulseInput, FloatAndOtherSourcesOpenAsFloat) {
  ASSERT_TRUE(pulse().ready());
  // Float is taken as it is, while 32-bit integers and bytes are also opened as float. With the
  // test above this gives the rule that a 16-bit source stays I16 and these three become F32, each
  // at the source's own rate.
  for (const char* format : {"float32le", "s32le", "u8"}) {
    const std::string sink = std::string("odd_") + format;
    ASSERT_TRUE(pulse().pactl({"load-module", "module-null-sink", "sink_name=" + sink, std::string("format=") + format,
                               "rate=22050", "channels=1"}));
    // Wraps the sink's monitor in a source of its own, because a plain monitor does not count as a
    // microphone when it is the default.
    ASSERT_TRUE(pulse().pactl({"load-module", "module-remap-source", "source_name=" + sink + "_mic",
                               "master=" + sink + ".monitor"}));
    auto host = audio::pulse_input_host();
    auto config = host->default_input_config({sink + "_mic", ""});
    ASSERT_TRUE(config) << format << ": " << config.error();
    EXPECT_EQ(config->format, audio::SampleFormat::F32) << format;
    EXPECT_EQ(config->sample_rate, 22050u) << format;
  }
}

TEST(PulseInput, NoServerOrOnlyAMonitorMeansNoMicrophone) {
  ASSERT_TRUE(pulse().ready());
  auto host = audio::pulse_input_host();
  {
    // The host was made while the server was reachable and is asked again after this scope, so its
    // answer has to follow PULSE_SERVER at the time of the query.
    ServerOverride gone("unix:/nonexistent/sonvel/native");
    EXPECT_EQ(audio::default_input(*host).error(), "no input (microphone) device found");
  }
  ASSERT_TRUE(pulse().pactl({"set-default-source", "speakers.monitor"}));
  EXPECT_EQ(audio::default_input(*host).error(), "no input (microphone) device found");
  // The daemon is shared between tests, so the default source has to be put back for those that
  // expect the microphone.
  ASSERT_TRUE(pulse().pactl({"set-default-source", "mic"}));
  EXPECT_TRUE(audio::default_input(*host));

  // A failed query is the server's own text.
  auto missing = host->default_input_config({"no-such-source", ""});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such entity");
}

TEST(PulseInput, NoServerFailsTheRecorderStartWithNothingLeft) {
  ASSERT_TRUE(pulse().ready());
  ServerOverride gone("unix:/nonexistent/sonvel/native");
  recording::Services services;
  services.input_host = audio::pulse_input_host();
  auto recorder = recording::Recorder::start(services, {.local_transcribe = false});
  ASSERT_FALSE(recorder);
  EXPECT_EQ(recorder.error(), "no input (microphone) device found");
}

TEST(PulseCapture, RecordsSpeechAndAPauseLeavesNoGap) {
  auto& daemon = pulse();
  ASSERT_TRUE(daemon.ready());
  daemon.play_speech("voice");
  auto host = audio::pulse_input_host();
  auto input = audio::default_input(*host);
  ASSERT_TRUE(input) << input.error();
  // A second stream on the same source is the clock: the server's own pace,
  // whatever the load of the machine.
  auto frames = std::make_shared<std::atomic<std::size_t>>(0);
  // Two bytes for each 16-bit sample, the format the first test finds. With two channels a frame
  // is 4 bytes, so 4096 bytes count as 1024 frames.
  const std::size_t frame_bytes = 2u * input->config.channels;
  // The callback holds its own share of the counter, which is atomic because the stream can
  // deliver on another thread while the test reads it.
  auto reference = host->build_input_stream(
      input->device, input->config,
      {.data = [frames, frame_bytes](std::span<const std::byte> bytes) { *frames += bytes.size() / frame_bytes; },
       .error = {}});
  ASSERT_TRUE(reference) << reference.error();
  ASSERT_TRUE((*reference)->start());

  auto sink = std::make_shared<test_support::RecordingSink>();
  recording::Services services;
  services.input_host = host;
  services.emit = [sink](std::string_view name, const Json& payload) { sink->emit(name, payload); };
  auto recorder = recording::Recorder::start(services, {.local_transcribe = false});
  ASSERT_TRUE(recorder) << recorder.error();
  // Read once the recorder has started, so frames that arrived during its start are not expected
  // in the recording.
  const std::size_t at_start = *frames;
  std::this_thread::sleep_for(1500ms);
  (*recorder)->set_paused(true);
  const std::size_t paused_at = *frames;
  std::this_thread::sleep_for(1500ms);
  (*recorder)->set_paused(false);
  const std::size_t resumed_at = *frames;
  std::this_thread::sleep_for(1500ms);
  const std::size_t at_stop = *frames;
  auto audio = (*recorder)->stop_audio();
  reference->reset();
  daemon.stop_speech();

  EXPECT_EQ(audio.sample_rate, 44100u);
  // At least 22050 frames, half a second, must have arrived during the pause. Otherwise a recorder
  // that ignored the pause could still pass.
  ASSERT_GT(resumed_at - paused_at, 44100u / 2) << "the server delivered too little to judge";
  // What the server delivered outside the pause, no more and no less.
  const double expected = static_cast<double>((paused_at - at_start) + (at_stop - resumed_at)) / 44100.0;
  // The samples are already mixed down to one per frame, so dividing by the rate gives seconds. At
  // full pace about 3 s are expected, and audio kept through the pause would add about 1.5 s, ten
  // times the tolerance.
  EXPECT_NEAR(static_cast<double>(audio.samples.size()) / 44100.0, expected, 0.15);
  float peak = 0;
  for (float s : audio.samples) peak = std::max(peak, std::abs(s));
  // The length check would accept silence of the right duration, so the speech itself must be
  // heard too.
  EXPECT_GT(peak, 0.05f);
  EXPECT_TRUE(sink->named("recording://error").empty());
}

}  // namespace
