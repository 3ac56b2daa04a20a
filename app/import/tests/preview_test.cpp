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

// Writes files of each kind, passes them to import::preview_file and compares the resulting record
// or error text. write_bytes and utf16 produce exact bytes for plain text, while import_fixtures
// builds the DOCX and PDF files. The Preview tests go through files on disk; the PreviewRecord
// tests call import::preview_text directly, to check how text is cleaned and how the record turns
// into JSON and back. Error texts are compared literally, so rewording a message means changing it
// here too.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Writes the byte-order mark and then each code unit as two bytes: "A" (0x0041) becomes 41 00 in
// little endian and 00 41 in big endian. Surrogates pass through as they are.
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

// Two speakers taking turns over four lines, which is enough to be detected as "speaker-lines"
// with four segments.
const std::string kSpeakerLines = "Alice: hi\nBob: hello\nAlice: how are you\nBob: fine\n";

// A new folder for each test, so equal file names in different tests do not meet.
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
    // Empty when no known layout was recognised in the text.
    std::optional<std::string> detected;
    std::string title;
    std::size_t segments;
    std::string text;  // the preview's text
  };
  // Written with CR LF; the preview must come back with plain line feeds, as in vtt_lf.
  const std::string vtt = "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\n<v Alice>Hi</v>\r\n";
  const std::string vtt_lf = "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<v Alice>Hi</v>\n";
  // The kind follows the segments and not the extension or the detected layout. notvtt.vtt has no
  // WEBVTT header and is a document; headers.txt is detected as "timestamped-speakers" but has no
  // spoken words, so it yields no segments and stays a document too. The title is the file name
  // without its extension, and the format is the extension in lower case.
  const std::vector<Case> cases = {
      {"Team Sync.VTT", vtt, "transcript", "vtt", "vtt", "Team Sync", 1, vtt_lf},
      {"bom.vtt", "\xEF\xBB\xBF" + vtt, "transcript", "vtt", "vtt", "bom", 1, vtt_lf},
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
  // Traced: "Hello" ends its line, the table cell is left out, the empty paragraph gives an empty
  // line, and the last one joins its two runs around the tab. The deleted "x" does not appear.
  EXPECT_EQ(preview->text, "Hello\n\nWor\tld\n");
  EXPECT_EQ(preview->format, "docx");
  EXPECT_EQ(preview->kind, "document");

  import_fixtures::write_docx(dir / "two.docx", {"Hello", "World"});
  EXPECT_EQ(import::preview_file(dir / "two.docx")->text, "Hello\nWorld\n");
}

// The body of one paragraph each: runs keep their white space, tabs and
// breaks are characters, properties (tab stops) are not text.
TEST_F(Preview, DocxRunText) {
  // Each pair holds the content of one w:p and the text expected from it. White space inside w:t
  // counts even without xml:space="preserve", as the two spaces in the second pair show. The w:tab
  // under w:tabs defines a tab stop and yields nothing, whereas the one between runs of text is a
  // character. A page break reads as a line feed, like any other break.
  const std::pair<std::string, std::string> cases[] = {
      {"<w:r><w:t>Salmon</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r><w:r><w:t>Sold out</w:t></w:r>",
       "Salmon Sold out"},
      {"<w:r><w:t>two</w:t></w:r><w:r><w:t>  </w:t></w:r><w:r><w:t>spaces</w:t></w:r>", "two  spaces"},
      {"<w:r><w:t xml:space=\"preserve\"> edge </w:t></w:r>", " edge "},
      {"<w:r><w:t>a<![CDATA[ & ]]>b</w:t></w:r>", "a & b"},
      {"<w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs><w:rPr><w:b/></w:rPr></w:pPr>"
       "<w:r><w:rPr><w:i/></w:rPr><w:t>Name</w:t><w:tab/><w:t>Role</w:t></w:r>",
       "Name\tRole"},
      {"<w:r><w:t>line</w:t><w:br/><w:t>break</w:t><w:cr/><w:t>return</w:t><w:br w:type=\"page\"/></w:r>",
       "line\nbreak\nreturn\n"},
  };
  for (const auto& [body, text] : cases) {
    SCOPED_TRACE(body);
    import_fixtures::write_docx_xml(dir / "runs.docx", "<w:document xmlns:w=\"w\"><w:body>\n  <w:p>" + body +
                                                           "</w:p>\n  <w:p> </w:p>\n</w:body></w:document>");
    auto preview = import::preview_file(dir / "runs.docx");
    ASSERT_TRUE(preview) << preview.error();
    // The first line feed ends the tested paragraph. The second comes from the paragraph after it,
    // which counts as empty because its space lies outside any w:t; the indentation between
    // paragraphs adds nothing either.
    EXPECT_EQ(preview->text, text + "\n\n");
  }
}

// A text box inside mc:AlternateContent is read once: from the first choice
// whose required namespaces this reader knows, else from the fallback. Its
// paragraphs each end with a line feed.
TEST_F(Preview, DocxTextBoxesAreReadOnce) {
  // Three paragraphs, the middle one empty: for "shape" this reads as "shape", an empty line and
  // "shape 2", each ended by a line feed.
  auto box = [](const std::string& words) {
    return "<w:txbxContent><w:p><w:r><w:t>" + words + "</w:t></w:r></w:p><w:p/><w:p><w:r><w:t>" + words +
           " 2</w:t></w:r></w:p></w:txbxContent>";
  };
  // The prefixes in Requires are separated by spaces. The parameter ends in an underscore because
  // requires is a keyword in C++20.
  auto choice = [&](const std::string& requires_, const std::string& words) {
    return "<mc:Choice Requires=\"" + requires_ + "\"><w:drawing><wps:wsp><wps:txbx>" + box(words) +
           "</wps:txbx></wps:wsp></w:drawing></mc:Choice>";
  };
  // The same box in the older VML markup, with other words, so the text reveals which branch was
  // read.
  const std::string fallback =
      "<mc:Fallback><w:pict><v:shape><v:textbox>" + box("vml") + "</v:textbox></v:shape></w:pict></mc:Fallback>";
  struct Case {
    std::string name;
    std::string alternatives;  // the children of mc:AlternateContent
    std::string text;          // of the box, between "Before" and "after"
  };
  // A choice is taken only if every prefix it requires is known, so "wps x9" falls through. An
  // undeclared prefix counts as unknown and is not an error. With neither a usable choice nor a
  // fallback the box adds nothing. In the last case wp2 is a new prefix for the same address as
  // wps: what counts is the namespace it stands for, not its spelling, and a declaration on the
  // choice itself is in force.
  const std::vector<Case> cases = {
      {"a shape choice", choice("wps", "shape") + fallback, "shape\n\nshape 2\n"},
      {"an unknown namespace", choice("x9", "ink") + fallback, "vml\n\nvml 2\n"},
      {"one known, one unknown", choice("wps x9", "mixed") + fallback, "vml\n\nvml 2\n"},
      {"an undeclared prefix", choice("zz", "undeclared") + fallback, "vml\n\nvml 2\n"},
      {"the second choice", choice("x9", "ink") + choice("wps", "shape") + fallback, "shape\n\nshape 2\n"},
      {"no fallback", choice("x9", "ink"), ""},
      {"declared on the element itself",
       "<mc:Choice Requires=\"wp2\" xmlns:wp2=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\">" +
           box("own") + "</mc:Choice>" + fallback,
       "own\n\nown 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    import_fixtures::write_docx_xml(
        dir / "box.docx",
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
        "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
        "xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:x9=\"urn:example:ink\"><w:body>"
        "<w:p><w:r><w:t xml:space=\"preserve\">Before </w:t></w:r><w:r><mc:AlternateContent>" +
            c.alternatives + "</mc:AlternateContent></w:r><w:r><w:t>after</w:t></w:r></w:p>"
                             "<w:p><w:r><w:t>Next</w:t></w:r></w:p></w:body></w:document>");
    auto preview = import::preview_file(dir / "box.docx");
    ASSERT_TRUE(preview) << preview.error();
    // The box sits in the middle of a paragraph, so its text does too. For the first case the
    // whole is "Before shape", an empty line, "shape 2", "after" and "Next"; "after" starts a line
    // because the box's last paragraph ended one.
    EXPECT_EQ(preview->text, "Before " + c.text + "after\nNext\n");
  }
}

// A run with bytes that are not UTF-8 (found by fuzzing): each bad sequence
// becomes U+FFFD, and the speaker line still reads as one.
TEST_F(Preview, DocxRunsThatAreNotUtf8ComeOutValid) {
  // 0xE0 opens a three-byte sequence that its run never finishes, 0xFF is not allowed in UTF-8 at
  // all, and 0xC3 lacks its second byte. That makes three replacement characters: two neighbouring
  // bad bytes are not merged into one.
  import_fixtures::write_docx_xml(
      dir / "bad.docx",
      "<w:document xmlns:w=\"w\"><w:body>"
      "<w:p><w:r><w:t>Alice: hello</w:t></w:r></w:p>"
      "<w:p><w:r><w:t xml:space=\"preserve\">Bob:\xE0</w:t><w:tab/><w:t>hi \xFF\xC3</w:t></w:r></w:p>"
      "</w:body></w:document>");
  auto preview = import::preview_file(dir / "bad.docx");
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->text, "Alice: hello\nBob:\uFFFD\thi \uFFFD\uFFFD\n");
  // Segments are cut out of the text, so they are checked on their own: a cut in the wrong place
  // could split a character even when the whole text is valid.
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
  // Only the order of the pages is fixed here; the spacing and line breaks that extraction puts
  // between them are left open.
  EXPECT_LT(first, second);
}

TEST_F(Preview, Refusals) {
  write_bytes(dir / "latin1.txt", "caf\xE9");
  // An odd number of bytes after the mark cannot be UTF-16. The literal is split because "a" is a
  // hex digit and would otherwise be read as part of the escape.
  write_bytes(dir / "odd16.txt", "\xFF\xFE" "a");
  // The code unit 0xD800, a high surrogate without its partner. The length is given because the
  // zero byte would end a plain C string.
  write_bytes(dir / "lone.txt", std::string("\xFF\xFE\x00\xD8", 4));
  write_bytes(dir / "garbage.docx", "not a zip");
  // Well-formed up to the point where it stops: neither element is closed.
  import_fixtures::write_docx_xml(dir / "badxml.docx", "<w:document><w:body>");
  write_bytes(dir / "garbage.pdf", "%PDF-1.4 nothing");
  for (auto name : {"notes.rtf", "talk.srt", "README"}) write_bytes(dir / name, "x");
  fs::create_directory(dir / "folder.txt");
  // Opening a pipe for reading normally blocks until someone writes to it, so a preview that
  // simply opened this one would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  {
    // Creates an empty file; the block closes the stream before the file is resized.
    std::ofstream big(dir / "big.txt");
  }
  // One byte over the limit. Resizing sets the length without writing 64 MB of data.
  fs::resize_file(dir / "big.txt", import::kPreviewByteLimit + 1);

  // The errors are compared as prefixes. Those ending in a colon and a space are followed by
  // details from the parser, which are not fixed here. README has no extension, so its message
  // shows a lone dot.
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
  // The letters alone reach the limit and the markup around them takes the part past it.
  xml.append(import::kPreviewByteLimit, 'a');
  xml += "</w:t></w:r></w:p></w:body></w:document>";
  import_fixtures::write_docx_xml(dir / "huge.docx", xml);
  // The file on disk is below 1 MiB, so a check of its size would let it pass; the unpacked size
  // of the part is what must be refused.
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
  // Pins the edge from both sides: 255 still reads and 256 is refused. 100000 shows that extreme
  // depth ends in the same error and does not exhaust the stack.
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
  // A hundred thousand levels fit in less than 8 KiB, so file size gives no hint of depth and the
  // depth needs a limit of its own.
  EXPECT_LT(fs::file_size(dir / "deep-100000.docx"), 8u << 10);
}

TEST_F(Preview, FilesUnderProcSysAndDevAreRefusedThroughLinks) {
  // The link names carry extensions that previews accept, so the refusal is due to the target and
  // not to the file type. /proc is a folder but gets this message and not "Is a directory", so the
  // location is judged first. Reading /dev/zero would never reach an end.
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
  // again.txt points to env.txt, which points into /proc: looking at the first target alone would
  // find a harmless path in the test folder.
  EXPECT_EQ(import::preview_file(dir / "again.txt").error(),
            "could not read file: files under /proc, /sys and /dev cannot be imported");
  write_bytes(dir / "plain.txt", "hello");
  fs::create_symlink(dir / "plain.txt", dir / "link.txt");
  EXPECT_EQ(import::preview_file(dir / "link.txt").value().text, "hello");
}

// Control characters other than tab and line feed never reach the preview
// (nor the notes made from it); breaks of other systems become line feeds.
TEST(PreviewRecord, TextKeepsNoControlCharacterButTabAndLineFeed) {
  using namespace std::string_literals;
  // CR LF counts as one break, while a lone CR, a vertical tab, a form feed and U+0085 each become
  // a line feed. The s suffix keeps the text after the zero byte. Cleaning works on characters and
  // not on bytes: U+0080 is removed, but a stray 0x80 byte that belongs to no character stays.
  // U+2028 is not a control character and stays as well.
  const std::pair<std::string, std::string> cases[] = {
      {"page one\fpage two", "page one\npage two"},
      {"a\r\nb\rc\vd\u0085e\r", "a\nb\nc\nd\ne\n"},
      {"bell\a, nul\0, esc\x1B, del\x7F, c1\u0080\u009F end"s, "bell, nul, esc, del, c1 end"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"bad \xFF\x80\xC2 bytes stay", "bad \xFF\x80\xC2 bytes stay"},
      {"Zo\u00eb \u2028 \u6771\u4eac", "Zo\u00eb \u2028 \u6771\u4eac"},
  };
  for (const auto& [given, kept] : cases) EXPECT_EQ(import::preview_text(given, "txt", "t").text, kept) << given;

  // The turns are read from the cleaned text: four lines, not one.
  auto pages = import::preview_text("Alice: hi\fBob: hello\fAlice: how are you\fBob: fine", "pdf", "t");
  // The form feeds must become line feeds before the layout is detected; otherwise the whole text
  // would be a single line by Alice.
  EXPECT_EQ(pages.detected, "speaker-lines");
  EXPECT_EQ(pages.segments.size(), 4u);
}

TEST(PreviewRecord, PastedTextAndJson) {
  auto preview = import::preview_text(kSpeakerLines, "txt", "Standup");
  EXPECT_EQ(preview.format, "txt");
  EXPECT_EQ(preview.title, "Standup");
  Json json = preview.to_json();
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of the check, and it is not alphabetical.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "format", "detected", "title", "segments", "text"}));
  // Reading the JSON back must give an equal record, so a field added to one direction has to be
  // added to the other.
  EXPECT_EQ(import::ImportPreview::from_json(json).value(), preview);

  Json without_detected = json;
  // "detected" may be absent, as it is optional in the record.
  without_detected.erase("detected");
  EXPECT_TRUE(import::ImportPreview::from_json(without_detected));
  for (auto key : {"kind", "format", "title", "segments", "text"}) {
    // A new copy each time, so exactly one field is missing and the error must name that one.
    Json missing = json;
    missing.erase(key);
    auto read = import::ImportPreview::from_json(missing);
    ASSERT_FALSE(read) << key;
    EXPECT_EQ(read.error(), std::string("missing field `") + key + "`");
  }
}

}  // namespace
