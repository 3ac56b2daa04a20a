// Dictation's speech model for real: whisper.cpp on the generated tiny model.
#include <gtest/gtest.h>

#include <fstream>

#include "audio/dictation/dictation.hpp"
#include "fake_audio.hpp"
#include "fake_dictation.hpp"
#include "recording_sink.hpp"
#include "storage/schema.hpp"
#include "test_dir.hpp"
#include "tiny_whisper_model.hpp"

namespace {

using namespace std::chrono_literals;

// Drives dictation through two whole takes with fake audio input and a recording sink, and calls
// the whisper loader directly on a broken and on an absent model file. The returned host is the
// one description of where the model lies: the first test wraps it in a counting load callback,
// the second hands it straight to the loader. The address is a loopback port, so a download
// attempt stays on this machine.
models::ModelHost host_for(const std::filesystem::path& models) {
  models::ModelHost host;
  host.models_dir = [models]() -> Result<std::filesystem::path> { return models; };
  host.whisper_url = "http://127.0.0.1:9/ggml-base.en.bin";  // never reached when the file is there
  host.tuning.connect_timeout = 2s;
  return host;
}

TEST(DictationWhisper, TwoTakesLoadTheModelOnce) {
  TestDir dir("sonvel-dictation-whisper");
  ASSERT_TRUE(fixtures::write_tiny_whisper_model((dir / "ggml-base.en.bin").string()));
  auto input = std::make_shared<test_support::FakeInputHost>();
  auto sink = std::make_shared<test_support::RecordingSink>();
  auto loads = std::make_shared<std::atomic<int>>(0);
  dictation::Services s;
  s.to_overlay = [sink](std::string_view e, const Json& p) { sink->emit_to("dictation", e, p); };
  s.broadcast = [sink](std::string_view e, const Json& p) { sink->emit(e, p); };
  s.db = std::make_shared<core::Guarded<store::Database>>(std::move(store::open(dir / "sonvel.db").value()));
  s.input_host = [input] { return std::shared_ptr<audio::InputHost>(input); };
  s.load_decoder = [loads, host = host_for(dir.path())] {
    // Counted before the build, so a load that fails would count too.
    ++*loads;
    return dictation::build_whisper_state(host);
  };
  s.desktop = std::make_shared<test_support::FakeDesktop>();
  auto state = std::make_shared<dictation::DictationState>(std::move(s));

  for (int take = 0; take < 2; ++take) {
    // Taken before the toggle, so events the toggle emits count as new. The wait below needs one
    // more event in the first take and two more in the second.
    const auto listening = sink->named("dictation://state").size();
    dictation::toggle(*state);
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (sink->named("dictation://state").size() <= listening + take && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    std::vector<float> noise(16000);
    // A repeatable signal: the remainder runs over 0 to 199, which gives samples from -0.3 to
    // 0.297. For i = 1 it is 119, hence 0.057.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = 0.3f * static_cast<float>((i * 7919) % 200) / 100.0f - 0.3f;
    input->mic->deliver(noise);
    dictation::finish(*state);
  }
  EXPECT_EQ(loads->load(), 1);
  EXPECT_TRUE(sink->named("dictation://error").empty());
  std::size_t preparing = 0;
  for (auto& e : sink->named("dictation://state")) preparing += e.payload == "preparing";
  EXPECT_EQ(preparing, 1u);
  dictation::shutdown(*state);
}

TEST(DictationWhisper, ModelErrorsKeepTheirTexts) {
  TestDir dir("sonvel-dictation-whisper");
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // loader opens it.
  std::ofstream(dir / "ggml-base.en.bin") << "not a model";
  auto broken = dictation::build_whisper_state(host_for(dir.path()));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("failed to load whisper model: ")) << broken.error();

  // With nothing in the folder the loader has to download, so the error comes from the transfer
  // instead of from whisper.
  TestDir empty("sonvel-dictation-whisper");
  auto missing = dictation::build_whisper_state(host_for(empty.path()));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("download failed")) << missing.error();
}

}  // namespace
