// Vocabulary biasing: turns the user's dictionary, workspace card, speaker
// names and attendee names into one EngineBias (weighted terms plus the
// whisper prompt "Vocabulary: a, b, c."). Pure text processing; the caller
// reads the files and names through storage. Nothing here fails.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/asr/engine.hpp"

namespace asr::biasing {

// Lines "- term | weight | sounds, like" (or "* ..."); other lines are ignored.
std::vector<BiasTerm> parse_dictionary(std::string_view text);

// Bullets under headings about people, clients, products, terms, companies
// or a glossary; each bullet's name ends at ":", "–" or "—".
std::vector<BiasTerm> terms_from_workspace(std::string_view text);

// Names as terms of weight 1; empty names and names over 80 bytes are skipped.
std::vector<BiasTerm> terms_from_names(const std::vector<std::string>& names);

// First occurrence of each term wins (ASCII case folded, same byte length).
std::vector<BiasTerm> merge_terms(const std::vector<std::vector<BiasTerm>>& lists);

// Highest weights first, at most 672 bytes; none without terms.
std::optional<std::string> whisper_prompt(const std::vector<BiasTerm>& terms);

EngineBias bias_from_sources(std::string_view dictionary, std::string_view workspace,
                             const std::vector<std::string>& speaker_names,
                             const std::vector<std::string>& attendee_names);

}  // namespace asr::biasing
