// export_meeting_file through the dispatcher, with a save dialog that
// records what it was asked and answers what the test says.
#include "commands/export_commands.hpp"

#include <fstream>

#include "export_readback.hpp"
#include "library_fixture.hpp"

namespace commands::testing {
namespace {

namespace fs = std::filesystem;

// Exports saved meetings through the command and reads the files back. The command checks the
// format and the id, asks the dialog for a path, completes the extension, writes the document and
// answers with the final path. The fixture's dialog notes each request and returns the current
// answer, so a test steers the command by setting that member first. The last test covers the
// dialog that takes its path from an environment variable.
class ExportCommand : public LibraryCommands {
 protected:
  ExportCommand() {
    // The lambda holds this and reads answer at each call, so tests can change it between exports
    // without registering a new dialog.
    app.manage(std::make_shared<SaveDialog>(SaveDialog{[this](const SaveDialogRequest& r) {
      asked.push_back(r);
      return answer;
    }}));
  }
  Json export_args(const std::string& id, const std::string& format) { return {{"id", id}, {"format", format}}; }
  // Counts the direct entries of a folder, subfolders included, without going into them.
  std::size_t files_in(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
  }

  std::vector<SaveDialogRequest> asked;
  // Starts as a success holding no path, which means the user cancelled. A broken dialog is a
  // different case and is set as an error.
  Result<std::optional<std::string>> answer = std::optional<std::string>();
  // Separate from the application's data, so whatever appears here was written by an export.
  TestDir out;
};

// Formats must match exactly, with no change of case and no trimming: "PDF" and "docx " are both
// unknown.
TEST_F(ExportCommand, FormatAndIdAreCheckedBeforeAnyDialog) {
  std::string id = save_meeting("Checked")["id"];
  for (const char* format : {"PDF", "Pdf", "docx ", "txt", ""})
    EXPECT_EQ(error("export_meeting_file", export_args(id, format)), std::string("Unknown export format: ") + format);
  EXPECT_EQ(error("export_meeting_file", export_args("mtg-none", "pdf")), "Query returned no rows");
  // The id is used as given: an old id is unknown here.
  ok("rekey_meeting", {{"oldId", id}, {"newId", "mtg-renamed"}});
  EXPECT_EQ(error("export_meeting_file", export_args(id, "docx")), "Query returned no rows");
  EXPECT_TRUE(asked.empty());
  // Comes last because database commands fail from here on.
  poison_db();
  EXPECT_EQ(error("export_meeting_file", export_args("mtg-renamed", "pdf")), "db poisoned");
}

// The colon and the slash of the title each become a hyphen while the space stays, so "Q3:
// plan/review" is proposed as "Q3- plan-review.pdf". Cancelling answers null and is not an error.
TEST_F(ExportCommand, DialogIsAskedWithTheProposedName) {
  std::string id = save_meeting("Q3: plan/review")["id"];
  EXPECT_EQ(ok("export_meeting_file", export_args(id, "pdf")), nullptr);
  EXPECT_EQ(ok("export_meeting_file", export_args(id, "docx")), nullptr);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].title, "Export meeting as PDF");
  EXPECT_EQ(asked[0].proposed_name, "Q3- plan-review.pdf");
  EXPECT_EQ(asked[0].filter_name, "PDF");
  EXPECT_EQ(asked[0].extension, "pdf");
  EXPECT_EQ(asked[1].title, "Export meeting as DOCX");
  EXPECT_EQ(asked[1].proposed_name, "Q3- plan-review.docx");
  // Cancelled: nothing written anywhere.
  EXPECT_EQ(files_in(out.path()), 0u);
}

// The extension is compared without regard to case, so "Minutes.PDF" stays as it is. Another
// extension is kept and added to, not replaced: "minutes.txt" becomes "minutes.txt.pdf".
TEST_F(ExportCommand, ChosenNameGetsTheFormatsExtensionUnlessItHasIt) {
  std::string id = save_meeting("Names")["id"];
  struct Case {
    std::string chosen, format, written;
  } cases[] = {
      {"Minutes.PDF", "pdf", "Minutes.PDF"}, {"Minutes", "pdf", "Minutes.pdf"},
      {"minutes.txt", "pdf", "minutes.txt.pdf"}, {"notes.DocX", "docx", "notes.DocX"},
      {"notes.pdf", "docx", "notes.pdf.docx"},
  };
  for (const auto& c : cases) {
    answer = std::optional<std::string>((out.path() / c.chosen).string());
    EXPECT_EQ(ok("export_meeting_file", export_args(id, c.format)), (out.path() / c.written).string()) << c.chosen;
    EXPECT_TRUE(fs::is_regular_file(out.path() / c.written)) << c.written;
  }
  // One file per case, so nothing was overwritten or left beside the results. "Minutes.PDF" and
  // "Minutes.pdf" count as two only where file names are case-sensitive.
  EXPECT_EQ(files_in(out.path()), std::size(cases));
}

// A missing parent folder is reported, not created, so the output folder stays empty.
TEST_F(ExportCommand, DialogAndFileSystemErrorsAreAnswered) {
  std::string id = save_meeting("Errors")["id"];
  answer = core::fail("the dialog broke");
  EXPECT_EQ(error("export_meeting_file", export_args(id, "pdf")), "the dialog broke");
  answer = std::optional<std::string>((out.path() / "missing" / "x.pdf").string());
  EXPECT_NE(error("export_meeting_file", export_args(id, "pdf")).find("No such file or directory"),
            std::string::npos);
  EXPECT_EQ(files_in(out.path()), 0u);
}

TEST_F(ExportCommand, WrittenDocumentsHoldTheMeeting) {
  // The start of 125,000 ms is 125 s, which the documents show as 2:05.
  Json segments = Json::array({{{"t0_ms", 125'000}, {"t1_ms", 126'000}, {"text", "ship it"}, {"speaker", "Ana"}}});
  std::string id = save_meeting("Release", segments)["id"];
  // Has no extension, so the same answer serves both exports and gives release.pdf and
  // release.docx.
  answer = std::optional<std::string>((out.path() / "release").string());
  std::string pdf = ok("export_meeting_file", export_args(id, "pdf"));
  EXPECT_NE(export_readback::pdf_text(pdf).find("[2:05] Ana: ship it"), std::string::npos);
  std::string docx = ok("export_meeting_file", export_args(id, "docx"));
  EXPECT_EQ(export_readback::docx(docx)["paragraphs"][3]["text"], "[2:05] Ana: ship it");
}

// The variable is read at each show, not when the dialog is made, so the changes below take effect
// on the same object. Unset is an error, empty means cancelled, an existing folder gets the
// proposed name added, and any other path is used as given.
TEST(ExportDialogs, EnvironmentDialog) {
  TestDir dir;
  SaveDialog dialog = save_dialog_from_environment("SONVEL_TEST_SAVE_AS");
  SaveDialogRequest request{"Export meeting as PDF", "Name.pdf", "PDF", "pdf"};
  ::unsetenv("SONVEL_TEST_SAVE_AS");
  EXPECT_EQ(dialog.show(request).error(), "SONVEL_TEST_SAVE_AS is not set: it names the file to save to");
  struct Case {
    std::string value;
    std::optional<std::string> chosen;
  } cases[] = {
      {"", std::nullopt},
      {dir.path().string(), (dir.path() / "Name.pdf").string()},
      {(dir.path() / "other.pdf").string(), (dir.path() / "other.pdf").string()},
  };
  for (const auto& c : cases) {
    ::setenv("SONVEL_TEST_SAVE_AS", c.value.c_str(), 1);
    EXPECT_EQ(dialog.show(request).value(), c.chosen) << c.value;
  }
  ::unsetenv("SONVEL_TEST_SAVE_AS");
  EXPECT_EQ(no_save_dialog("no dialogs here").show(request).error(), "no dialogs here");
}

}  // namespace
}  // namespace commands::testing
