// A cloud recording through the dispatcher with the app's own recorder
// services and a real sound server (the tests' private PulseAudio): speech
// played into the microphone comes back as a 16 kHz WAV in "cloud", without
// the span recorded while paused.
#include <gtest/gtest.h>

#include <thread>

#include "audio/audio.hpp"
#include "audio/pulse_input.hpp"
#include "audio/wav.hpp"
#include "commands/recording_commands.hpp"
#include "pulse_daemon.hpp"
#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"
#include "test_dir.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(RecordingWithSoundServer, StopToWavKeepsTheHeardSpeechAndDropsThePause) {
  auto& pulse = test_support::PulseDaemon::shared();
  ASSERT_TRUE(pulse.ready()) << pulse.problem();
  TestDir dir;
  ::setenv("SONVEL_DATA_DIR", dir.path().c_str(), 1);
  commands::AppContext app;
  commands::RecordingSetup setup;
  setup.services = [](commands::AppContext& a) {
    auto services = commands::default_recording_services(a);
    services.input_host = audio::pulse_input_host();
    return services;
  };
  app.manage(std::make_shared<commands::RecordingSetup>(setup));
  ASSERT_TRUE(shell::setup(app));
  shell::Dispatcher dispatcher(app);
  shell::register_own_commands(dispatcher);

  pulse.play_speech("voice");
  auto started = dispatcher.call("start_recording", Json{{"systemAudio", false}, {"localTranscribe", false}});
  ASSERT_TRUE(started.ok) << started.value.dump();
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(dispatcher.call("set_paused", Json{{"paused", true}}).ok);
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(dispatcher.call("set_paused", Json{{"paused", false}}).ok);
  std::this_thread::sleep_for(1500ms);
  auto stopped = dispatcher.call("stop_recording_wav", Json::object());
  pulse.stop_speech();
  ASSERT_TRUE(stopped.ok) << stopped.value.dump();
  EXPECT_EQ(dispatcher.call("is_recording", Json::object()).value, false);

  const fs::path path = stopped.value.get<std::string>();
  EXPECT_EQ(path.parent_path(), dir.path() / "cloud");
  auto wav = audio::read_wav(path);
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_EQ(wav->sample_rate, 16000u);
  // At most the 3 s not paused of the 4.5 s (the server keeps its own pace,
  // slower on a loaded machine, never faster).
  const double seconds = static_cast<double>(wav->samples.size()) / 16000;
  EXPECT_GT(seconds, 0.3);
  EXPECT_LT(seconds, 3.6);
  EXPECT_GT(audio::rms(wav->samples), 0.005f);
  ::unsetenv("SONVEL_DATA_DIR");
}
