// A live recording with the real whisper path on the generated tiny model:
// speech on the microphone and on the computer's sound, transcribed while it
// is recorded, everything back sorted at the stop.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "audio/recording/recorder.hpp"
#include "fake_audio.hpp"
#include "recording_sink.hpp"
#include "speech_fixture.hpp"
#include "test_dir.hpp"
#include "tiny_whisper_model.hpp"

using namespace std::chrono_literals;

namespace {

TEST(RecorderLive, TinyModelTranscribesBothSourcesWhileRecording) {
  TestDir dir;
  const auto model = dir.path() / "tiny.bin";
  // Every token decodes to a word, so segments survive the filler filter.
  ASSERT_TRUE(fixtures::write_tiny_whisper_model(model.string(), {.every_token = " budget"}));
  auto speech = test_support::espeak_16k("Good morning everyone. Let us review the budget for the next quarter.",
                                         dir.path() / "speech.wav");
  ASSERT_GT(speech.size(), 16000u * 2);
  ASSERT_LT(speech.size(), 16000u * 8);
  // The microphone: exactly one chunk, transcribed while recording. The
  // computer's sound: the shorter rest, taken at the stop.
  std::vector<float> mic = speech;
  mic.resize(8 * 16000, 0.0f);

  // The computer's sound: a helper that sends the same speech.
  auto raw = dir.path() / "others.f32";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(speech.data()), static_cast<std::streamsize>(speech.size() * 4));
  auto helper = dir.path() / "sonvel-systemaudio";
  std::ofstream(helper) << "#!/bin/sh\nprintf 'SONVEL_AUDIO 16000 1\\n'\ncat " << raw.string()
                        << "\nwhile :; do sleep 0.05; done\n";
  std::filesystem::permissions(helper, std::filesystem::perms::owner_all);

  auto host = std::make_shared<test_support::FakeInputHost>();
  auto sink = std::make_shared<test_support::RecordingSink>();
  recording::Services services;
  services.input_host = host;
  services.emit = [sink](std::string_view name, const Json& payload) { sink->emit(name, payload); };
  services.create_engine = recording::whisper_engine_factory(model);
  services.system_audio.helper = helper;
  services.system_audio.proc = dir.path() / "no-proc";
  services.timing.worker_idle = 5ms;
  // A loaded machine decodes slowly; the drain must not give up on it here.
  services.timing.stall_limit = 600s;
  auto recorder = recording::Recorder::start(services, {.capture_system = true});
  ASSERT_TRUE(recorder) << recorder.error();
  host->mic->deliver(mic);
  // Stop keeps nothing heard after it: let the helper's bytes arrive first.
  std::this_thread::sleep_for(2s);
  auto result = (*recorder)->stop();

  std::vector<std::string> states;
  for (auto& e : sink->named("recording://status")) states.push_back(e.payload["state"].get<std::string>());
  EXPECT_EQ(states, (std::vector<std::string>{"preparing", "recording", "stopped"}));
  EXPECT_TRUE(sink->named("recording://error").empty());

  ASSERT_FALSE(result.segments.empty());
  std::set<std::string> speakers;
  for (std::size_t i = 0; i < result.segments.size(); ++i) {
    speakers.insert(result.segments[i].speaker);
    if (i > 0) { EXPECT_LE(result.segments[i - 1].t0_ms, result.segments[i].t0_ms); }
  }
  EXPECT_EQ(speakers, (std::set<std::string>{"Me", "Others"}));
  // Every returned segment went out as an event, and nothing else did.
  auto shown = sink->named("transcript://segment");
  EXPECT_EQ(shown.size(), result.segments.size());
  for (const auto& segment : result.segments) {
    bool found = false;
    for (auto& e : shown) found |= e.payload == segment.to_json();
    EXPECT_TRUE(found) << segment.to_json().dump();
  }
}

}  // namespace
