// Recognising a transcript in plain text: WebVTT cues, speaker turns with
// clock times ("[00:01] Alice: hi", "Alice 00:03" on a line of its own) and
// plain "Name: text" lines. Anything else is a document.
//
//   auto parsed = import::parse_transcript(text);
//   if (parsed.format) ...  // "vtt", "timestamped-speakers" or "speaker-lines"
//
// Pure text processing: no I/O, no state, never fails; any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/meeting_records.hpp"

namespace import {

using Segment = store::Segment;

struct ParsedTranscript {
  std::vector<Segment> segments;
  // None for a text that is not a transcript. A text of header turns with no
  // text after them has a format and no segments.
  std::optional<std::string> format;
};

ParsedTranscript parse_transcript(std::string_view text);

// "m:ss" or "h:mm:ss", each part one or two digits, with an optional
// ".fraction" read as whole milliseconds (".5" is 5 ms, capped at 999).
std::optional<std::int64_t> parse_ts(std::string_view text);

// The token without the brackets and colons around it: "[00:01]" and
// "(00:01):" give "00:01".
std::string_view unwrap_token(std::string_view text);

// 1 to 60 bytes, not a time, no ",.!;?", at least one letter, at most five words.
bool plausible_name(std::string_view text);

}  // namespace import
