// The pages' preferences and drafts, kept in one file in the data folder for
// both hosts (the window and the browser host), so the browser's origin
// holds nothing while Sonvel is down.
//
//   auto items = host::read_page_storage(data_dir / "page-storage.json");   // {key: text}
//   host::update_page_storage(path, {{"k", "v"}, {"gone", nullptr}});
//
// Threads: any; reads and writes of one process are serialised here.
#pragma once
#include <cstddef>
#include <filesystem>

#include "core/json.hpp"
#include "core/result.hpp"

namespace host {

// Local storage holds a few MB at most in any browser.
inline constexpr std::size_t kMaxPageStorage = 8u * 1024 * 1024;

// The kept items, {} when there are none. A file over kMaxPageStorage, or
// anything but a regular file, is renamed aside (to "<name>.set-aside")
// unread: it was not written by us.
core::Json read_page_storage(const std::filesystem::path& path);

// Replaces the whole copy with `items` ({key: text}).
[[nodiscard]] Status write_page_storage(const std::filesystem::path& path, const core::Json& items);

// Sets each key of `changes` to its text, or removes it when null.
[[nodiscard]] Status update_page_storage(const std::filesystem::path& path, const core::Json& changes);

}  // namespace host
