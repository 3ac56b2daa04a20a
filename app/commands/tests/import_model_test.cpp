// One audio import end to end on the app's own services: the tiny whisper
// model in the data folder's models, our own speaker separation, espeak-ng
// speech written as a WAV file.
#include <gtest/gtest.h>

#include "audio/models/downloads.hpp"
#include "audio/wav.hpp"
#include "commands/import_commands.hpp"
#include "commands/model_commands.hpp"
#include "recording_sink.hpp"
#include "shell/app_commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/setup.hpp"
#include "synthetic_speech.hpp"
#include "test_dir.hpp"
#include "tiny_whisper_model.hpp"

namespace fs = std::filesystem;

TEST(ImportWithTheTinyModel, TranscribesAndStoresTheRecording) {
  // The folder has to exist before the variable is set, because the app resolves its data folder
  // from SONVEL_DATA_DIR.
  TestDir dir;
  ::setenv("SONVEL_DATA_DIR", (dir / "data").c_str(), 1);
  {
    // The inner scope destroys the app and the dispatcher before the variable is unset and the
    // folder goes away.
    commands::AppContext app;
    app.manage(std::make_shared<commands::ImportSetup>(
        commands::ImportSetup{.parser = import::isolated::Parser{.program = PARSE_HELPER}}));
    ASSERT_TRUE(shell::setup(app));
    auto sink = std::make_shared<test_support::RecordingSink>();
    app.set_events(sink);
    auto models = commands::engine_host(app).models.models_dir();
    ASSERT_TRUE(models) << models.error();
    fs::create_directories(*models);
    // The model is written under the file name the app looks for, so the import finds it and the
    // last check can expect no progress events.
    ASSERT_TRUE(fixtures::write_tiny_whisper_model((*models / models::kWhisperModelFile).string()));

    auto speech = test_support::monologue(test_support::kLowVoice, 8.0);
    ASSERT_TRUE(speech) << speech.error();
    ASSERT_TRUE(audio::write_wav(dir / "Weekly sync.wav", *speech));

    shell::Dispatcher dispatcher(app);
    shell::register_own_commands(dispatcher);
    // The title comes from the file name without its extension: "Weekly sync.wav" becomes "Weekly
    // sync".
    auto answer = dispatcher.call("import_audio_file", Json{{"path", (dir / "Weekly sync.wav").string()}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value["title"], "Weekly sync");
    // Stops here on an empty list, since the loop and the event count below would also pass with
    // no segments.
    ASSERT_FALSE(answer.value["segments"].empty());
    for (const auto& segment : answer.value["segments"])
      EXPECT_TRUE(segment["speaker"].get<std::string>().starts_with("Speaker ")) << segment.dump();
    // One event is sent for each segment in the answer.
    EXPECT_EQ(sink->named("import://segment").size(), answer.value["segments"].size());
    EXPECT_TRUE(sink->named("model://progress").empty());  // the model was already there
  }
  ::unsetenv("SONVEL_DATA_DIR");
}
