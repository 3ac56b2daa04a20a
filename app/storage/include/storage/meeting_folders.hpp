// Meeting folders on disk: save root / project folder / "<created_at> <title>"
// holding "transcript.md", "summary.md", "notes.md", "images/" and
// "workflows.md". The files are regenerated whole from the database after
// every change and never read back.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/database.hpp"
#include "storage/meeting_records.hpp"

namespace store {

// Folder-name text: Unicode letters, digits and spaces kept, everything else
// "-", trimmed, at most 60 characters; never empty ("Untitled").
std::string sanitize(std::string_view text);

// Where the meeting's folder lies now (its project's name, or "Unfiled").
std::filesystem::path meeting_dir(Database& db, const FullMeeting& meeting,
                                  const std::filesystem::path& save_root);

// Refreshes the meeting's full-text row, creates the folder (refused when it
// resolves outside the save root) and writes the three files; answers the
// folder. A meeting whose stored transcript did not
// parse keeps its existing "transcript.md".
[[nodiscard]] Result<std::filesystem::path> write_files(Database& db, const FullMeeting& meeting,
                                                        const std::filesystem::path& save_root);

// "m:ss" with whole minutes (not wrapped at 60); negative times count as 0.
std::string time_stamp(std::int64_t ms);

// The exact file contents.
std::string transcript_markdown(const FullMeeting& meeting);
std::string summary_markdown(const FullMeeting& meeting);
std::string notes_markdown(const FullMeeting& meeting);

// An image path from a record, checked to stay inside the meeting folder: not
// empty, not absolute, no "..", and no symlink on the way that leads out.
[[nodiscard]] Result<std::filesystem::path> image_path(const std::filesystem::path& meeting_dir,
                                                       std::string_view rel_path);

// Writes an image of the meeting whole: `rel_path` must be "images/..." with
// a png, jpg, jpeg, webp or gif name, no control character and no "..", and
// no folder on the way may lead out of the meeting folder ("invalid image
// path..." otherwise). The meeting folder itself must resolve inside the save
// root, as for the Markdown files ("<folder> leaves <root>" otherwise).
[[nodiscard]] Status write_image(const std::filesystem::path& save_root, const std::filesystem::path& meeting_dir,
                                 std::string_view rel_path, std::string_view bytes);

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

// Reads and decodes (PNG, JPEG, GIF, BMP, WebP, then TIFF) an image of the
// meeting folder; none when there is no folder, the path is unsafe, the file
// cannot be read or decoded, or its header declares more than 2^26 pixels
// (refused before decoding, with a log line).
std::optional<DecodedImage> load_capture(const std::optional<std::filesystem::path>& meeting_dir,
                                         std::string_view rel_path);

// Caption for exports: trimmed caption or "Screen capture", then " [m:ss]".
std::string image_caption(const MeetingImage& image);

}  // namespace store
