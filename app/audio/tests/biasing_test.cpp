/*
 * Pins down how bias terms are read from a dictionary, a workspace card and lists of names, and
 * how they become a prompt. Each parser is tested alone first. bias_from_sources then joins
 * dictionary, card and two name lists in that order, where an earlier source wins over a later one
 * with the same name. The prompt sorts the merged terms by weight and stops at a byte limit, so a
 * term can be in the list and yet not in the prompt.
 */
#include "audio/asr/biasing.hpp"

#include <gtest/gtest.h>

namespace {

using asr::BiasTerm;
namespace biasing = asr::biasing;

std::vector<std::string> names_of(const std::vector<BiasTerm>& terms) {
  std::vector<std::string> out;
  for (const auto& t : terms) out.push_back(t.term);
  return out;
}

TEST(Dictionary, LineRules) {
  struct Case {
    const char* line;
    std::optional<BiasTerm> expected;  // nullopt: line ignored
  };
  const std::string max_term(80, 'x');
  // Weights are clamped to 0.1 to 10, so 25 becomes 10 and -4 becomes 0.1. Text that is no finite
  // number, including the overflowing 1e400, falls back to 1, while the underflowing 1e-400 counts
  // as tiny and becomes 0.1. Empty spellings and fields after the third are dropped. The bullet
  // needs a space after it, and a line without a term is ignored.
  const std::vector<Case> cases = {
      {"- Acme | 3 | Akmee, Ackme", BiasTerm{"Acme", {"Akmee", "Ackme"}, 3.0f}},
      {"- Acme", BiasTerm{"Acme", {}, 1.0f}},
      {"- Acme | | Akmee", BiasTerm{"Acme", {"Akmee"}, 1.0f}},
      {"- Acme | 25", BiasTerm{"Acme", {}, 10.0f}},
      {"- Acme | 0", BiasTerm{"Acme", {}, 0.1f}},
      {"- Acme | -4", BiasTerm{"Acme", {}, 0.1f}},
      {"- Acme | heavy", BiasTerm{"Acme", {}, 1.0f}},
      {"- Acme | inf", BiasTerm{"Acme", {}, 1.0f}},
      {"- Acme | NaN", BiasTerm{"Acme", {}, 1.0f}},
      {"- Acme | 1e400", BiasTerm{"Acme", {}, 1.0f}},
      {"- Acme | 1e-400", BiasTerm{"Acme", {}, 0.1f}},
      {"- Acme | 2.5 | , Akmee ,, | extra | fields", BiasTerm{"Acme", {"Akmee"}, 2.5f}},
      {"- Acme | +4", BiasTerm{"Acme", {}, 4.0f}},
      {"   * Acme   ", BiasTerm{"Acme", {}, 1.0f}},
      {"Acme | 3", std::nullopt},
      {"-Acme", std::nullopt},
      {"# One term per line: - term | weight | sounds like", std::nullopt},
      {"- ", std::nullopt},
      {"-  | 3", std::nullopt},
      {"- x", BiasTerm{"x", {}, 1.0f}},
  };
  for (const auto& c : cases) {
    auto terms = biasing::parse_dictionary(c.line);
    if (!c.expected) {
      EXPECT_TRUE(terms.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(terms.size(), 1u) << c.line;
    EXPECT_EQ(terms[0], *c.expected) << c.line;
  }
}

TEST(Dictionary, TermLengthLimit) {
  // The limit of 80 is inclusive, and a longer term is dropped, not shortened.
  EXPECT_EQ(biasing::parse_dictionary("- " + std::string(80, 'a')).size(), 1u);
  EXPECT_TRUE(biasing::parse_dictionary("- " + std::string(81, 'a')).empty());
}

TEST(Dictionary, FirstOfSameTermWins) {
  // Case is ignored for ASCII letters only: acme repeats ACME and loses its weight of 7, but the
  // two spellings with a non-ASCII letter stay separate terms. The first line also ends in CR LF,
  // which must not become part of the weight.
  auto terms = biasing::parse_dictionary("- ACME | 2\r\n- acme | 7\n- Zo\u00eb\n- ZO\u00cb\n");
  EXPECT_EQ(names_of(terms), (std::vector<std::string>{"ACME", "Zo\u00eb", "ZO\u00cb"}));
  EXPECT_EQ(terms[0].weight, 2.0f);
}

TEST(Workspace, TakesBulletsUnderVocabularyHeadings) {
  // Bullets count only while the latest heading holds a vocabulary word, so a plain or empty
  // heading closes the section, whereas a blank line does not. The term ends at a spaced dash or a
  // colon and loses its bold marks; the hyphen in Jean-Luc does not cut it. The repeated jane doe
  // and the 81-byte term are dropped.
  const std::string card =
      std::string("- Before any heading\n") +
      "# Team\n"
      "## Key people\n"
      "- Jane Doe \u2014 Head of Sales\n"
      "\n"
      "- Jean-Luc Picard \u2013 captain\n"
      "Not a bullet\n"
      "## Clients\n"
      "* **Acme Corp**: our biggest client\n"
      "- jane doe\n"
      "## Notes\n"
      "- Nothing here\n"
      "### Glossary\n"
      "- ARR: annual recurring revenue\n"
      "###\n"
      "- After an empty heading\n"
      "## Terminology\n"
      "- " + std::string(81, 'z') + "\n";
  EXPECT_EQ(names_of(biasing::terms_from_workspace(card)),
            (std::vector<std::string>{"Jane Doe", "Jean-Luc Picard", "Acme Corp", "ARR"}));
}

TEST(Workspace, HeadingWords) {
  // The word may stand anywhere in the heading, in either case and at either level used here.
  for (const char* heading : {"# Products", "# TERMS", "## Companies", "# Our client list", "# People"})
    EXPECT_EQ(biasing::terms_from_workspace(std::string(heading) + "\n- Thing").size(), 1u) << heading;
  for (const char* heading : {"# Notes", "# Agenda", "#"})
    EXPECT_TRUE(biasing::terms_from_workspace(std::string(heading) + "\n- Thing").empty()) << heading;
}

TEST(Names, SkipEmptyAndOverlong) {
  // Trimmed, this name would be 78 bytes; it is refused because the length is measured before
  // trimming.
  std::string long_with_spaces = std::string(78, 'n') + "   ";  // 81 bytes as given
  auto terms = biasing::terms_from_names({" Ada ", "   ", "", long_with_spaces, std::string(80, 'm')});
  EXPECT_EQ(names_of(terms), (std::vector<std::string>{"Ada", std::string(80, 'm')}));
}

TEST(Merge, FirstOccurrenceKeepsWeightAndSpellings) {
  // ACME, globex and jane repeat names from earlier sources in another case. They add no entry and
  // do not touch the first one's weight of 5 or its spelling.
  auto bias = biasing::bias_from_sources("- Acme | 5 | Akmee\n", "## Clients\n- ACME\n- Globex\n", {"Jane", "globex"},
                                         {"jane", "Bob"});
  ASSERT_EQ(names_of(bias.terms), (std::vector<std::string>{"Acme", "Globex", "Jane", "Bob"}));
  EXPECT_EQ(bias.terms[0].weight, 5.0f);
  EXPECT_EQ(bias.terms[0].sounds_like, std::vector<std::string>{"Akmee"});
  EXPECT_EQ(bias.initial_prompt, "Vocabulary: Acme, Globex, Jane, Bob.");
}

TEST(Prompt, OrdersByWeightStably) {
  std::vector<BiasTerm> terms = {{"A", {}, 1.0f}, {"B", {}, 5.0f}, {"C", {}, 5.0f}};
  // B and C tie at 5 and keep their list order, ahead of the lighter A.
  EXPECT_EQ(biasing::whisper_prompt(terms), "Vocabulary: B, C, A.");
  EXPECT_EQ(biasing::whisper_prompt({}), std::nullopt);
}

TEST(Prompt, NoSourcesNoPrompt) {
  auto bias = biasing::bias_from_sources("", "", {}, {});
  EXPECT_TRUE(bias.terms.empty());
  EXPECT_EQ(bias.initial_prompt, std::nullopt);
}

TEST(Prompt, CapsAt671BytesBeforeTheFullStop) {
  std::vector<BiasTerm> terms;
  std::string dictionary;
  for (char c = 'a'; c <= 'z'; ++c) dictionary += "- " + std::string(80, c) + "\n";
  auto bias = biasing::bias_from_sources(dictionary, "", {}, {});
  // The byte cap acts on the prompt alone; the term list keeps all 26.
  EXPECT_EQ(bias.terms.size(), 26u);
  ASSERT_TRUE(bias.initial_prompt);
  // 12 + 80 + 7 x 82 = 666 fits; one more would reach 748.
  EXPECT_EQ(bias.initial_prompt->size(), 667u);
  EXPECT_TRUE(bias.initial_prompt->ends_with(std::string(80, 'h') + "."));

  // Stops at the first piece that does not fit, even if a later one would.
  std::vector<BiasTerm> mixed = {{std::string(600, 'a'), {}, 3.0f}, {std::string(80, 'b'), {}, 2.0f}, {"c", {}, 1.0f}};
  // 12 + 600 = 612 bytes are used, and b would need 82 more, which makes 694. The short c would
  // end at 615 but is not tried.
  EXPECT_EQ(biasing::whisper_prompt(mixed), "Vocabulary: " + std::string(600, 'a') + ".");

  // The first term alone may use all 659 bytes, not one more.
  EXPECT_EQ(biasing::whisper_prompt({{std::string(659, 'q'), {}, 1.0f}})->size(), 672u);
  // When even the first term does not fit there is no prompt at all, not a bare heading.
  EXPECT_EQ(biasing::whisper_prompt({{std::string(660, 'q'), {}, 1.0f}}), std::nullopt);
}

}  // namespace
