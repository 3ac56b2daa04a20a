// UTF-8 validation and Unicode white space for the MCP server. Blank checks
// use the full White_Space property so that a summary of non-breaking spaces
// reads as empty, like one of ASCII blanks.
#include "mcp/text.hpp"
#include "core/text.hpp"

#include <cstdint>

namespace mcp::text {
namespace {

// Decodes one code point at `i`; returns false on an invalid sequence.
bool decode(std::string_view s, std::size_t& i, std::uint32_t& cp) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  std::size_t length;
  std::uint32_t min;
  if (lead < 0x80) {
    cp = lead;
    ++i;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + length > s.size()) return false;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char c = byte(i + k);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  i += length;
  return true;
}

bool is_white_space(std::uint32_t cp) { return core::text::is_white_space(static_cast<char32_t>(cp)); }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  std::uint32_t cp;
  while (i < bytes.size())
    if (!decode(bytes, i, cp)) return false;
  return true;
}

bool is_blank(std::string_view utf8) {
  std::size_t i = 0;
  std::uint32_t cp;
  while (i < utf8.size()) {
    if (!decode(utf8, i, cp) || !is_white_space(cp)) return false;
  }
  return true;
}

}  // namespace mcp::text
