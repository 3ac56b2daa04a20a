// Small helpers shared by the record files of the store: optional JSON
// values and whole-file reads and writes. Text rules are in core/text.hpp.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace store::rec {

template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

// A key that may be absent (then `fallback`) but, when present, must hold a
// value of the type: null is refused like any other wrong type.
template <class T>
[[nodiscard]] Result<T> absent_as(core::json::RecordReader& reader, std::string_view key, T fallback) {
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

}  // namespace store::rec
