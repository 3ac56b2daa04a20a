// Unicode case and class helpers shared by the transcriber and the biasing
// rules (trimming and repair are in core/text.hpp).
#pragma once
#include <string>
#include <string_view>

namespace audio::text {

// Full Unicode lower-casing (root locale).
std::string to_lower(std::string_view text);

// Keeps the characters that are alphabetic, numeric or white space.
std::string keep_alphanumeric_and_space(std::string_view text);

}  // namespace audio::text
