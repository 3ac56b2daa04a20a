// Small UTF-8 text helpers shared by the transcriber and the biasing rules.
#pragma once
#include <string>
#include <string_view>

namespace audio::text {

// Unicode White_Space on both ends; bytes that are not valid UTF-8 count as
// ordinary characters.
std::string_view trim(std::string_view text);

// Invalid UTF-8 sequences become U+FFFD (one per maximal invalid subpart).
std::string lossy_utf8(std::string_view bytes);

// Full Unicode lower-casing (root locale).
std::string to_lower(std::string_view text);

// Keeps the characters that are alphabetic, numeric or white space.
std::string keep_alphanumeric_and_space(std::string_view text);

// Same length in bytes and equal after folding ASCII A-Z to lower case.
bool same_term(std::string_view a, std::string_view b);

}  // namespace audio::text
