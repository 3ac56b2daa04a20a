// Text and file helpers for the record files of the store.
#include "record_util.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace store::rec {
namespace {

// Length in bytes of the white-space character at the start of text, or 0.
std::size_t space_at_front(std::string_view t) {
  // Also what ends the loops in trim once a text of nothing but white space is used up.
  if (t.empty()) return 0;
  // Unsigned, because a signed char would make bytes from 0x80 up negative and the comparisons
  // below would not match.
  unsigned char c = t[0];
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  // U+0085 and U+00A0, encoded as C2 85 and C2 A0.
  if (t.size() >= 2 && c == 0xc2 && (static_cast<unsigned char>(t[1]) == 0x85 ||
                                     static_cast<unsigned char>(t[1]) == 0xa0))
    return 2;
  if (t.size() >= 3) {
    unsigned char c1 = t[1], c2 = t[2];
    if (c == 0xe1 && c1 == 0x9a && c2 == 0x80) return 3;                // U+1680
    if (c == 0xe2 && c1 == 0x80 && (c2 <= 0x8a || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf))
      return 3;                                                          // U+2000-200A, 2028, 2029, 202F
    if (c == 0xe2 && c1 == 0x81 && c2 == 0x9f) return 3;                // U+205F
    if (c == 0xe3 && c1 == 0x80 && c2 == 0x80) return 3;                // U+3000
  }
  return 0;
}

// Tries the last one, two and three bytes, and accepts a tail only if it is exactly one
// white-space character. For "a" followed by C2 A0, the tail A0 gives 0, then C2 A0 gives 2. The
// tail " b" gives 1 for a length of 2, so it is refused.
std::size_t space_at_back(std::string_view t) {
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (t.size() < n) break;
    auto tail = t.substr(t.size() - n);
    if (space_at_front(tail) == n) return n;
  }
  return 0;
}


}  // namespace

// The result is a view into the caller's bytes and lives no longer than they do.
std::string_view trim(std::string_view text) {
  while (auto n = space_at_front(text)) text.remove_prefix(n);
  while (auto n = space_at_back(text)) text.remove_suffix(n);
  return text;
}

bool ascii_fold_equal(std::string_view a, std::string_view b) {
  // Folding A-Z does not change the length, so different sizes can never be equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
    if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
    if (x != y) return false;
  }
  return true;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    // n is the number of continuation bytes that must follow, and cp starts with the payload bits
    // of the lead byte.
    if ((c & 0xe0) == 0xc0) { n = 1; cp = c & 0x1f; }
    else if ((c & 0xf0) == 0xe0) { n = 2; cp = c & 0x0f; }
    else if ((c & 0xf8) == 0xf0) { n = 3; cp = c & 0x07; }
    else return false;
    // Refuses a sequence cut off by the end: for E2 82 at the start of a two-byte text, 0 + 2 >=
    // 2.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      unsigned char cc = s[i + k];
      if ((cc & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes from 2 to 130 to 8364, which is
      // U+20AC.
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Refuses overlong forms, values past U+10FFFF and surrogates. C0 AF, for example, decodes to
    // 0x2F, which fits in one byte.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += n + 1;
  }
  return true;
}

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // An empty file sets the fail bit on `buffer`, not on `in`, so it is read as an empty text
  // rather than as a failure.
  if (in.bad()) return std::nullopt;
  auto text = std::move(buffer).str();
  if (!valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& folder,
                                                    const std::filesystem::path& root,
                                                    std::string_view relative) {
  std::filesystem::path rel(relative);
  if (relative.empty() || rel.is_absolute() || rel.has_root_name()) return std::nullopt;
  // A trailing slash yields an empty last part, so "a/" is refused as well.
  for (const auto& part : rel)
    if (part == ".." || part == "." || part.empty()) return std::nullopt;
  auto joined = root / rel;
  std::error_code ec;
  // weakly_canonical follows symlinks in the part that exists and accepts a remainder that does
  // not exist yet.
  auto real_folder = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return std::nullopt;
  auto real_file = std::filesystem::weakly_canonical(joined, ec);
  if (ec) return std::nullopt;
  // Compares whole path components, not characters, so /data/ab does not count as inside /data/a.
  // The folder itself is refused too.
  auto [end, _] = std::mismatch(real_folder.begin(), real_folder.end(), real_file.begin(),
                                real_file.end());
  if (end != real_folder.end() || real_file == real_folder) return std::nullopt;
  return joined;
}

}  // namespace store::rec
