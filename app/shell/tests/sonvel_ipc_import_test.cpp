// Documents made by other programs, previewed and saved through sonvel-ipc
// (and so through the sonvel-parse helper): each file is small, made here,
// and holds what another writer puts in its files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "import_fixtures.hpp"
#include "run_process.hpp"
#include "test_dir.hpp"

namespace fs = std::filesystem;

namespace {

class SonvelIpcImport : public ::testing::Test {
 protected:
  Json answer(const std::string& name, const Json& args) {
    std::string tool = std::string(std::getenv("SONVEL_TEST_BUILD_DIR")) + "/app/shell/sonvel-ipc";
    auto result = run_process({tool, name, args.dump()}, {"SONVEL_DATA_DIR=" + (dir / "data").string()});
    EXPECT_EQ(result.status, 0) << name << ": " << result.err;
    auto parsed = core::json::parse(result.out);
    EXPECT_TRUE(parsed) << result.out;
    return parsed ? *parsed : Json();
  }
  Json preview(const fs::path& file) { return answer("import_preview", Json{{"path", file.string()}}); }

  TestDir dir;
};

const std::string kWordNamespaces =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\"";

// A space of its own run between two words, a tab with a tab stop defined
// before it, and breaks.
TEST_F(SonvelIpcImport, DocxKeepsWordBreaksTabsAndLineBreaks) {
  import_fixtures::write_docx_xml(
      dir / "menu.docx",
      "<w:document " + kWordNamespaces + "><w:body>\n"
      "  <w:p><w:r><w:t>Salmon</w:t></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r>"
      "<w:r><w:t>Sold out</w:t></w:r></w:p>\n"
      "  <w:p><w:pPr><w:tabs><w:tab w:val=\"right\" w:pos=\"9000\"/></w:tabs></w:pPr>"
      "<w:r><w:t>Soup</w:t><w:tab/><w:t>4.50</w:t><w:br/><w:t>daily</w:t><w:cr/><w:t>hot</w:t></w:r></w:p>\n"
      "</w:body></w:document>");
  EXPECT_EQ(preview(dir / "menu.docx")["text"], "Salmon Sold out\nSoup\t4.50\ndaily\nhot\n");
}

// Word writes a text box twice: as a shape (mc:Choice) and as VML for older
// readers (mc:Fallback).
TEST_F(SonvelIpcImport, DocxTextBoxIsReadOnceWithItsParagraphsOnTheirLines) {
  const std::string box =
      "<w:txbxContent><w:p><w:r><w:t>Datum plane</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Scale 1:100</w:t></w:r></w:p></w:txbxContent>";
  import_fixtures::write_docx_xml(
      dir / "drawing.docx",
      "<w:document " + kWordNamespaces + "><w:body>"
      "<w:p><w:r><w:t xml:space=\"preserve\">See </w:t></w:r><w:r><mc:AlternateContent>"
      "<mc:Choice Requires=\"wps\"><w:drawing><wps:wsp><wps:txbx>" + box + "</wps:txbx></wps:wsp></w:drawing></mc:Choice>"
      "<mc:Fallback><w:pict><v:shape><v:textbox>" + box + "</v:textbox></v:shape></w:pict></mc:Fallback>"
      "</mc:AlternateContent></w:r><w:r><w:t>for levels.</w:t></w:r></w:p>"
      "</w:body></w:document>");
  EXPECT_EQ(preview(dir / "drawing.docx")["text"], "See Datum plane\nScale 1:100\nfor levels.\n");
}

// Local headers with extra data the central directory lacks: padding that is
// not a whole field, and Zip64 sizes with the version they need. unzip and
// Python's zipfile read both.
TEST_F(SonvelIpcImport, DocxWithExtraFieldsInLocalHeadersOnlyOpens) {
  const std::string xml = "<w:document " + kWordNamespaces + "><w:body><w:p><w:r><w:t>Padded</w:t></w:r></w:p>"
                          "</w:body></w:document>";
  // Zip64 extended information: id 1, 16 bytes, both sizes as 64-bit numbers.
  std::string zip64 = std::string("\x01\x00\x10\x00", 4);
  for (int copy = 0; copy < 2; ++copy)
    for (int byte = 0; byte < 8; ++byte) zip64 += static_cast<char>((xml.size() >> (8 * byte)) & 0xFF);
  const std::pair<std::string, std::uint16_t> variants[] = {{"\x01\x02\x03", 20}, {zip64, 45}};
  for (const auto& [extra, version] : variants) {
    import_fixtures::write_docx_local_extra(dir / "padded.docx", xml, extra, version);
    auto previewed = preview(dir / "padded.docx");
    EXPECT_EQ(previewed["text"], "Padded\n") << previewed.dump();
  }
}

TEST_F(SonvelIpcImport, WebVttVoicesWithClassesAndCharacterReferences) {
  std::ofstream(dir / "talk.vtt") << "WEBVTT\n\n"
                                     "00:00:01.000 --> 00:00:03.000\n"
                                     "<v.loud Mary>That's awesome!\n\n"
                                     "00:00:04.000 --> 00:00:06.000\n"
                                     "<v.first.loud Esme>Some text &amp; other stuff &lt;3&gt;&#x21;</v>\n\n"
                                     "00:00:07.000 --> 00:00:08.000\n"
                                     "<i>Fish&nbsp;&#38;&#160;chips</i>\n";
  auto previewed = preview(dir / "talk.vtt");
  EXPECT_EQ(previewed["detected"], "vtt");
  EXPECT_EQ(previewed["segments"],
            Json::parse(R"([{"t0_ms":1000,"t1_ms":1000,"text":"That's awesome!","speaker":"Mary"},
                            {"t0_ms":4000,"t1_ms":4000,"text":"Some text & other stuff <3>!","speaker":"Esme"},
                            {"t0_ms":7000,"t1_ms":7000,"text":"<i>Fish\u00a0&\u00a0chips</i>","speaker":"Speaker"}])"));
}

// The form feeds between PDF pages (and any other control character) stay
// out of the preview, the saved notes and notes.md.
TEST_F(SonvelIpcImport, PdfPageBreaksBecomeLineFeedsInNotesAndMarkdown) {
  import_fixtures::write_pdf(dir / "Minutes.pdf", {"Budget agreed", "Hiring paused"});
  auto previewed = preview(dir / "Minutes.pdf");
  const std::string text = previewed["text"];
  EXPECT_NE(text.find("Hiring paused"), std::string::npos) << text;
  EXPECT_EQ(text.find('\f'), std::string::npos) << previewed.dump();

  auto saved = answer("save_imported_meeting",
                      Json{{"title", "Minutes"}, {"preview", previewed}, {"originalFilename", "Minutes.pdf"}});
  EXPECT_EQ(saved["notes"], text);
  ASSERT_TRUE(saved["dir_path"].is_string()) << saved.dump();
  std::ifstream notes_file(fs::path(saved["dir_path"].get<std::string>()) / "notes.md", std::ios::binary);
  std::stringstream notes;
  notes << notes_file.rdbuf();
  EXPECT_NE(notes.str().find("Hiring paused"), std::string::npos) << notes.str();
  EXPECT_EQ(notes.str().find('\f'), std::string::npos) << Json(notes.str()).dump();
}

}  // namespace
