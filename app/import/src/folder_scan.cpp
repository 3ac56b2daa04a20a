// The import folder walk. Links to folders are followed, but a folder already
// walked (a link loop, or two links to one place) is not walked again.
#include "import/folder_scan.hpp"

#include <sys/stat.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/text.hpp"
#include "text_bits.hpp"

namespace import {
namespace fs = std::filesystem;

namespace {

// Entries are lower case and carry no dot, because import_kind_of compares them with an extension
// in exactly that form; an entry such as "MP3" would never match.
constexpr std::array<std::string_view, 9> kAudio = {"mp3", "m4a", "mp4", "wav", "flac", "ogg", "aac", "mkv", "webm"};
constexpr std::array<std::string_view, 5> kDocuments = {"docx", "pdf", "txt", "md", "vtt"};

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// Full Unicode lower case (root locale); ASCII only if ICU fails.
std::string unicode_lower(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  if (U_FAILURE(status)) return core::text::ascii_lower(s);
  // Lower-casing can lengthen UTF-8 text, hence the 16 spare bytes. If they are not enough, ICU
  // reports an overflow along with the length it needs, and the second call runs with a buffer of
  // exactly that size. The status must be reset first, since ICU does nothing when handed a failed
  // one.
  std::string out(s.size() + 16, '\0');
  int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                        static_cast<int32_t>(s.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    length = ucasemap_utf8ToLower(map.get(), out.data(), length, s.data(), static_cast<int32_t>(s.size()), &status);
  }
  if (U_FAILURE(status)) return core::text::ascii_lower(s);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

struct FolderId {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const FolderId&) const = default;
};

struct Walk {
  const std::set<std::string, std::less<>>& imported;
  std::vector<FolderImportFile> files;
  std::set<FolderId> walked;

  void folder(const fs::path& dir, int depth) {
    if (depth > kScanMaxDepth || files.size() >= kScanMaxFiles) return;
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) return;
    // The folder is recorded before its entries are read, so a link back to an ancestor is caught
    // while that ancestor is still being walked. stat follows links, so a link and its target give
    // the same device and inode pair.
    if (!walked.insert({info.st_dev, info.st_ino}).second) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // Checked again at each entry, because a subfolder walked further down may have filled the
      // list.
      if (ec || files.size() >= kScanMaxFiles) return;
      const std::string name = it->path().filename().string();
      if (!core::text::is_valid_utf8(name) || name.starts_with(".")) continue;
      std::error_code type_ec;
      // A failed type check gives false, so the entry is then judged by its name like a file.
      if (it->is_directory(type_ec)) {
        folder(it->path(), depth + 1);
        continue;
      }
      const std::string kind = import_kind_of(name);
      if (kind.empty()) continue;
      std::error_code size_ec;
      auto size = it->file_size(size_ec);
      // An unreadable size is listed as 0 and the file stays in. The imported test compares the
      // bare name exactly, so two files of one name in different folders are both marked.
      files.push_back({core::text::lossy_utf8(it->path().string()), name, kind, size_ec ? 0 : size,
                       imported.contains(name)});
    }
  }
};

}  // namespace

Json FolderImportFile::to_json() const {
  return Json{{"path", path}, {"filename", filename}, {"kind", kind}, {"size_bytes", size_bytes},
              {"already_imported", already_imported}};
}

std::string import_kind_of(std::string_view filename) {
  const std::string lower = core::text::ascii_lower(filename);
  // The files of our own meeting folders are not imports.
  if (lower == "notes.md" || lower == "summary.md" || lower == "transcript.md") return {};
  auto dot = filename.rfind('.');
  if (dot == std::string_view::npos) return {};
  // The dot's position comes from the original name but cuts the lowered one, which needs both to
  // have the same byte length. "Talk.Final.MP3" has its last dot at 10 and gives "mp3"; "talk."
  // gives an empty extension, which is in neither list.
  const std::string ext = lower.substr(dot + 1);
  if (std::find(kAudio.begin(), kAudio.end(), ext) != kAudio.end()) return "audio";
  if (std::find(kDocuments.begin(), kDocuments.end(), ext) != kDocuments.end()) return "document";
  return {};
}

std::vector<FolderImportFile> scan_folder(const fs::path& folder,
                                          const std::set<std::string, std::less<>>& imported_names) {
  Walk walk{imported_names, {}, {}};
  walk.folder(folder, 0);
  std::vector<std::pair<std::string, FolderImportFile>> keyed;
  keyed.reserve(walk.files.size());
  // std::move is only a cast here: the key is built from the name before the pair's constructor
  // takes the file's contents. Each key is made once instead of at every comparison, and equal
  // keys keep their walk order.
  for (auto& file : walk.files) keyed.emplace_back(unicode_lower(file.filename), std::move(file));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FolderImportFile> out;
  out.reserve(keyed.size());
  for (auto& [key, file] : keyed) out.push_back(std::move(file));
  return out;
}

}  // namespace import
