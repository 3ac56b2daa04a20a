// The JSON-lines protocol of sonvel-apple-llm: one request line in, exactly
// one reply line out (none for a blank line).
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "backend.hpp"

namespace apple_llm_helper {

std::string reason_text(UnavailableReason reason);

// The reply for one input line (without its line feed); nullopt for a line
// that is blank after trimming.
std::optional<std::string> answer(std::string_view line, ModelBackend& backend);

// Reads stdin until its end, writing each reply and a line feed to stdout.
int run(ModelBackend& backend);

}  // namespace apple_llm_helper
