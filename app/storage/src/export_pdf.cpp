// The PDF export: a page builder over libharu that lays text and images out
// top down on A4 pages, with the base-14 Helvetica fonts in WinAnsi (referenced,
// not embedded), and the layout of a meeting on those pages. Characters
// WinAnsi lacks are drawn with DejaVu Sans, embedded only when a document
// has such a character, so text in other scripts reads back from the file;
// the document title is kept in any script.
#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_objects.h>
#include <hpdf_streams.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/files.hpp"
#include "core/text.hpp"
#include "export_parts.hpp"
#include "storage/export.hpp"

namespace store {
namespace {

constexpr float kLineLimit = 0.98f * PdfBuilder::kContentWidth;
constexpr float kSectionGap = 13.5f;
constexpr float kImageGap = 6.75f;
constexpr int kOtherCharUnits = 556;

// AFM widths of ASCII 32..126 for each weight, read once from libharu's own
// copy of the base-14 metrics.
struct Widths {
  std::array<int, 95> regular{};
  std::array<int, 95> bold{};
};

const Widths& widths() {
  static const Widths table = [] {
    Widths w;
    w.regular.fill(kOtherCharUnits);
    w.bold.fill(kOtherCharUnits);
    HPDF_Doc pdf = HPDF_New(nullptr, nullptr);
    if (!pdf) return w;
    HPDF_Font regular = HPDF_GetFont(pdf, "Helvetica", "WinAnsiEncoding");
    HPDF_Font bold = HPDF_GetFont(pdf, "Helvetica-Bold", "WinAnsiEncoding");
    for (int c = 32; c <= 126; ++c) {
      if (regular) w.regular[c - 32] = HPDF_Font_GetUnicodeWidth(regular, static_cast<HPDF_UNICODE>(c));
      if (bold) w.bold[c - 32] = HPDF_Font_GetUnicodeWidth(bold, static_cast<HPDF_UNICODE>(c));
    }
    HPDF_Free(pdf);
    return w;
  }();
  return table;
}

// From fonts-dejavu-core. Its cmap covers Latin, Greek, Cyrillic, Armenian,
// Georgian, Hebrew, Arabic letters and many symbols, but no CJK: those
// characters draw as empty boxes and still read back as text.
constexpr const char* kUnicodeFontRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kUnicodeFontBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

const char* unicode_font_file(Weight weight) {
  return weight == Weight::bold ? kUnicodeFontBold : kUnicodeFontRegular;
}

// The ToUnicode map of the Unicode font. libharu writes its UTF-8 encoder's
// own map there (CID ranges, which readers reject with a warning), while the
// codes it writes for that encoder are the characters themselves: the map is
// the identity on the Basic Multilingual Plane, less the surrogates. A range
// may not cross a change of the first byte, and a block holds 100 at most.
const std::string& identity_to_unicode_map() {
  static const std::string map = [] {
    std::vector<int> firsts;
    for (int first = 0; first <= 0xFF; ++first)
      if (first < 0xD8 || first > 0xDF) firsts.push_back(first);
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    for (std::size_t at = 0; at < firsts.size(); at += 100) {
      const std::size_t n = std::min<std::size_t>(100, firsts.size() - at);
      out += std::to_string(n) + " beginbfrange\n";
      for (std::size_t i = at; i < at + n; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", firsts[i], firsts[i], firsts[i]);
        out += line;
      }
      out += "endbfrange\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
  }();
  return map;
}

void replace_to_unicode_map(HPDF_Font font) {
  auto* map = static_cast<HPDF_Dict>(HPDF_Dict_GetItem(static_cast<HPDF_Dict>(font), "ToUnicode", HPDF_OCLASS_DICT));
  if (!map || !map->stream) return;
  HPDF_MemStream_FreeData(map->stream);
  HPDF_Stream_WriteStr(map->stream, identity_to_unicode_map().c_str());
  map->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
}

// Loads the Unicode font of `weight` into `pdf` for UTF-8 text; null when the
// file is missing or libharu refuses it (the error is cleared, so the
// document goes on with "?" for those characters). The UTF-8 encoder is
// registered once per document: a second registration is an error.
HPDF_Font load_unicode_font(HPDF_Doc pdf, Weight weight, bool& utf8_ready, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(unicode_font_file(weight), ec)) return nullptr;
  const bool clean = error.empty();
  if (!utf8_ready) utf8_ready = HPDF_UseUTFEncodings(pdf) == HPDF_OK;
  const char* name = HPDF_LoadTTFontFromFile(pdf, unicode_font_file(weight), HPDF_TRUE);
  HPDF_Font font = name ? HPDF_GetFont(pdf, name, "UTF-8") : nullptr;
  if (font) replace_to_unicode_map(font);
  if (!font && clean) {
    HPDF_ResetError(pdf);
    error.clear();
  }
  return font;
}

// The Unicode font's advance widths, read from a scratch document kept for
// the process (libharu documents are not thread-safe, hence the lock).
class UnicodeMetrics {
 public:
  static UnicodeMetrics& get() {
    static UnicodeMetrics metrics;
    return metrics;
  }

  // Units per 1000 of `c` in the font of `weight`; none without the font.
  std::optional<int> width(char32_t c, Weight weight) {
    std::lock_guard hold(lock_);
    HPDF_Font font = weight == Weight::bold ? bold_ : regular_;
    if (!font) return std::nullopt;
    return HPDF_Font_GetUnicodeWidth(font, static_cast<HPDF_UNICODE>(c));
  }

 private:
  UnicodeMetrics() {
    pdf_ = HPDF_New(nullptr, nullptr);
    if (!pdf_) return;
    std::string error;
    bool utf8_ready = false;
    regular_ = load_unicode_font(pdf_, Weight::regular, utf8_ready, error);
    bold_ = load_unicode_font(pdf_, Weight::bold, utf8_ready, error);
  }
  ~UnicodeMetrics() {
    if (pdf_) HPDF_Free(pdf_);
  }

  std::mutex lock_;
  HPDF_Doc pdf_ = nullptr;
  HPDF_Font regular_ = nullptr;
  HPDF_Font bold_ = nullptr;
};

// WinAnsi bytes 0x80..0x9F and the characters they stand for.
constexpr std::array<char32_t, 32> kWinAnsiHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char win_ansi_byte(char32_t c) {
  if (c >= 32 && c <= 126) return static_cast<char>(c);
  if (c >= 0xA0 && c <= 0xFF) return static_cast<char>(c);
  for (std::size_t i = 0; i < kWinAnsiHigh.size(); ++i)
    if (kWinAnsiHigh[i] != 0 && kWinAnsiHigh[i] == c) return static_cast<char>(0x80 + i);
  return '?';
}

// Beyond Latin-1, not one of WinAnsi's extra characters, and in the Basic
// Multilingual Plane (libharu's UTF-8 text stops there). Control characters
// and the rest stay with Helvetica, as "?".
bool beyond_win_ansi(char32_t c) { return c > 0xFF && c <= 0xFFFF && win_ansi_byte(c) == '?'; }

int units(char32_t c, Weight weight) {
  if (c >= 32 && c <= 126) return (weight == Weight::bold ? widths().bold : widths().regular)[c - 32];
  if (beyond_win_ansi(c))
    if (auto width = UnicodeMetrics::get().width(c, weight)) return *width;
  return kOtherCharUnits;
}

// A document information string. Plain ASCII goes as it is; anything else as
// UTF-16BE with a byte-order mark, PDF's form for Unicode text strings
// (libharu would write PDFDocEncoding, which has no Cyrillic or CJK).
void set_info_text(HPDF_Doc pdf, HPDF_InfoType type, const char* key, std::string_view text) {
  const bool plain = std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E; });
  if (plain) {
    HPDF_SetInfoAttr(pdf, type, std::string(text).c_str());
    return;
  }
  std::string utf16 = "\xFE\xFF";
  auto unit = [&](char32_t u) {
    utf16 += static_cast<char>(u >> 8);
    utf16 += static_cast<char>(u & 0xFF);
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = core::text::next_code_point(text, i);
    i += c.length;
    if (c.value < 0x10000) {
      unit(c.value);
    } else {
      unit(0xD800 + ((c.value - 0x10000) >> 10));
      unit(0xDC00 + ((c.value - 0x10000) & 0x3FF));
    }
  }
  HPDF_SetInfoAttr(pdf, type, "");  // makes the information dictionary when there is none
  if (!pdf->info) return;
  HPDF_Dict_Add(pdf->info, key,
                HPDF_Binary_New(pdf->mmgr, reinterpret_cast<HPDF_BYTE*>(utf16.data()),
                                static_cast<HPDF_UINT>(utf16.size())));
}

void on_hpdf_error(HPDF_STATUS error, HPDF_STATUS detail, void* user) {
  auto* first = static_cast<std::string*>(user);
  if (first->empty())
    *first = "pdf writer error " + std::to_string(error) + " (detail " + std::to_string(detail) + ")";
}

void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

float pdf_text_width(std::string_view text, Weight weight, float size) {
  long sum = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto c = core::text::next_code_point(text, i);
    sum += units(c.value, weight);
    i += c.length;
  }
  return size * static_cast<float>(sum) / 1000.0f;
}

std::string to_win_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = core::text::next_code_point(text, i);
    out += win_ansi_byte(c.value);
    i += c.length;
  }
  return out;
}

struct PdfBuilder::Doc {
  // The error text lives first: libharu's handler writes into it until HPDF_Free.
  std::string error;
  HPDF_Doc pdf = nullptr;
  HPDF_Font regular = nullptr;
  HPDF_Font bold = nullptr;
  // Loaded at the first character WinAnsi lacks; a missing font stays null.
  std::array<HPDF_Font, 2> unicode{};
  std::array<bool, 2> unicode_tried{};
  bool utf8_ready = false;
  HPDF_Page page = nullptr;
  int pages = 0;
  float y = 0;

  ~Doc() {
    if (pdf) HPDF_Free(pdf);
  }

  void new_page() {
    page = HPDF_AddPage(pdf);
    if (!page) return;
    HPDF_Page_SetWidth(page, PdfBuilder::kPageWidth);
    HPDF_Page_SetHeight(page, PdfBuilder::kPageHeight);
    ++pages;
    y = 0;
  }

  HPDF_Font unicode_font(Weight weight) {
    const auto i = static_cast<std::size_t>(weight == Weight::bold);
    if (!unicode_tried[i]) {
      unicode_tried[i] = true;
      unicode[i] = load_unicode_font(pdf, weight, utf8_ready, error);
    }
    return unicode[i];
  }

  // One line at (x, baseline): runs of WinAnsi text in Helvetica and runs of
  // other characters in the Unicode font, each placed after the last.
  void draw_line(std::string_view line, Weight weight, float size, float x, float baseline) {
    HPDF_Font font = weight == Weight::bold ? bold : regular;
    struct Run {
      bool unicode;
      std::string bytes;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < line.size();) {
      auto c = core::text::next_code_point(line, i);
      const bool other = beyond_win_ansi(c.value) && unicode_font(weight);
      if (runs.empty() || runs.back().unicode != other) runs.push_back({other, {}});
      if (other) runs.back().bytes += line.substr(i, c.length);
      else runs.back().bytes += win_ansi_byte(c.value);
      i += c.length;
    }
    HPDF_Page_BeginText(page);
    for (const auto& run : runs) {
      HPDF_Page_SetFontAndSize(page, run.unicode ? unicode_font(weight) : font, size);
      HPDF_Page_TextOut(page, x, baseline, run.bytes.c_str());
      if (runs.size() > 1) x += HPDF_Page_TextWidth(page, run.bytes.c_str());
    }
    HPDF_Page_EndText(page);
  }
};

PdfBuilder::PdfBuilder(std::unique_ptr<Doc> doc) : doc_(std::move(doc)) {}
PdfBuilder::PdfBuilder(PdfBuilder&&) noexcept = default;
PdfBuilder& PdfBuilder::operator=(PdfBuilder&&) noexcept = default;
PdfBuilder::~PdfBuilder() = default;

Result<PdfBuilder> PdfBuilder::create(std::string_view title) {
  auto doc = std::make_unique<Doc>();
  doc->pdf = HPDF_New(on_hpdf_error, &doc->error);
  if (!doc->pdf) return core::fail("pdf writer: cannot create a document");
  HPDF_SetCompressionMode(doc->pdf, HPDF_COMP_ALL);
  set_info_text(doc->pdf, HPDF_INFO_TITLE, "Title", title);
  doc->regular = HPDF_GetFont(doc->pdf, "Helvetica", "WinAnsiEncoding");
  doc->bold = HPDF_GetFont(doc->pdf, "Helvetica-Bold", "WinAnsiEncoding");
  doc->new_page();
  if (!doc->error.empty() || !doc->page || !doc->regular || !doc->bold)
    return core::fail(doc->error.empty() ? "pdf writer: cannot start a page" : doc->error);
  return PdfBuilder(std::move(doc));
}

std::vector<std::string> PdfBuilder::lines(std::string_view text, Weight weight, float size) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    auto c = core::text::next_code_point(text, i);
    if (core::text::is_white_space(c.value)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += text.substr(i, c.length);
    }
    i += c.length;
  }
  if (!word.empty()) words.push_back(std::move(word));

  std::vector<std::string> out;
  std::string current;
  for (const auto& w : words) {
    std::string candidate = current.empty() ? w : current + " " + w;
    if (pdf_text_width(candidate, weight, size) <= kLineLimit) {
      current = std::move(candidate);
      continue;
    }
    if (!current.empty()) out.push_back(std::move(current));
    current.clear();
    // Too wide even alone: broken between characters.
    std::string piece;
    for (std::size_t i = 0; i < w.size();) {
      auto c = core::text::next_code_point(w, i);
      std::string longer = piece + std::string(w.substr(i, c.length));
      if (!piece.empty() && pdf_text_width(longer, weight, size) > kLineLimit) {
        out.push_back(std::move(piece));
        piece = std::string(w.substr(i, c.length));
      } else {
        piece = std::move(longer);
      }
      i += c.length;
    }
    current = std::move(piece);
  }
  if (!current.empty() || out.empty()) out.push_back(std::move(current));
  return out;
}

void PdfBuilder::ensure(float height) {
  if (doc_->y > 0 && doc_->y + height > kContentHeight) doc_->new_page();
}

void PdfBuilder::gap(float g) {
  if (doc_->y > 0) doc_->y += g;
}

void PdfBuilder::text(std::string_view text, Weight weight, float size) {
  const float h = std::max(size * 1.35f, size * 13.5f / 10.0f);
  for (const auto& line : lines(text, weight, size)) {
    ensure(h);
    if (!line.empty() && doc_->page) doc_->draw_line(line, weight, size, kMargin, kPageHeight - kMargin - doc_->y - size);
    doc_->y += h;
  }
}

void PdfBuilder::image(const DecodedImage& image) {
  if (image.width <= 0 || image.height <= 0) return;
  const float w = static_cast<float>(image.width);
  const float h = static_cast<float>(image.height);
  const float scale = std::min({kContentWidth / w, (kContentHeight - 27.0f) / h, 1.0f});
  const float dw = scale * w;
  const float dh = scale * h;
  // About 150 pixels per inch of printed width.
  int embed_w = export_parts::round_at_least_one(static_cast<double>(dw) / 72.0 * 150.0);
  int embed_h = image.height;
  if (image.width > embed_w) {
    embed_h = static_cast<int>(std::lround(static_cast<double>(image.height) * embed_w / image.width));
  } else {
    embed_w = image.width;
  }
  if (embed_h <= 0) return;
  auto rgb = export_parts::rgb_scaled_down(image, embed_w, embed_h);
  std::string jpeg;
  if (!stbi_write_jpg_to_func(append_bytes, &jpeg, rgb.width, rgb.height, 3, rgb.rgb.data(), 80)) return;
  HPDF_Image embedded = HPDF_LoadJpegImageFromMem(doc_->pdf, reinterpret_cast<const HPDF_BYTE*>(jpeg.data()),
                                                  static_cast<HPDF_UINT>(jpeg.size()));
  if (!embedded) return;
  ensure(dh);
  const float k = dw / static_cast<float>(rgb.width);
  if (doc_->page)
    HPDF_Page_DrawImage(doc_->page, embedded, kMargin, kPageHeight - kMargin - doc_->y - dh, k * rgb.width,
                        k * rgb.height);
  doc_->y += dh;
}

float PdfBuilder::y() const { return doc_->y; }
int PdfBuilder::page_count() const { return doc_->pages; }

Result<std::string> PdfBuilder::finish() {
  if (!doc_->error.empty()) return core::fail(doc_->error);
  if (HPDF_SaveToStream(doc_->pdf) != HPDF_OK) return core::fail(doc_->error);
  std::string bytes(HPDF_GetStreamSize(doc_->pdf), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    HPDF_UINT32 chunk = static_cast<HPDF_UINT32>(bytes.size() - filled);
    HPDF_STATUS read = HPDF_ReadFromStream(doc_->pdf, reinterpret_cast<HPDF_BYTE*>(bytes.data() + filled), &chunk);
    filled += chunk;
    if (read == HPDF_STREAM_EOF || chunk == 0) break;
    if (read != HPDF_OK) return core::fail(doc_->error);
  }
  bytes.resize(filled);
  return bytes;
}

Status export_pdf(const FullMeeting& meeting, const std::filesystem::path& path) {
  auto pdf = TRY(PdfBuilder::create(meeting.title));
  pdf.text(meeting.title, Weight::bold, 18);
  pdf.gap(kSectionGap);
  auto section = [&](std::string_view heading, std::string_view text) {
    if (core::text::trim(text).empty()) return;
    pdf.gap(kSectionGap);
    pdf.text(heading, Weight::bold, 14);
    for (auto line : export_parts::text_lines(text)) pdf.text(line, Weight::regular, 10);
  };
  section("Summary", meeting.summary);
  section("Notes", meeting.notes);
  pdf.gap(kSectionGap);
  pdf.text("Transcript", Weight::bold, 14);
  for (const auto& item : export_body(meeting)) {
    if (!item.image) {
      pdf.text(item.line, Weight::regular, 10);
      continue;
    }
    if (auto picture = load_capture(meeting.dir_path, item.image->rel_path)) {
      pdf.gap(kImageGap);
      pdf.image(*picture);
    }
    pdf.text(image_caption(*item.image), Weight::regular, 8);
    pdf.gap(kImageGap);
  }
  auto bytes = TRY(pdf.finish());
  return core::write_file_whole(path, bytes);
}

}  // namespace store
