// Small helpers shared by the record files of the store: white-space trimming,
// ASCII case folding, optional JSON values and whole-file reads and writes.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace store::rec {

// Trims Unicode white space (ASCII white space, NEL, NBSP and the other
// space separators) from both ends.
std::string_view trim(std::string_view text);

// A-Z equal to a-z, every other byte exact.
bool ascii_fold_equal(std::string_view a, std::string_view b);

template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

// A key that may be absent (then `fallback`) but, when present, must hold a
// value of the type: null is refused like any other wrong type.
template <class T>
Result<T> absent_as(core::json::RecordReader& reader, std::string_view key, T fallback) {
  if (!reader.has(key)) return fallback;
  return reader.required<T>(key);
}

// The whole file as text; nothing when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// root / relative, when `relative` is a plain relative path (no "..", not
// absolute) that stays inside `folder` also after following symlinks.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& folder,
                                                    const std::filesystem::path& root,
                                                    std::string_view relative);


bool valid_utf8(std::string_view text);

}  // namespace store::rec
