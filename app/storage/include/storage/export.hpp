// Export of one meeting as a PDF or a DOCX document.
//
//   TRY_VOID(store::export_pdf(meeting, "/home/me/minutes.pdf"));
//
// Both writers share the body order of export_body (transcript lines and
// images by time, lines first at equal times) and take images from
// store::load_capture, so an image path can never leave the meeting folder.
// The document is built in memory and replaces the target whole (a temporary
// file beside it, renamed over it): a failed export leaves an existing file as
// it was and no partial file behind. Any thread may call these.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/meeting_folders.hpp"
#include "storage/meeting_records.hpp"

namespace store {

// A finished transcript line, or one of the meeting's images.
struct BodyItem {
  std::string line;                  // when image is none
  std::optional<MeetingImage> image;
};

// Segments as "[m:ss] Speaker: text" and images, stably ordered by time
// (negative times count as 0), lines before images at equal times.
std::vector<BodyItem> export_body(const FullMeeting& meeting);

// The name a save dialog proposes: every character that is neither a letter
// or digit nor a space becomes "-", white space and "-" are trimmed off the
// ends, "." and the format follow; cut at a character boundary so the whole
// name fits 255 bytes.
std::string export_file_name(std::string_view title, std::string_view format);

enum class Weight { regular, bold };

// Width in points of `text` in Helvetica (or Helvetica-Bold) at `size`: the
// fonts' metrics for ASCII 32..126, the Unicode font's for the characters
// drawn with it (those WinAnsi lacks), 556 units for every other character.
float pdf_text_width(std::string_view text, Weight weight, float size);
// `text` in the PDF fonts' WinAnsi encoding; a character it lacks becomes "?".
std::string to_win_ansi(std::string_view text);

// The page builder of the PDF writer: A4 pages with 20 mm margins, filled top
// down; `y` is the height used on the current page below the top margin.
class PdfBuilder {
 public:
  static constexpr float kPageWidth = 595.2756f;
  static constexpr float kPageHeight = 841.8898f;
  static constexpr float kMargin = 56.69292f;
  static constexpr float kContentWidth = 481.8898f;
  static constexpr float kContentHeight = 728.50397f;

  [[nodiscard]] static Result<PdfBuilder> create(std::string_view title);
  PdfBuilder(PdfBuilder&&) noexcept;
  PdfBuilder& operator=(PdfBuilder&&) noexcept;
  ~PdfBuilder();

  // The lines `text` is broken into at `size` (words greedily up to 98% of
  // the column; a word wider than that broken between characters). A text
  // without words is one empty line.
  static std::vector<std::string> lines(std::string_view text, Weight weight, float size);

  // Lays `text` out in lines of height size x 1.35, each on the page where it fits.
  void text(std::string_view text, Weight weight, float size);
  // A new page when `height` does not fit below `y` (never on a fresh page).
  void ensure(float height);
  // Adds `g` to `y` unless the page is fresh.
  void gap(float g);
  // Draws the image at most a column wide and 27 points less than the content
  // height, embedded at about 150 pixels per inch as JPEG; nothing for an
  // image that has no pixels left.
  void image(const DecodedImage& image);

  float y() const;
  int page_count() const;
  // The whole document.
  [[nodiscard]] Result<std::string> finish();

 private:
  struct Doc;
  explicit PdfBuilder(std::unique_ptr<Doc> doc);
  std::unique_ptr<Doc> doc_;
};

[[nodiscard]] Status export_pdf(const FullMeeting& meeting, const std::filesystem::path& path);
[[nodiscard]] Status export_docx(const FullMeeting& meeting, const std::filesystem::path& path);

}  // namespace store
