/*
 * Pins the JSON forms of the engine description and the vocabulary bias, key order included, by
 * comparing dumped text and then reading the value back. It also checks the finish an engine
 * inherits when it overrides just id and transcribe.
 */
#include "audio/asr/engine.hpp"

#include <gtest/gtest.h>

namespace {

TEST(EngineInfo, WritesKeysInOrder) {
  asr::EngineInfo info{"whisper", "Whisper (on device)", true, true};
  EXPECT_EQ(info.to_json().dump(),
            R"j({"id":"whisper","label":"Whisper (on device)","available":true,"is_default":true})j");
  EXPECT_EQ(asr::EngineInfo::from_json(info.to_json()).value(), info);
}

TEST(EngineBias, WireForm) {
  asr::EngineBias bias{{{"Acme", {"Akmee"}, 3.0f}}, std::nullopt};
  EXPECT_EQ(bias.to_json().dump(),
            R"({"initial_prompt":null,"terms":[{"term":"Acme","weight":3.0,"sounds_like":["Akmee"]}]})");
  // The dump above covers the prompt as null, so the round trip takes the other state, a prompt
  // that is set.
  bias.initial_prompt = "Vocabulary: Acme.";
  auto back = asr::EngineBias::from_json(bias.to_json());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, bias);
}

TEST(BiasTerm, WeightDefaultsToOne) {
  auto term = asr::BiasTerm::from_json(core::json::parse(R"({"term":"Acme"})").value());
  ASSERT_TRUE(term) << term.error();
  EXPECT_EQ(term->weight, 1.0f);
  EXPECT_TRUE(term->sounds_like.empty());
  // A missing weight falls back to one, but a missing term is an error that names the field.
  EXPECT_EQ(asr::BiasTerm::from_json(core::json::parse(R"({"weight":2})").value()).error(),
            "missing field `term`");
}

// Leaves finish alone, so the test below reaches the base class's own.
class FixedEngine : public asr::AsrEngine {
 public:
  std::string id() const override { return "fixed"; }
  Result<asr::Segments> transcribe(std::span<const float>, int64_t offset_ms, const std::string& speaker,
                                   const asr::EngineBias&) override {
    return asr::Segments{{offset_ms, offset_ms + 10, "x", speaker}};
  }
};

TEST(AsrEngine, FinishDefaultsToNothing) {
  FixedEngine engine;
  auto rest = engine.finish();
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->empty());
}

}  // namespace
