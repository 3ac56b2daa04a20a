// Meeting export: body order, proposed names, PDF line breaking and fonts,
// and both documents read back by other programs.
#include "storage/export.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <tiffio.h>

#include <algorithm>

#include <fstream>

#include "core/text.hpp"
#include "export_readback.hpp"
#include "file_size_limit.hpp"
#include "test_dir.hpp"

namespace store {
namespace {

namespace fs = std::filesystem;
namespace rb = export_readback;

// Builds a line lasting 500 ms. The aggregate takes start, end, text, speaker, so the last two
// arguments swap places on the way in.
Segment segment(std::int64_t t0, std::string speaker, std::string text) {
  return {t0, t0 + 500, std::move(text), std::move(speaker)};
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A JPEG of one colour, width x height, at rel in the folder.
void write_image(const fs::path& folder, const std::string& rel, int width, int height) {
  fs::create_directories((folder / rel).parent_path());
  // Three bytes per pixel. The cast comes first so that the product is computed in size_t and not
  // in int.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3, 90);
  ASSERT_TRUE(stbi_write_jpg((folder / rel).c_str(), width, height, 3, rgb.data(), 90));
}

TEST(ExportBody, OrdersByTimeLinesBeforeImages) {
  FullMeeting m;
  // Input is deliberately out of order. Sorting by time puts -5 first, shown as 0:00, and at the
  // shared time 1000 the spoken line precedes both images, which keep their list order. 187,000 ms
  // is 187 s, hence 3:07, and 3,660,000 ms prints as 61:00 because minutes do not roll over into
  // hours.
  m.segments = {segment(187'000, "Me", "hello"), segment(-5, "Ana", "early"), segment(3'660'000, "Bo", "late"),
                segment(1000, "Cy", "tie")};
  m.images = {{"i1", 1000, "images/a.png", "A"}, {"i2", -1, "images/b.png", ""}, {"i3", 1000, "images/c.png", ""}};
  std::vector<std::string> order;
  for (const auto& item : export_body(m)) order.push_back(item.image ? "image " + item.image->id : item.line);
  EXPECT_EQ(order, (std::vector<std::string>{"[0:00] Ana: early", "image i2", "[0:01] Cy: tie", "image i1",
                                             "image i3", "[3:07] Me: hello", "[61:00] Bo: late"}));
}

TEST(ExportFileName, ReplacesTrimsAndFits) {
  struct Case {
    std::string title, format, name;
  } cases[] = {
      {"Q3: plan/review", "pdf", "Q3- plan-review.pdf"},
      {"  Weekly sync  ", "docx", "Weekly sync.docx"},
      {"?!/", "pdf", ".pdf"},
      {"", "pdf", ".pdf"},
      {"Café 2026 ✓", "pdf", "Café 2026.pdf"},
      {"-- draft: v2 --", "pdf", "draft- v2.pdf"},
      {"tab\there", "pdf", "tab-here.pdf"},
  };
  // Characters a file name should not hold become '-', then dashes and spaces are trimmed from
  // both ends. "?!/" is therefore trimmed away completely and leaves just the extension, and the
  // check mark after "2026" disappears while the accented letter stays.
  for (const auto& c : cases) EXPECT_EQ(export_file_name(c.title, c.format), c.name) << c.title;

  // 200 two-byte letters: too long for a file name, cut between characters.
  std::string long_title;
  for (int i = 0; i < 200; ++i) long_title += "é";
  for (std::string format : {"pdf", "docx"}) {
    std::string name = export_file_name(long_title, format);
    EXPECT_LE(name.size(), 255u);
    // A two-byte letter may not be split, so a byte can go unused: ".pdf" leaves 251 bytes, room
    // for 125 letters, giving 254 in total, while ".docx" leaves 250 and gives exactly 255.
    EXPECT_GE(name.size(), 253u);
    EXPECT_TRUE(name.ends_with("é." + format)) << name;
    EXPECT_TRUE(core::text::is_valid_utf8(name));
  }
}

TEST(PdfText, WidthsComeFromTheFontMetrics) {
  struct Case {
    std::string text;
    Weight weight;
    float units;
  } cases[] = {
      {"'", Weight::regular, 191}, {"'", Weight::bold, 238}, {"`", Weight::regular, 333},
      {"W", Weight::regular, 944}, {"i", Weight::regular, 222}, {"é€", Weight::bold, 1112},
      {"Hello", Weight::regular, 722 + 556 + 222 + 222 + 556},
  };
  // Widths are in thousandths of the font size, so size 1000 returns the metric itself. "é€" in
  // bold is 556 + 556 = 1112, which also shows that widths are summed per character and not per
  // UTF-8 byte.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(pdf_text_width(c.text, c.weight, 1000), c.units) << c.text;
  EXPECT_FLOAT_EQ(pdf_text_width("W", Weight::regular, 10), 9.44f);
}

TEST(PdfText, WinAnsiOrQuestionMark) {
  // Each character outside the encoding becomes one '?', however many UTF-8 bytes it had. The
  // expected literal is split after \x80 because a hex escape would otherwise take in the
  // following 5.
  EXPECT_EQ(to_win_ansi("Café – €5 ✓ 日本"), "Caf\xE9 \x96 \x80" "5 ? ??");
  // A byte that is not valid UTF-8 is replaced alone and reading resumes at the next one. The
  // literal is split because 'b' is a hex digit.
  EXPECT_EQ(to_win_ansi(std::string("a\xFF" "b", 3)), "a?b");
}

TEST(PdfText, LinesCollapseWhiteSpaceAndBreakLongWords) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(PdfBuilder::lines("  a \t b\n\nc  ", Weight::regular, 10), (Lines{"a b c"}));
  // Empty or blank text still gives one empty line, so a caller can count on at least one element.
  EXPECT_EQ(PdfBuilder::lines("", Weight::regular, 10), (Lines{""}));
  EXPECT_EQ(PdfBuilder::lines(" \n ", Weight::regular, 10), (Lines{""}));

  // 'm' is 8.33 points at 10 pt: 56 fit in 472.25 points.
  std::string word(200, 'm');
  // The long word starts on a line of its own and is cut every 56 letters: 200 = 3 x 56 + 32. The
  // 32 left over share the last line with "end", so the pieces make five lines.
  Lines broken = PdfBuilder::lines("go " + word + " end", Weight::regular, 10);
  ASSERT_EQ(broken.size(), 5u);
  EXPECT_EQ(broken[0], "go");
  EXPECT_EQ(broken[1], std::string(56, 'm'));
  EXPECT_EQ(broken[3], std::string(56, 'm'));
  EXPECT_EQ(broken[4], std::string(32, 'm') + " end");

  // A word that fits a line alone starts the next line whole.
  std::string fits(50, 'm');
  // Ten and fifty letters with a space come to about 502.6 points, over the limit, while fifty
  // alone take 416.5. The break therefore falls at the space and the word is not cut.
  EXPECT_EQ(PdfBuilder::lines(std::string(10, 'm') + " " + fits, Weight::regular, 10),
            (Lines{std::string(10, 'm'), fits}));
  // Characters outside ASCII are never split inside.
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "é";
  for (const auto& line : PdfBuilder::lines(accents, Weight::regular, 10))
    EXPECT_TRUE(core::text::is_valid_utf8(line));
}

// Supplies a small two-line meeting and a temporary directory for the exported files. The meeting
// folder is only a path here; tests that need pictures create it, and the failed-write test relies
// on it being absent when it counts directory entries.
class ExportFiles : public ::testing::Test {
 protected:
  FullMeeting meeting(std::string summary = "", std::string notes = "") {
    FullMeeting m;
    m.id = "mtg-1";
    m.title = "Plan – review ✓";
    m.summary = std::move(summary);
    m.notes = std::move(notes);
    // The second line starts at 67,000 ms, which is the source of the [1:07] labels expected
    // below.
    m.segments = {segment(0, "Me", "hello there"), segment(67'000, "Ana", "next steps")};
    m.dir_path = folder.string();
    return m;
  }

  TestDir dir;
  // Initialised from dir, so it has to stay declared after it: members are initialised in
  // declaration order.
  fs::path folder = dir.path() / "meeting";
};

TEST_F(ExportFiles, PdfReadsBackWithTitleSectionsAndTranscript) {
  // The summary mixes CRLF and LF line ends, and the notes hold only spaces, which must count as
  // no notes and produce no heading.
  auto m = meeting("First point\r\n\r\nSecond point\n", "  ");
  fs::path out = dir.path() / "out.pdf";
  ASSERT_TRUE(export_pdf(m, out));
  std::string text = rb::pdf_text(out);
  for (const char* expected : {"Plan – review ✓", "Summary", "First point", "Second point", "Transcript",
                               "[0:00] Me: hello there", "[1:07] Ana: next steps"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  EXPECT_EQ(text.find("Notes"), std::string::npos);
  EXPECT_EQ(rb::pdf_info(out, "Pages"), "1");
  EXPECT_EQ(rb::pdf_info(out, "Title"), "Plan – review ✓");
  EXPECT_TRUE(rb::pdf_info(out, "Page size").starts_with("595.276 x 841.89 pts (A4)")) << rb::pdf_info(out, "Page size");
  EXPECT_EQ(rb::pdf_info(out, "Encrypted"), "no");
  EXPECT_TRUE(rb::pdf_images(out).empty());
}

TEST_F(ExportFiles, PdfGapBetweenTitleAndTranscriptWithoutSummaryOrNotes) {
  // A summary of white space alone must leave no section behind, otherwise the gap measured below
  // would include it.
  FullMeeting m = meeting(" \n", "");
  // A single word, so that the lookup by exact word text can find the title's box.
  m.title = "Title";
  m.segments = {segment(0, "A", "x"), segment(1, "B", "y")};
  fs::path out = dir.path() / "gap.pdf";
  ASSERT_TRUE(export_pdf(m, out));
  auto words = rb::pdf_words(out);
  // Returns the first box with this exact text. A miss records a failure and yields a zeroed box,
  // so the arithmetic below still runs.
  auto find = [&](const std::string& text) {
    for (const auto& w : words)
      if (w.text == text) return w;
    ADD_FAILURE() << text;
    return rb::Word{};
  };
  // Box tops are baseline - ascent x size; the ascent follows from the
  // heading and the first line under it, 18.9 (14 x 1.35) apart.
  double first = find("[0:00]").y_min;
  double heading = find("Transcript").y_min;
  double title = find("Title").y_min;
  // Each baseline sits one font size below its line's top, so the two baselines are 18.9 + 10 - 14
  // = 14.9 apart. The measured tops differ by that plus (14 - 10) x ascent, and dividing the
  // remainder by 4 isolates the ascent.
  double ascent = ((first - heading) - (18.9 + 10 - 14)) / 4;
  // Adding ascent x size turns a box top back into a baseline, with 18 for the title and 14 for
  // the heading. This lets the check compare layout distances without hard-coding the font's
  // ascent.
  double title_baseline = title + ascent * 18;
  double heading_baseline = heading + ascent * 14;
  // Title line 24.3 high, then 27 points, then the 14-point heading.
  EXPECT_NEAR(heading_baseline - title_baseline, 24.3 + 27 + 14 - 18, 0.05);
}

TEST_F(ExportFiles, ImagesAreScaledToTheColumnAndToPrintResolution) {
  // For 4000 x 3000, 481.89 / 72 x 150 rounds to 1004 pixels, and 3/4 of that is 753. For 1000 x
  // 4000 the height limit is 728.5 - 27 = 701.5 points, so the width is 701.5 / 4 / 72 x 150,
  // about 365, and the height follows as 365 x 4 = 1460. In the DOCX, reduced pictures hold 1.5
  // pixels per box pixel: 560 x 1.5 = 840, and 165 x 1.5 rounds to 248.
  struct Case {
    int width, height;
    int pdf_width, pdf_height, ppi;  // embedded; ppi over the printed width
    int png_width, png_height;
    int box_width, box_height;  // the DOCX picture, in pixels
  } cases[] = {
      // 481.89 points wide, embedded at 150 ppi.
      {4000, 3000, 1004, 753, 150, 840, 630, 560, 420},
      // Never enlarged.
      {300, 100, 300, 100, 72, 300, 100, 300, 100},
      // Held 27 points under the content height; the DOCX box by its height.
      {1000, 4000, 365, 1460, 150, 248, 990, 165, 660},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // The width is part of the name, so the cases do not overwrite each other's source picture in
    // the shared folder.
    std::string rel = "images/" + std::to_string(c.width) + ".jpg";
    write_image(folder, rel, c.width, c.height);
    FullMeeting m = meeting();
    m.images = {{"img", 500, rel, "Whiteboard"}};

    fs::path pdf = dir.path() / "image.pdf";
    ASSERT_TRUE(export_pdf(m, pdf));
    auto images = rb::pdf_images(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, c.pdf_width);
    EXPECT_EQ(images[0].height, c.pdf_height);
    EXPECT_EQ(images[0].x_ppi, c.ppi);
    EXPECT_EQ(images[0].encoding, "jpeg");
    EXPECT_NE(rb::pdf_text(pdf).find("Whiteboard [0:00]"), std::string::npos);

    fs::path docx = dir.path() / "image.docx";
    ASSERT_TRUE(export_docx(m, docx));
    Json read = rb::docx(docx);
    // The source is a JPEG, yet the DOCX stores a PNG, and its size is read from the PNG header,
    // not from the document's markup.
    EXPECT_EQ(read["media"], Json({{"word/media/image1.png", {c.png_width, c.png_height}}}));
    Json pictures = Json::array();
    for (const auto& p : read["paragraphs"])
      if (!p["extent"].is_null()) pictures.push_back(p["extent"]);
    // Drawing extents are in EMU, 914,400 to the inch, so one pixel at 96 per inch is 9525.
    // Paragraphs without a picture have a null extent and were skipped above.
    EXPECT_EQ(pictures, Json::array({{c.box_width * 9525, c.box_height * 9525}}));
  }
}

// Text in other scripts is drawn with the embedded Unicode font and reads
// back whole; a document in WinAnsi alone embeds nothing.
TEST_F(ExportFiles, PdfKeepsTextBeyondWinAnsi) {
  FullMeeting m = meeting("Итоги: бюджет утверждён", "Σημειώσεις");
  m.title = "Встреча Zoë 会议";
  std::string long_line;
  // Forty repeats are far wider than the column, which forces wrapping in the embedded font as
  // well as drawing.
  for (int i = 0; i < 40; ++i) long_line += "Планирование ";
  m.segments = {segment(0, "Zoë", "Привет всем"), segment(2000, "Ana", long_line + "конец")};
  fs::path out = dir.path() / "unicode.pdf";
  ASSERT_TRUE(export_pdf(m, out));
  std::string text = rb::pdf_text(out);
  for (const char* expected : {"Встреча Zoë 会议", "Итоги: бюджет утверждён", "Σημειώσεις", "[0:00] Zoë: Привет всем",
                               "конец"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  // The source texts hold no question mark, so one in the output would be a character that was
  // replaced.
  EXPECT_EQ(text.find('?'), std::string::npos) << text;
  auto fonts = rb::pdf_fonts(out);
  // An embedded subset carries a tag before its font name, so the name is searched for and not
  // compared whole. The two trailing words are the embedded and subset flags.
  auto embedded = std::count_if(fonts.begin(), fonts.end(), [](const std::string& f) {
    return f.find("DejaVuSans") != std::string::npos && f.ends_with(" yes yes");
  });
  EXPECT_EQ(embedded, 2) << ::testing::PrintToString(fonts);  // regular and bold
  // The long line wraps inside the column (right margin at 538.6 points).
  double widest = 0;
  for (const auto& w : rb::pdf_words(out)) widest = std::max(widest, w.x_max);
  EXPECT_LT(widest, PdfBuilder::kMargin + PdfBuilder::kContentWidth);
  // The lower bound catches lines that wrap much too early, which the margin check alone would
  // accept.
  EXPECT_GT(widest, PdfBuilder::kMargin + 0.8 * PdfBuilder::kContentWidth);

  fs::path plain = dir.path() / "plain.pdf";
  FullMeeting latin = meeting("Café au lait – 5 €");
  // The fixture's own title has a check mark, which WinAnsi lacks and which would bring in the
  // embedded font.
  latin.title = "Plan";
  ASSERT_TRUE(export_pdf(latin, plain));
  auto plain_fonts = rb::pdf_fonts(plain);
  std::sort(plain_fonts.begin(), plain_fonts.end());
  EXPECT_EQ(plain_fonts, (std::vector<std::string>{"Helvetica no no", "Helvetica-Bold no no"}));
  EXPECT_NE(rb::pdf_text(plain).find("Café au lait – 5 €"), std::string::npos);
}

// TIFF captures (screenshots saved by other tools) keep their picture.
TEST_F(ExportFiles, TiffImagesAreKept) {
  fs::create_directories(folder / "images");
  const int width = 40, height = 30;
  {
    TIFF* tiff = TIFFOpen((folder / "images/scan.tiff").c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    std::vector<std::uint8_t> row(width * 3, 200);
    for (int y = 0; y < height; ++y) ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
    // Closing writes the TIFF directory, without which the file cannot be read, so it has to
    // happen before either export.
    TIFFClose(tiff);
  }
  FullMeeting m = meeting();
  m.images = {{"img", 500, "images/scan.tiff", "Scan"}};
  fs::path pdf = dir.path() / "tiff.pdf";
  ASSERT_TRUE(export_pdf(m, pdf));
  auto images = rb::pdf_images(pdf);
  ASSERT_EQ(images.size(), 1u);
  // At 40 x 30 the picture is under every size limit, so its dimensions must come through
  // unchanged.
  EXPECT_EQ(images[0].width, width);
  EXPECT_EQ(images[0].height, height);
  fs::path docx = dir.path() / "tiff.docx";
  ASSERT_TRUE(export_docx(m, docx));
  EXPECT_EQ(rb::docx(docx)["media"], Json({{"word/media/image1.png", {width, height}}}));
}

TEST_F(ExportFiles, DocxParagraphs) {
  FullMeeting m = meeting("One\n\nTwo\n", "\n\n");
  // The file does not exist, so only the caption can appear: trimmed, followed by its time. It
  // shares 67,000 ms with the second line and so comes after it.
  m.images = {{"img", 67'000, "images/missing.png", "  Slide  "}};
  fs::path out = dir.path() / "out.docx";
  ASSERT_TRUE(export_docx(m, out));
  Json read = rb::docx(out);
  // Word stores sizes in half points, so 36, 28 and 18 stand for 18, 14 and 9 points. A null size
  // means the run sets none and takes the document default.
  struct Para {
    std::string text;
    int runs;
    bool bold, italic;
    Json size;
  };
  // The blank line inside the summary survives as a paragraph with no runs, unlike in a PDF text
  // line, where white space collapses. The blank notes add neither a heading nor paragraphs.
  std::vector<Para> expected = {
      {"Plan – review ✓", 1, true, false, 36},
      {"", 0, false, false, nullptr},
      {"Summary", 1, true, false, 28},
      {"One", 1, false, false, nullptr},
      {"", 0, false, false, nullptr},
      {"Two", 1, false, false, nullptr},
      {"", 0, false, false, nullptr},
      {"Transcript", 1, true, false, 28},
      {"[0:00] Me: hello there", 1, false, false, nullptr},
      {"[1:07] Ana: next steps", 1, false, false, nullptr},
      {"Slide [1:07]", 1, false, true, 18},
  };
  const Json& paragraphs = read["paragraphs"];
  // Stops the test on a count mismatch, since the loop indexes both lists by the same position.
  ASSERT_EQ(paragraphs.size(), expected.size()) << paragraphs.dump(1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(paragraphs[i]["text"], expected[i].text);
    EXPECT_EQ(paragraphs[i]["runs"], expected[i].runs);
    EXPECT_EQ(paragraphs[i]["bold"], expected[i].bold);
    EXPECT_EQ(paragraphs[i]["italic"], expected[i].italic);
    EXPECT_EQ(paragraphs[i]["size"], expected[i].size);
  }
  EXPECT_EQ(read["media"], Json::object());
}

TEST_F(ExportFiles, DocxRunsDropLineFeedsAndCharactersXmlCannotHold) {
  FullMeeting m = meeting();
  // The explicit length covers seven bytes, and the literal is split because 'c' would extend the
  // \x01 escape. The line feed and \x01 vanish, \x7f is legal in XML and stays, and the stray \xff
  // becomes the replacement character.
  m.title = std::string("a\nb\x01" "c\x7f\xff", 7);
  m.segments.clear();
  fs::path out = dir.path() / "odd.docx";
  ASSERT_TRUE(export_docx(m, out));
  EXPECT_EQ(rb::docx(out)["paragraphs"][0]["text"], "abc\x7f\uFFFD");
}

TEST_F(ExportFiles, WithoutAMeetingFolderOnlyCaptionsRemain) {
  // The picture really exists, so its absence from the output can only come from the meeting
  // having no folder path.
  write_image(folder, "images/a.jpg", 50, 50);
  FullMeeting m = meeting();
  m.images = {{"img", 0, "images/a.jpg", ""}, {"bad", 1, "../outside.jpg", "Escape"}};
  m.dir_path.reset();
  fs::path pdf = dir.path() / "nofolder.pdf";
  ASSERT_TRUE(export_pdf(m, pdf));
  EXPECT_TRUE(rb::pdf_images(pdf).empty());
  std::string text = rb::pdf_text(pdf);
  // An empty caption falls back to "Screen capture", so the transcript still marks where the
  // picture was.
  EXPECT_NE(text.find("Screen capture [0:00]"), std::string::npos) << text;
  EXPECT_NE(text.find("Escape [0:00]"), std::string::npos) << text;
  fs::path docx = dir.path() / "nofolder.docx";
  ASSERT_TRUE(export_docx(m, docx));
  EXPECT_EQ(rb::docx(docx)["media"], Json::object());
}

TEST_F(ExportFiles, UnreadableImageGivesItsCaptionOnly) {
  fs::create_directories(folder / "images");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the export opens it.
  std::ofstream(folder / "images" / "broken.png") << "not an image";
  FullMeeting m = meeting();
  m.images = {{"img", 0, "images/broken.png", "Broken"}};
  fs::path pdf = dir.path() / "broken.pdf";
  ASSERT_TRUE(export_pdf(m, pdf));
  EXPECT_TRUE(rb::pdf_images(pdf).empty());
  EXPECT_NE(rb::pdf_text(pdf).find("Broken [0:00]"), std::string::npos);
}

TEST_F(ExportFiles, LongTranscriptsFlowOntoMorePages) {
  FullMeeting m = meeting();
  m.segments.clear();
  // A page holds 53 lines because 54 x 13.5 = 729 exceeds 728.5. Two pages take at most 106 of the
  // 120 lines, so a third is needed.
  for (int i = 0; i < 120; ++i) m.segments.push_back(segment(i * 1000, "Me", "line " + std::to_string(i)));
  fs::path out = dir.path() / "long.pdf";
  ASSERT_TRUE(export_pdf(m, out));
  // 728.5 points hold 53 lines of 13.5; the first page also has the title.
  EXPECT_EQ(rb::pdf_info(out, "Pages"), "3");
}

TEST_F(ExportFiles, FailedWriteLeavesTheOldFileAndNoPartialOne) {
  for (auto writer : {&export_pdf, &export_docx}) {
    fs::path out = dir.path() / "keep";
    std::ofstream(out) << "old";
    {
      // The limit makes the write fail partway with an operating system error. It is confined to
      // this block so that it has ended before the old file is read back and the directory is
      // counted.
      test_support::FileSizeLimit limit(200);
      auto written = writer(meeting(std::string(4000, 'x')), out);
      ASSERT_FALSE(written);
      EXPECT_NE(written.error().find("File too large"), std::string::npos) << written.error();
    }
    EXPECT_EQ(read_file(out), "old");
    // One entry means the old file alone: a temporary file left by the failed export would raise
    // the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    fs::remove(out);
  }
  // Missing parent directories are reported as an error and not created.
  auto missing = export_pdf(meeting(), dir.path() / "no" / "such" / "x.pdf");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace store
