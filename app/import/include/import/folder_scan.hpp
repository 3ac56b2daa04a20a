// The scan of a chosen folder for files that can be imported: audio and
// video recordings and transcript or document files, at most four folder
// levels down and at most 500 of them, sorted by name ignoring case.
//
//   auto files = import::scan_folder(folder, names_imported_before);
//
// Never fails: unreadable folders and entries are left out. Blocks on the
// file system; any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace import {

struct FolderImportFile {
  std::string path;
  std::string filename;
  std::string kind;  // "audio" or "document"
  std::uint64_t size_bytes = 0;
  bool already_imported = false;

  Json to_json() const;
  bool operator==(const FolderImportFile&) const = default;
};

inline constexpr std::size_t kScanMaxFiles = 500;
inline constexpr int kScanMaxDepth = 4;

// "audio", "document", or empty for a name that is not importable.
std::string import_kind_of(std::string_view filename);

std::vector<FolderImportFile> scan_folder(const std::filesystem::path& folder,
                                          const std::set<std::string, std::less<>>& imported_names);

}  // namespace import
