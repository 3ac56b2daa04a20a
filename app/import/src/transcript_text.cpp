// The transcript recogniser: a WebVTT reader, then a line reader for speaker
// turns, and the rules that decide whether what the line reader found is a
// conversation or a document that merely has colons in it.
#include "import/transcript_text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>

#include "core/text.hpp"
#include "text_bits.hpp"

namespace import {
namespace {

using core::text::trim;
using detail::is_dropped_control;

bool is_space_at(std::string_view s, std::size_t at, std::size_t& length) {
  auto cp = core::text::next_code_point(s, at);
  length = cp.length;
  return cp.valid && core::text::is_white_space(cp.value);
}

std::string_view trim_start(std::string_view s) {
  std::size_t at = 0;
  std::size_t length = 0;
  while (at < s.size() && is_space_at(s, at, length)) at += length;
  return s.substr(at);
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t start = std::string_view::npos;
  while (at < s.size()) {
    std::size_t length = 0;
    if (is_space_at(s, at, length)) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
    at += length;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

// The part before the first white-space character and the part after it.
std::optional<std::pair<std::string_view, std::string_view>> split_at_first_space(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t length = 0;
    if (is_space_at(s, at, length)) return std::pair{s.substr(0, at), s.substr(at + length)};
    at += length;
  }
  return std::nullopt;
}

std::string join(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

bool has_letter(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    auto cp = core::text::next_code_point(s, at);
    if (cp.valid && u_hasBinaryProperty(static_cast<UChar32>(cp.value), UCHAR_ALPHABETIC)) return true;
    at += cp.length;
  }
  return false;
}

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// "<v Mary>text</v>" or with classes, "<v.loud.a Mary>text": the annotation
// after the first space (verbatim, may be empty) and the text up to "</v>".
std::optional<std::pair<std::string_view, std::string_view>> voice_span(std::string_view line) {
  if (!line.starts_with("<v ") && !line.starts_with("<v.")) return std::nullopt;
  const std::size_t close = line.find('>', 2);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view tag = line.substr(2, close - 2);
  const std::size_t space = tag.find(' ');
  const std::string_view annotation = space == std::string_view::npos ? std::string_view() : tag.substr(space + 1);
  std::string_view body = line.substr(close + 1);
  if (auto end = body.find("</v>"); end != std::string_view::npos) body = body.substr(0, end);
  return std::pair{annotation, body};
}

// "#38" or "#x26" without the "&" and ";": the character, U+FFFD for one
// that cannot be (zero, a surrogate, beyond U+10FFFF); none when the digits
// are not a number.
std::optional<char32_t> numeric_reference(std::string_view digits) {
  int base = 10;
  if (digits.starts_with('x') || digits.starts_with('X')) {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char d : digits) {
    const int v = base == 16 ? core::text::hex_digit_value(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
    if (v < 0) return std::nullopt;
    value = std::min<std::uint32_t>(value * base + static_cast<std::uint32_t>(v), 0x110000);
  }
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  return static_cast<char32_t>(value);
}

Segment make_segment(std::int64_t t_ms, std::string text, std::string speaker) {
  return Segment{t_ms, t_ms, std::move(text), std::move(speaker)};
}

// The character references WebVTT cue text uses; any other "&...;" stays as
// written. A numeric reference to a control character other than tab and
// line feed gives nothing, as such characters never reach the preview text.
std::string decode_webvtt_references(std::string_view s) {
  static constexpr std::pair<std::string_view, char32_t> kNamed[] = {
      {"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"lrm", 0x200E}, {"rlm", 0x200F}, {"nbsp", 0xA0}};
  // Longer names are not references; the bound keeps a line of many "&"
  // without ";" one pass.
  constexpr std::size_t kLongestName = 32;
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t amp = s.find('&', at);
    if (amp == std::string_view::npos) break;
    out.append(s.substr(at, amp - at));
    at = amp + 1;
    const std::string_view rest = s.substr(at, kLongestName + 1);
    const std::size_t semi = rest.find(';');
    std::optional<char32_t> c;
    if (semi != std::string_view::npos) {
      const std::string_view name = rest.substr(0, semi);
      for (auto [entity, value] : kNamed)
        if (name == entity) c = value;
      if (name.starts_with('#')) c = numeric_reference(name.substr(1));
    }
    if (!c) {
      out += '&';  // text, not a reference
      continue;
    }
    if (!is_dropped_control(*c)) core::text::append_utf8(out, *c);
    at += semi + 1;
  }
  out.append(s.substr(at));
  return out;
}

std::vector<Segment> read_webvtt(const std::vector<std::string_view>& lines) {
  std::vector<Segment> out;
  std::optional<std::int64_t> cue;  // none before the first cue and after a timing line that does not parse
  for (std::string_view raw : lines) {
    std::string_view line = trim(raw);
    if (auto arrow = line.find("-->"); arrow != std::string_view::npos) {
      cue = parse_ts(trim(line.substr(0, arrow)));
      continue;
    }
    if (line.empty() || line == "WEBVTT" || all_ascii_digits(line)) continue;
    if (!cue) continue;
    std::string speaker = "Speaker";
    std::string_view body = line;
    if (auto voice = voice_span(line)) {
      speaker = decode_webvtt_references(voice->first);
      body = voice->second;
    }
    std::string text(trim(decode_webvtt_references(body)));
    if (text.empty()) continue;
    out.push_back(make_segment(*cue, std::move(text), std::move(speaker)));
  }
  return out;
}

struct Turn {
  std::string speaker;
  std::string text;  // empty: a header turn, its text follows on the next lines
  std::int64_t t_ms = 0;
};

// Name before the first colon and the text after it, both trimmed, when the
// name is plausible and the text is not empty.
std::optional<std::pair<std::string_view, std::string_view>> name_colon_text(std::string_view s) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view name = s.substr(0, colon);
  std::string_view rest = trim(s.substr(colon + 1));
  if (!plausible_name(name) || rest.empty()) return std::nullopt;
  return std::pair{trim(name), rest};
}

std::optional<Turn> read_turn(std::string_view line) {
  // Time first: "[00:01:02] Alice: hello".
  if (auto split = split_at_first_space(line)) {
    if (auto t = parse_ts(unwrap_token(split->first))) {
      if (auto turn = name_colon_text(split->second))
        return Turn{std::string(turn->first), std::string(turn->second), *t};
    }
  }
  // Name then time: "Jane Doe 1:02:03", "Alice (12:34): hello".
  auto tokens = split_whitespace(line);
  if (tokens.size() >= 2) {
    for (std::size_t k = 1; k < tokens.size(); ++k) {
      auto t = parse_ts(unwrap_token(tokens[k]));
      if (!t) continue;
      std::string name = join(tokens, 0, k);
      while (!name.empty() && name.back() == ':') name.pop_back();
      name = std::string(trim(name));
      if (plausible_name(name)) return Turn{name, std::string(trim(join(tokens, k + 1, tokens.size()))), *t};
      break;
    }
  }
  // Speaker line: "Alice: hello".
  if (auto turn = name_colon_text(line)) return Turn{std::string(turn->first), std::string(turn->second), 0};
  return std::nullopt;
}

ParsedTranscript read_lines(const std::vector<std::string_view>& lines) {
  std::vector<Segment> out;
  std::optional<Segment> pending;
  std::size_t line_count = 0;
  std::size_t turns = 0;
  bool timed = false;
  auto push_pending = [&] {
    if (pending && !pending->text.empty()) out.push_back(std::move(*pending));
    pending.reset();
  };
  for (std::string_view raw : lines) {
    std::string_view line = trim(raw);
    if (line.empty()) continue;
    ++line_count;
    if (auto turn = read_turn(line)) {
      ++turns;
      push_pending();
      if (turn->text.empty()) {
        pending = make_segment(turn->t_ms, "", std::move(turn->speaker));
        timed = true;
      } else {
        if (turn->t_ms > 0) timed = true;
        out.push_back(make_segment(turn->t_ms, std::move(turn->text), std::move(turn->speaker)));
      }
      continue;
    }
    if (pending) {
      if (!pending->text.empty()) pending->text += ' ';
      pending->text += line;
    }
  }
  push_pending();

  std::set<std::string> speakers;
  for (const auto& s : out) speakers.insert(s.speaker);
  const bool conversation = speakers.size() >= 2 && turns > 3 && line_count <= 2 * turns;
  if (!conversation && !(timed && turns > 1)) return {};
  return {std::move(out), timed ? "timestamped-speakers" : "speaker-lines"};
}

}  // namespace

std::optional<std::int64_t> parse_ts(std::string_view text) {
  text = trim(text);
  std::string_view clock = text;
  std::int64_t fraction = 0;
  if (auto dot = text.find('.'); dot != std::string_view::npos) {
    clock = text.substr(0, dot);
    fraction = std::min<std::int64_t>(detail::parse_signed(text.substr(dot + 1)).value_or(0), 999);
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto colon = clock.find(':', start);
    parts.push_back(clock.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  std::int64_t total = 0;
  for (std::string_view part : parts) {
    if (part.empty() || part.size() > 2 || !all_ascii_digits(part)) return std::nullopt;
    total = total * 60 + std::stoi(std::string(part));
  }
  return total * 1000 + fraction;
}

std::string_view unwrap_token(std::string_view text) {
  text = trim(text);
  while (!text.empty() && text.back() == ':') text.remove_suffix(1);
  while (!text.empty() && (text.front() == '[' || text.front() == '(')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ']' || text.back() == ')')) text.remove_suffix(1);
  return text;
}

bool plausible_name(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.size() > 60) return false;
  if (parse_ts(text)) return false;
  if (text.find_first_of(",.!;?") != std::string_view::npos) return false;
  if (!has_letter(text)) return false;
  return split_whitespace(text).size() <= 5;
}

ParsedTranscript parse_transcript(std::string_view text) {
  auto lines = lines_of(text);
  if (trim_start(text).starts_with("WEBVTT")) {
    auto cues = read_webvtt(lines);
    if (!cues.empty()) return {std::move(cues), "vtt"};
  }
  return read_lines(lines);
}

}  // namespace import
