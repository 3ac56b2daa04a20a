// Vocabulary gathering for the speech engines: dictionary lines, workspace
// card bullets, speaker and attendee names, their merge, and the capped
// whisper prompt.
#include "audio/asr/biasing.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "../unicode_text.hpp"
#include "core/text.hpp"

namespace asr::biasing {
namespace {

// Counted in UTF-8 bytes, not characters: a term of 41 two-byte letters is already too long.
constexpr std::size_t kMaxTermBytes = 80;
// With the full stop that whisper_prompt adds, a prompt is at most 672 bytes.
constexpr std::size_t kMaxPromptBytes = 671;  // before the closing "."
constexpr std::string_view kPromptPrefix = "Vocabulary: ";

using core::text::trim;

// Empty parts are kept, so "a||b" gives "a", "" and "b", and there is at least one part even for
// empty text. Callers rely on that when they read fields[0] or back(). The parts are views into
// the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Lines end at "\n"; a "\r" right before it belongs to the line end.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  auto parts = split(text, '\n');
  // Only one empty part is dropped: "a\n" gives one line, while "a\n\n" gives "a" and a blank
  // line.
  if (parts.back().empty()) parts.pop_back();  // the last line needs no line end
  for (auto part : parts) {
    if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
    out.push_back(part);
  }
  return out;
}

bool has_bullet(std::string_view line) { return line.starts_with("- ") || line.starts_with("* "); }

// Case is ignored for ASCII letters only: "ACME" matches "acme", but "É" and "é" remain different
// terms.
bool contains_term(const std::vector<BiasTerm>& terms, std::string_view term) {
  for (const auto& t : terms)
    if (core::text::ascii_fold_equal(t.term, term)) return true;
  return false;
}

// Decimal number as a 32-bit float; nullopt when unparsable or not finite.
std::optional<float> parse_weight(std::string_view text) {
  // from_chars does not accept a leading plus sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number, so "2x" is refused here. Empty text passes this test, as
  // nothing is left over, and is refused below by its error code.
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value unset: a negative exponent or a leading
    // "0." means it rounds to zero, anything else is infinite.
    const auto e = text.find_first_of("eE");
    // "1e-400" has a minus after the "e" and becomes 0. Without an exponent the first non-zero
    // digit must come after the point; with no point at all, find gives npos, the comparison is
    // false and the number counts as too large.
    const bool tiny = e != std::string_view::npos ? text.substr(e + 1).starts_with('-')
                                                   : text.find_first_of("123456789") > text.find('.');
    if (!tiny) return std::nullopt;
    value = 0.0;
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  // from_chars also reads "inf" and "nan", and a double may exceed the float range: "1e39" parses
  // but is refused here, before the cast.
  if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) return std::nullopt;
  return static_cast<float>(value);
}

BiasTerm plain_term(std::string_view term) { return BiasTerm{.term = std::string(term), .sounds_like = {}, .weight = 1.0f}; }

}  // namespace

// Reads bullets of the form "- term | weight | spelling, spelling" and skips other lines. "-
// Kubernetes | 50 | cooper netties, kube" gives the term with weight 10 and two spellings.
std::vector<BiasTerm> parse_dictionary(std::string_view text) {
  std::vector<BiasTerm> terms;
  for (auto raw : lines(text)) {
    const auto line = trim(raw);
    if (line.size() < 2 || !has_bullet(line)) continue;
    const auto fields = split(line.substr(2), '|');

    const auto term = trim(fields[0]);
    if (term.empty() || term.size() > kMaxTermBytes) continue;

    float weight = 1.0f;
    if (fields.size() > 1) {
      // An unreadable weight leaves 1.0 and does not cost the term its place. Readable ones are
      // held to 0.1..10, so 0 and negative values become 0.1.
      if (auto parsed = parse_weight(trim(fields[1]))) weight = std::clamp(*parsed, 0.1f, 10.0f);
    }

    std::vector<std::string> sounds_like;
    if (fields.size() > 2) {
      for (auto piece : split(fields[2], ',')) {
        const auto spelling = trim(piece);
        if (!spelling.empty()) sounds_like.emplace_back(spelling);
      }
    }

    if (contains_term(terms, term)) continue;  // the first line wins
    terms.push_back(BiasTerm{.term = std::string(term), .sounds_like = std::move(sounds_like), .weight = weight});
  }
  return terms;
}

// Bullets count only under a vocabulary heading. The flag lasts until the next heading, so the
// result depends on reading the lines in order.
std::vector<BiasTerm> terms_from_workspace(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kVocabularyHeadings = {
      "glossary", "people", "client", "product", "term", "company", "companies"};
  static constexpr std::array<std::string_view, 3> kNameEnds = {":", "\u2013", "\u2014"};

  std::vector<BiasTerm> terms;
  bool in_vocabulary = false;
  for (auto raw : lines(text)) {
    const auto line = trim(raw);
    if (line.empty()) continue;
    if (line.starts_with('#')) {
      // For a line of nothing but "#" the search gives npos; capping it at the line's size yields
      // an empty heading instead of an out-of-range substr.
      auto heading = line.substr(std::min(line.find_first_not_of('#'), line.size()));
      const std::string lowered = audio::text::to_lower(trim(heading));
      // Headings of every level reset the flag, so "## Notes" below "# Glossary" ends the
      // vocabulary.
      in_vocabulary = false;
      // Words match anywhere in the lowered heading: "Key Clients" matches "client" and
      // "Terminology" matches "term".
      for (auto word : kVocabularyHeadings)
        if (lowered.find(word) != std::string::npos) in_vocabulary = true;
      continue;
    }
    if (!in_vocabulary || line.size() <= 1 || !has_bullet(line)) continue;

    auto name = line.substr(2);
    std::size_t end = name.size();
    // The earliest mark ends the name. A mark not found gives npos, the largest value, and so
    // changes nothing.
    for (auto mark : kNameEnds) end = std::min(end, name.find(mark));
    name = trim(name.substr(0, end));
    const auto first = name.find_first_not_of('*');
    // Bold markers are stripped after the cut, so both "**Acme**: supplier" and "**Acme:**
    // supplier" give "Acme". A name of asterisks alone becomes empty and is skipped below.
    name = first == std::string_view::npos ? std::string_view{} : name.substr(first, name.find_last_not_of('*') - first + 1);
    name = trim(name);
    if (name.empty() || name.size() > kMaxTermBytes || contains_term(terms, name)) continue;
    terms.push_back(plain_term(name));
  }
  return terms;
}

// Duplicates are kept here; merge_terms removes them.
std::vector<BiasTerm> terms_from_names(const std::vector<std::string>& names) {
  std::vector<BiasTerm> terms;
  for (const auto& name : names) {
    if (name.size() > kMaxTermBytes) continue;  // measured as given, before trimming
    const auto trimmed = trim(name);
    if (trimmed.empty()) continue;
    terms.push_back(plain_term(trimmed));
  }
  return terms;
}

// The order of the lists is their priority. The first occurrence is kept whole, and the weight and
// spellings of later duplicates are dropped, not combined.
std::vector<BiasTerm> merge_terms(const std::vector<std::vector<BiasTerm>>& lists) {
  std::vector<BiasTerm> merged;
  for (const auto& list : lists)
    for (const auto& term : list)
      if (!contains_term(merged, term.term)) merged.push_back(term);
  return merged;
}

std::optional<std::string> whisper_prompt(const std::vector<BiasTerm>& terms) {
  if (terms.empty()) return std::nullopt;

  // Stable insertion sort, highest weight first. Insertion sort stays sound
  // even if a NaN weight slipped in (it just counts as equal).
  std::vector<const BiasTerm*> order;
  order.reserve(terms.size());
  for (const auto& term : terms) {
    // Stops at an equal weight, so ties keep their input order: weights 1, 3, 3 come out as the
    // first 3, the second 3, then 1.
    auto at = order.end();
    while (at != order.begin() && (*(at - 1))->weight < term.weight) --at;
    order.insert(at, &term);
  }

  // The prefix takes 12 bytes, so a leading term of more than 659 bytes leaves no prompt at all,
  // even if lighter terms would fit.
  if (kPromptPrefix.size() + order.front()->term.size() > kMaxPromptBytes) return std::nullopt;
  std::string prompt(kPromptPrefix);
  prompt += order.front()->term;
  for (std::size_t i = 1; i < order.size(); ++i) {
    // The 2 is for the ", " separator. The first term that does not fit ends the list, so no
    // lighter term gets in ahead of a heavier one that was left out.
    if (prompt.size() + 2 + order[i]->term.size() > kMaxPromptBytes) break;
    prompt += ", ";
    prompt += order[i]->term;
  }
  prompt += '.';
  return prompt;
}

// The list order gives dictionary entries precedence, which keeps their weights and spellings when
// the same term also appears on a card or as a name.
EngineBias bias_from_sources(std::string_view dictionary, std::string_view workspace,
                             const std::vector<std::string>& speaker_names,
                             const std::vector<std::string>& attendee_names) {
  auto terms = merge_terms({parse_dictionary(dictionary), terms_from_workspace(workspace),
                            terms_from_names(speaker_names), terms_from_names(attendee_names)});
  // The prompt must be built before the terms are moved into the result.
  auto prompt = whisper_prompt(terms);
  return EngineBias{.terms = std::move(terms), .initial_prompt = std::move(prompt)};
}

}  // namespace asr::biasing
