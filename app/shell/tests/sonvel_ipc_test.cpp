// sonvel-ipc as a separate process on a temporary data folder.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "export_readback.hpp"
#include "run_process.hpp"
#include "test_dir.hpp"

namespace {

// Drives the built tool as a child process, one process per command, so anything one call leaves
// for the next has to pass through the data folder. Each run gets the fixture's own TestDir as
// SONVEL_DATA_DIR. `ipc` returns the raw status and both streams for tests of failures, and
// `answer` builds on it for commands that should succeed. Tests that need another argument list or
// a further variable call run_process themselves with the same folder.
class SonvelIpc : public ::testing::Test {
 protected:
  ProcessResult ipc(const std::string& name, const std::string& args = "{}", const std::string& input = "") {
    // SONVEL_TEST_BUILD_DIR has to be set before these tests start, because the path is built
    // straight from what getenv returns.
    std::string tool = std::string(std::getenv("SONVEL_TEST_BUILD_DIR")) + "/app/shell/sonvel-ipc";
    return run_process({tool, name, args}, {"SONVEL_DATA_DIR=" + dir.path().string()}, input);
  }
  Json answer(const std::string& name, const std::string& args = "{}") {
    auto result = ipc(name, args);
    // A function that returns a value can't use the ASSERT macros, so failures are only recorded
    // here and the caller runs on with a null Json. A null result is a real answer only if no
    // failure was recorded with it.
    EXPECT_EQ(result.status, 0) << result.err;
    auto parsed = core::json::parse(result.out);
    EXPECT_TRUE(parsed) << result.out;
    return parsed ? *parsed : Json();
  }

  TestDir dir;
};

TEST_F(SonvelIpc, SettingsPersistAcrossRuns) {
  EXPECT_EQ(answer("get_notification_prefs"), nullptr);
  // The text is broken JSON on purpose. It comes back unchanged from another process, so the
  // command keeps it as a plain string and doesn't parse it.
  EXPECT_EQ(answer("set_task_stages", R"({"json":"not json ["})"), nullptr);
  EXPECT_EQ(answer("get_task_stages"), "not json [");
  EXPECT_EQ(answer("set_close_to_tray", R"({"enabled":false})"), nullptr);
  EXPECT_EQ(answer("get_close_to_tray"), false);
  EXPECT_EQ(answer("get_save_folder"), (dir.path() / "Sonvel Meetings").string());
  EXPECT_EQ(answer("scan_watch_inbox"), 0);
}

TEST_F(SonvelIpc, ErrorsGoToStderrWithStatusOne) {
  auto unknown = ipc("no_such_command");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Command no_such_command not found\n");
  EXPECT_EQ(unknown.out, "");
  // The value is valid JSON but negative, so the refusal comes from turning the arguments into an
  // unsigned number. The whole of stderr is compared, including the single line end.
  auto bad = ipc("crash_reports_since", R"({"after":-1})");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "invalid args `after` for command `crash_reports_since`: invalid value: integer `-1`, expected u64\n");
}

TEST_F(SonvelIpc, SecretSetTakesTheSecretOnStandardInputOnly) {
  // Service and account are the same kind of arguments the command takes, so the extra `value` key
  // is what gets this call refused.
  auto on_argv = ipc("secret_set", R"({"service":"app.sonvel.desktop","account":"cloud-api-key","value":"sk-1"})");
  EXPECT_EQ(on_argv.status, 1);
  EXPECT_EQ(on_argv.err, "secret_set reads the secret from standard input, not from the arguments\n");

  // From stdin the call reaches the command, which judges service and
  // account before any keyring is asked.
  auto foreign = ipc("secret_set", R"({"service":"other.app","account":"cloud-api-key"})", "sk-1\n");
  // The error names the service rule and not the missing input, which shows that the secret on
  // stdin was accepted. It also lets the test pass on a machine without a keyring.
  EXPECT_EQ(foreign.status, 1);
  EXPECT_EQ(foreign.err, "keychain write failed: only this application's own keychain items can be used\n");
}

TEST_F(SonvelIpc, HelpListsCommandsWithTheirArgumentKeys) {
  std::string tool = std::string(std::getenv("SONVEL_TEST_BUILD_DIR")) + "/app/shell/sonvel-ipc";
  struct Case {
    std::vector<std::string> args;
    int status;
    bool on_stdout;
    std::string expected;
  };
  // Help that was asked for goes to stdout with status 0. A call without arguments prints the list
  // on stderr with status 2, and an unknown name gives status 1. The line ends inside the expected
  // texts pin group headings and the order of neighbouring commands.
  const Case cases[] = {
      {{"--help"}, 0, true, "\napp:\n  app_icon_status {}\n  set_app_icon {\"id\": string}\n"},
      {{}, 2, false, "  set_close_to_tray {\"enabled\": bool}\n"},
      {{"set_close_to_tray", "--help"}, 0, true, "sonvel-ipc set_close_to_tray '{\"enabled\": bool}'\ngroup: app\n"},
      {{"no_such_command", "--help"}, 1, false, "no command no_such_command; sonvel-ipc --help lists them\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto result = run_process(argv, {"SONVEL_DATA_DIR=" + dir.path().string()});
    EXPECT_EQ(result.status, c.status) << c.expected;
    EXPECT_NE((c.on_stdout ? result.out : result.err).find(c.expected), std::string::npos)
        << (c.on_stdout ? result.out : result.err);
  }
}

}  // namespace

namespace {

// The steps build on each other: the id from the save is used for the import check, the rename and
// the delete, so they can't be reordered on their own.
TEST_F(SonvelIpc, MeetingLifecycle) {
  Json saved = answer("save_meeting", R"({"input":{"title":"Planning","project_id":null,
      "segments":[{"t0_ms":0,"t1_ms":900,"text":"ship the roadmap","speaker":"Me"}],
      "notes":"","summary":"","images":[]}})");
  std::string id = saved["id"];
  // rfind with position 0 can only match at the very start, which makes this a prefix test.
  EXPECT_EQ(id.rfind("mtg-", 0), 0u);
  EXPECT_EQ(saved["title"], "Planning");
  EXPECT_TRUE(std::filesystem::exists(saved["dir_path"].get<std::string>()));

  // Starting from the saved answer gives the import every field a meeting has. Only id, title and
  // creation time are changed.
  Json imported = saved;
  imported["id"] = "web-7";
  imported["title"] = "Imported";
  // 1000 lies far below any present clock value, so the import is surely the older one and the
  // list order below is fixed.
  imported["created_at"] = 1000;
  EXPECT_EQ(answer("import_meeting", Json{{"meeting", imported}}.dump()), nullptr);

  Json list = answer("list_meetings");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], id);  // newest first
  EXPECT_EQ(list[1]["id"], "web-7");

  // The blanks around the word must not count, or the title "Imported" would not match.
  Json found = answer("search_meetings", R"({"query":"  Imported "})");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], "web-7");
  Json hits = answer("search_transcripts", R"({"query":"roadmap"})");
  // The import is a copy of the saved meeting, so a word spoken once is found twice.
  EXPECT_EQ(hits.size(), 2u);

  Json updated = answer("update_meeting",
                        Json{{"id", id}, {"title", "Planning v2"}, {"notes", "n"}, {"summary", "s"}}.dump());
  EXPECT_EQ(updated["title"], "Planning v2");
  EXPECT_EQ(updated["summary"], "s");

  Json rekeyed = answer("rekey_meeting", Json{{"oldId", id}, {"newId", "web-8"}}.dump());
  EXPECT_EQ(rekeyed["id"], "web-8");
  // After the rename the old id still leads to the meeting, but the answer carries the new id.
  // Callers may therefore get back another id than the one they asked for.
  EXPECT_EQ(answer("get_meeting", Json{{"id", id}}.dump())["id"], "web-8");
  EXPECT_EQ(answer("list_meeting_id_aliases"), Json::array({id}));

  // Deleting through the old id removes the renamed meeting itself, which the failed lookup of
  // "web-8" then proves. Only the import is left.
  EXPECT_EQ(answer("delete_meeting", Json{{"id", id}}.dump()), nullptr);
  auto gone = ipc("get_meeting", Json{{"id", "web-8"}}.dump());
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(gone.err, "Query returned no rows\n");
  EXPECT_EQ(answer("list_meetings").size(), 1u);
}

}  // namespace

namespace {

TEST_F(SonvelIpc, ExportsBothFormatsWhereTheVariableSays) {
  std::string id = answer("save_meeting", R"({"input":{"title":"Export: Q3","project_id":null,
      "segments":[{"t0_ms":61000,"t1_ms":62000,"text":"numbers are up","speaker":"Ana"}],
      "notes":"","summary":"Good quarter","images":[]}})")["id"];
  // Exports go to a folder of their own, so the files in it can be counted without the tool's data
  // getting in the way.
  TestDir out;
  std::string tool = std::string(std::getenv("SONVEL_TEST_BUILD_DIR")) + "/app/shell/sonvel-ipc";
  auto exported = [&](const std::string& format, const std::string& save_as) {
    return run_process({tool, "export_meeting_file", Json{{"id", id}, {"format", format}}.dump()},
                       {"SONVEL_DATA_DIR=" + dir.path().string(), "SONVEL_IPC_SAVE_AS=" + save_as});
  };

  // A folder takes the proposed name.
  auto pdf = exported("pdf", out.path().string());
  ASSERT_EQ(pdf.status, 0) << pdf.err;
  // The colon of the title becomes a dash in the file name, while the title printed inside the
  // document keeps it.
  std::filesystem::path pdf_path = out.path() / "Export- Q3.pdf";
  EXPECT_EQ(core::json::parse(pdf.out).value(), pdf_path.string());
  std::string text = export_readback::pdf_text(pdf_path);
  // The segment starts at 61000 ms, which is 61 seconds and is printed as 1:01.
  for (const char* expected : {"Export: Q3", "Summary", "Good quarter", "[1:01] Ana: numbers are up"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;

  // A file name gets the extension added.
  auto docx = exported("docx", (out.path() / "minutes").string());
  ASSERT_EQ(docx.status, 0) << docx.err;
  Json read = export_readback::docx(out.path() / "minutes.docx");
  EXPECT_EQ(read["paragraphs"][0]["text"], "Export: Q3");
  EXPECT_EQ(read["paragraphs"][3]["text"], "Good quarter");

  // Empty cancels: null, nothing new written.
  auto cancelled = exported("pdf", "");
  EXPECT_EQ(cancelled.status, 0);
  EXPECT_EQ(cancelled.out, "null\n");
  // The two entries are the PDF and the DOCX from the steps above, so this count depends on both
  // exports having run first.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), std::filesystem::directory_iterator()), 2);

  // A variable that is missing is an error, unlike one that is set but empty, which means cancel.
  auto unset = run_process({tool, "export_meeting_file", Json{{"id", id}, {"format", "pdf"}}.dump()},
                           {"SONVEL_DATA_DIR=" + dir.path().string()});
  EXPECT_EQ(unset.status, 1);
  EXPECT_EQ(unset.err, "SONVEL_IPC_SAVE_AS is not set: it names the file to save to\n");
}

// The title is the document's title in any script, and other readers find
// nothing to warn about in the fonts' maps of the text in other scripts.
TEST_F(SonvelIpc, ExportedPdfKeepsATitleInAnyScriptAndReadsWithoutWarnings) {
  // Parentheses and the backslash have a meaning of their own in PDF strings, and the last
  // character lies beyond U+FFFF, so it takes two units in UTF-16.
  const std::string title = "Встреча Ελλάδα 東京 (draft) \\ \U0001D11E";
  Json input = Json::parse(R"({"project_id":null,"notes":"","images":[],"summary":"Итоги: всё готово",
      "segments":[{"t0_ms":0,"t1_ms":1000,"text":"Καλημέρα, 東京","speaker":"Ana"}]})");
  input["title"] = title;
  std::string id = answer("save_meeting", Json{{"input", input}}.dump())["id"];
  TestDir out;
  const std::string pdf = (out.path() / "meeting.pdf").string();
  std::string tool = std::string(std::getenv("SONVEL_TEST_BUILD_DIR")) + "/app/shell/sonvel-ipc";
  auto exported = run_process({tool, "export_meeting_file", Json{{"id", id}, {"format", "pdf"}}.dump()},
                              {"SONVEL_DATA_DIR=" + dir.path().string(), "SONVEL_IPC_SAVE_AS=" + pdf});
  ASSERT_EQ(exported.status, 0) << exported.err;

  EXPECT_EQ(export_readback::pdf_info(pdf, "Title"), title);
  // Both readers have to be installed. The final "-" makes pdftotext write to stdout, where the
  // text is searched below.
  for (const std::vector<std::string>& reader : {std::vector<std::string>{"pdffonts", pdf},
                                                 std::vector<std::string>{"pdftotext", "-enc", "UTF-8", pdf, "-"}}) {
    auto read = run_process(reader, {});
    EXPECT_EQ(read.status, 0) << reader[0];
    // A reader can warn and still end with status 0, so its stderr is checked separately.
    EXPECT_EQ(read.err, "") << reader[0];
    if (reader[0] == "pdftotext") {
      for (const char* expected : {"Итоги: всё готово", "Καλημέρα, 東京"})
        EXPECT_NE(read.out.find(expected), std::string::npos) << expected << " in\n" << read.out;
    }
  }
}

}  // namespace
