// Import previews of generated files: the text each kind yields, the preview
// record, and the refusals (unsupported, unreadable, not text, too large,
// not a regular file).
#include "core/text.hpp"
#include "import/preview.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "import_fixtures.hpp"
#include "test_dir.hpp"

namespace fs = std::filesystem;

namespace {

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string utf16(std::u16string_view text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : text) {
    char hi = static_cast<char>(u >> 8);
    char lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
  return out;
}

const std::string kSpeakerLines = "Alice: hi\nBob: hello\nAlice: how are you\nBob: fine\n";

class Preview : public ::testing::Test {
 protected:
  TestDir dir;
};

TEST_F(Preview, TextFilesOfEachShape) {
  struct Case {
    std::string file;
    std::string bytes;
    std::string kind;
    std::string format;
    std::optional<std::string> detected;
    std::string title;
    std::size_t segments;
    std::string text;  // the preview's text
  };
  const std::string vtt = "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\n<v Alice>Hi</v>\r\n";
  const std::vector<Case> cases = {
      {"Team Sync.VTT", vtt, "transcript", "vtt", "vtt", "Team Sync", 1, vtt},
      {"bom.vtt", "\xEF\xBB\xBF" + vtt, "transcript", "vtt", "vtt", "bom", 1, vtt},
      {"prose.txt", "We met. It went well.", "document", "txt", std::nullopt, "prose", 0, "We met. It went well."},
      {"call.md", kSpeakerLines, "transcript", "md", "speaker-lines", "call", 4, kSpeakerLines},
      {"le.txt", utf16(u"Alice: hi\nBob: hello\nAlice: how are you\nBob: fine\n", false), "transcript", "txt",
       "speaker-lines", "le", 4, kSpeakerLines},
      {"be.txt", utf16(u"Zo\u00eb", true), "document", "txt", std::nullopt, "be", 0, "Zo\xC3\xAB"},
      {"notvtt.vtt", "just words", "document", "vtt", std::nullopt, "notvtt", 0, "just words"},
      {"headers.txt", "Alice 00:03\nBob 00:10\n", "document", "txt", "timestamped-speakers", "headers", 0,
       "Alice 00:03\nBob 00:10\n"},
      {"empty.txt", "", "document", "txt", std::nullopt, "empty", 0, ""},
      // A million byte-order marks and nothing else: read in a loop, not one call per mark.
      {"marks.txt", [] {
         std::string marks;
         for (int i = 0; i < 1000000; ++i) marks += "\xEF\xBB\xBF";
         return marks + "Hi";
       }(), "document", "txt", std::nullopt, "marks", 0, "Hi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write_bytes(dir / c.file, c.bytes);
    auto preview = import::preview_file(dir / c.file);
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview->kind, c.kind);
    EXPECT_EQ(preview->format, c.format);
    EXPECT_EQ(preview->detected, c.detected);
    EXPECT_EQ(preview->title, c.title);
    EXPECT_EQ(preview->segments.size(), c.segments);
    EXPECT_EQ(preview->text, c.text);
  }
}

TEST_F(Preview, DocxParagraphsOnly) {
  import_fixtures::write_docx_xml(
      dir / "notes.docx",
      "<w:document xmlns:w=\"w\"><w:body>"
      "<w:p><w:r><w:t>Hello</w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:p/>"
      "<w:p><w:r><w:t>Wor</w:t></w:r><w:r><w:tab/><w:t>ld</w:t></w:r><w:del><w:r><w:delText>x</w:delText></w:r></w:del></w:p>"
      "<w:sectPr/></w:body></w:document>");
  auto preview = import::preview_file(dir / "notes.docx");
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->text, "Hello\n\nWor\tld\n");
  EXPECT_EQ(preview->format, "docx");
  EXPECT_EQ(preview->kind, "document");

  import_fixtures::write_docx(dir / "two.docx", {"Hello", "World"});
  EXPECT_EQ(import::preview_file(dir / "two.docx")->text, "Hello\nWorld\n");
}

// A run with bytes that are not UTF-8 (found by fuzzing): each bad sequence
// becomes U+FFFD, and the speaker line still reads as one.
TEST_F(Preview, DocxRunsThatAreNotUtf8ComeOutValid) {
  import_fixtures::write_docx_xml(
      dir / "bad.docx",
      "<w:document xmlns:w=\"w\"><w:body>"
      "<w:p><w:r><w:t>Alice: hello</w:t></w:r></w:p>"
      "<w:p><w:r><w:t xml:space=\"preserve\">Bob:\xE0</w:t><w:tab/><w:t>hi \xFF\xC3</w:t></w:r></w:p>"
      "</w:body></w:document>");
  auto preview = import::preview_file(dir / "bad.docx");
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->text, "Alice: hello\nBob:\uFFFD\thi \uFFFD\uFFFD\n");
  for (const auto& s : preview->segments) {
    EXPECT_TRUE(core::text::is_valid_utf8(s.text)) << s.text;
    EXPECT_TRUE(core::text::is_valid_utf8(s.speaker)) << s.speaker;
  }
}

TEST_F(Preview, PdfTextOfAllPages) {
  import_fixtures::write_pdf(dir / "Minutes.pdf", {"Alice: first page", "Bob: second page"});
  auto preview = import::preview_file(dir / "Minutes.pdf");
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->format, "pdf");
  EXPECT_EQ(preview->title, "Minutes");
  auto first = preview->text.find("first page");
  auto second = preview->text.find("second page");
  ASSERT_NE(first, std::string::npos) << preview->text;
  ASSERT_NE(second, std::string::npos) << preview->text;
  EXPECT_LT(first, second);
}

TEST_F(Preview, Refusals) {
  write_bytes(dir / "latin1.txt", "caf\xE9");
  write_bytes(dir / "odd16.txt", "\xFF\xFE" "a");
  write_bytes(dir / "lone.txt", std::string("\xFF\xFE\x00\xD8", 4));
  write_bytes(dir / "garbage.docx", "not a zip");
  import_fixtures::write_docx_xml(dir / "badxml.docx", "<w:document><w:body>");
  write_bytes(dir / "garbage.pdf", "%PDF-1.4 nothing");
  for (auto name : {"notes.rtf", "talk.srt", "README"}) write_bytes(dir / name, "x");
  fs::create_directory(dir / "folder.txt");
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  {
    std::ofstream big(dir / "big.txt");
  }
  fs::resize_file(dir / "big.txt", import::kPreviewByteLimit + 1);

  const std::pair<std::string, std::string> cases[] = {
      {"latin1.txt", "could not read file: stream did not contain valid UTF-8"},
      {"odd16.txt", "could not read file: the file is not valid UTF-16 text"},
      {"lone.txt", "could not read file: the file is not valid UTF-16 text"},
      {"missing.txt", "could not read file: No such file or directory"},
      {"folder.txt", "could not read file: Is a directory"},
      {"pipe.txt", "could not read file: not a regular file"},
      {"big.txt", "could not read file: file is larger than 64 MB"},
      {"garbage.docx", "could not parse DOCX: "},
      {"badxml.docx", "could not parse DOCX: XML error: "},
      {"garbage.pdf", "could not extract PDF text: "},
      {"notes.rtf", "unsupported file type \".rtf\" — import DOCX, PDF, TXT, MD or VTT"},
      {"talk.srt", "unsupported file type \".srt\" — import DOCX, PDF, TXT, MD or VTT"},
      {"README", "unsupported file type \".\" — import DOCX, PDF, TXT, MD or VTT"},
  };
  for (const auto& [name, error] : cases) {
    auto preview = import::preview_file(dir / name);
    ASSERT_FALSE(preview) << name;
    EXPECT_EQ(preview.error().substr(0, error.size()), error) << name << ": " << preview.error();
  }
}

TEST_F(Preview, DocxWithAHugeDocumentPartIsRefusedUnread) {
  std::string xml = "<w:document xmlns:w=\"w\"><w:body><w:p><w:r><w:t>";
  xml.append(import::kPreviewByteLimit, 'a');
  xml += "</w:t></w:r></w:p></w:body></w:document>";
  import_fixtures::write_docx_xml(dir / "huge.docx", xml);
  ASSERT_LT(fs::file_size(dir / "huge.docx"), 1u << 20);  // compresses to little
  auto preview = import::preview_file(dir / "huge.docx");
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(), "could not read file: file is larger than 64 MB");
}

TEST_F(Preview, DeeplyNestedDocxIsTooComplexNotACrash) {
  struct Case {
    int depth;
    std::optional<std::string> text;  // none: refused as too complex
  };
  const Case cases[] = {{1, "deep\n"}, {255, "deep\n"}, {256, std::nullopt}, {100000, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    const fs::path path = dir / ("deep-" + std::to_string(c.depth) + ".docx");
    import_fixtures::write_deep_docx(path, c.depth);
    auto preview = import::preview_file(path);
    if (c.text) {
      ASSERT_TRUE(preview) << preview.error();
      EXPECT_EQ(preview->text, *c.text);
    } else {
      ASSERT_FALSE(preview);
      EXPECT_EQ(preview.error(), import::kTooComplex);
    }
  }
  EXPECT_LT(fs::file_size(dir / "deep-100000.docx"), 8u << 10);
}

TEST_F(Preview, FilesUnderProcSysAndDevAreRefusedThroughLinks) {
  const std::pair<std::string, fs::path> links[] = {
      {"env.txt", "/proc/self/environ"}, {"status.md", "/proc/self/status"}, {"null.txt", "/dev/null"},
      {"zero.vtt", "/dev/zero"},         {"kernel.txt", "/sys/kernel/uevent_seqnum"}, {"proc.txt", "/proc"}};
  for (const auto& [name, target] : links) {
    SCOPED_TRACE(name);
    fs::create_symlink(target, dir / name);
    auto preview = import::preview_file(dir / name);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error(), "could not read file: files under /proc, /sys and /dev cannot be imported");
  }
  // A chain of links is followed to its end; a link to an ordinary file is read.
  fs::create_symlink(dir / "env.txt", dir / "again.txt");
  EXPECT_EQ(import::preview_file(dir / "again.txt").error(),
            "could not read file: files under /proc, /sys and /dev cannot be imported");
  write_bytes(dir / "plain.txt", "hello");
  fs::create_symlink(dir / "plain.txt", dir / "link.txt");
  EXPECT_EQ(import::preview_file(dir / "link.txt").value().text, "hello");
}

TEST(PreviewRecord, PastedTextAndJson) {
  auto preview = import::preview_text(kSpeakerLines, "txt", "Standup");
  EXPECT_EQ(preview.format, "txt");
  EXPECT_EQ(preview.title, "Standup");
  Json json = preview.to_json();
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "format", "detected", "title", "segments", "text"}));
  EXPECT_EQ(import::ImportPreview::from_json(json).value(), preview);

  Json without_detected = json;
  without_detected.erase("detected");
  EXPECT_TRUE(import::ImportPreview::from_json(without_detected));
  for (auto key : {"kind", "format", "title", "segments", "text"}) {
    Json missing = json;
    missing.erase(key);
    auto read = import::ImportPreview::from_json(missing);
    ASSERT_FALSE(read) << key;
    EXPECT_EQ(read.error(), std::string("missing field `") + key + "`");
  }
}

}  // namespace
