// The preview of a transcript or document before it becomes a meeting: the
// text read from a file (txt, md, vtt, pdf, docx) or pasted, run through the
// transcript recogniser. The record goes to the page and comes back as the
// argument of save_imported_meeting.
//
//   auto preview = TRY(import::preview_file(path));   // reads the whole file
//   auto pasted = import::preview_text(text, "txt", "Standup");
//
// Any thread; preview_file blocks on the file and its parser.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "import/transcript_text.hpp"

namespace import {

struct ImportPreview {
  static constexpr std::string_view record_name = "ImportPreview";

  std::string kind;  // "transcript" when there are segments, else "document"
  std::string format;
  std::optional<std::string> detected;
  std::string title;
  std::vector<Segment> segments;
  std::string text;

  Json to_json() const;
  // Every key but "detected" is required.
  [[nodiscard]] static Result<ImportPreview> from_json(const Json& json);
  bool operator==(const ImportPreview&) const = default;
};

// Files above this are refused unread (for a DOCX: its document part,
// uncompressed).
inline constexpr std::uint64_t kPreviewByteLimit = 64ull << 20;
// How deep a DOCX paragraph's elements may nest.
inline constexpr std::size_t kDocumentDepthLimit = 256;

inline constexpr std::string_view kTooComplex = "could not read file: the document is too complex to preview";
inline constexpr std::string_view kTookTooLong = "could not read file: the document took too long to preview";
inline constexpr std::string_view kTooLarge = "could not read file: the document is too large to preview";

// The text keeps no control character but tab and line feed: CR LF, a lone
// CR, VT, FF (between PDF pages) and NEL become line feeds, the rest go.
ImportPreview preview_text(std::string_view text, std::string_view format, std::string_view title);

// In this process: for the parse helper, tests and fuzzing. The app previews
// through import::isolated (isolated.hpp), which runs this in a child.
// Errors: "could not read file: ...", "could not extract PDF text: ...",
// "could not parse DOCX: ..." (kTooComplex beyond the depth limit) and the
// unsupported-type message.
[[nodiscard]] Result<ImportPreview> preview_file(const std::filesystem::path& path);

// Text bytes to UTF-8: a UTF-8 byte-order mark is dropped, UTF-16 with its
// mark is converted; anything else must already be valid UTF-8.
[[nodiscard]] Result<std::string> text_from_bytes(std::string bytes);

}  // namespace import
