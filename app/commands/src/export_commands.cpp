// The export command: check the format, load the meeting under the lock,
// ask for the destination on the main thread, write with the format's writer.
#include "commands/export_commands.hpp"

#include <cstdlib>
#include <filesystem>

#include "core/text.hpp"
#include "storage/export.hpp"
#include "storage/meetings.hpp"

namespace commands {
namespace {

namespace fs = std::filesystem;

// Changes only the bytes a to z, whatever the locale, so multi-byte UTF-8 text passes unharmed:
// "pdf" gives "PDF".
std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The chosen path keeps an extension equal to the format (ASCII case
// ignored); any other name gets "." and the format added.
fs::path with_extension(const fs::path& chosen, const std::string& format) {
  std::string extension = chosen.extension().string();
  // extension() includes the dot, hence substr(1); the empty test comes first because substr(1) on
  // an empty string throws. "Notes.PDF" is kept for "pdf".
  if (!extension.empty() && core::text::ascii_fold_equal(extension.substr(1), format)) return chosen;
  fs::path out = chosen;
  // Appends to the name instead of replacing the extension: "notes.v2" becomes "notes.v2.pdf".
  out += "." + format;
  return out;
}

}  // namespace

// Builds a dialog that answers each request with the same failure.
SaveDialog no_save_dialog(std::string reason) {
  return {[reason = std::move(reason)](const SaveDialogRequest&) -> Result<std::optional<std::string>> {
    return core::fail(reason);
  }};
}

// The variable is read at each request, not when the dialog is built. Unset is an error, empty
// counts as the user cancelling, a folder receives the proposed name, and anything else is taken
// as the file path.
SaveDialog save_dialog_from_environment(std::string variable) {
  return {[variable = std::move(variable)](const SaveDialogRequest& request) -> Result<std::optional<std::string>> {
    const char* value = std::getenv(variable.c_str());
    if (!value) return core::fail(variable + " is not set: it names the file to save to");
    std::string path = value;
    if (path.empty()) return std::optional<std::string>();
    std::error_code ec;
    if (fs::is_directory(path, ec)) return std::optional<std::string>((fs::path(path) / request.proposed_name).string());
    return std::optional<std::string>(path);
  }};
}

Result<std::optional<std::string>> export_meeting_file(AppContext& app, const std::string& id,
                                                       const std::string& format, AppState& state) {
  // Tested before the lock is taken; the choice of writer below relies on it, since it treats
  // whatever is not "pdf" as "docx".
  if (format != "pdf" && format != "docx") return core::fail("Unknown export format: " + format);
  store::FullMeeting meeting;
  {
    // The inner block releases the database before the dialog opens, so other commands are not
    // held up while the user decides.
    auto db = TRY(state.lock_db());
    meeting = TRY(store::get_meeting(*db, id));
  }
  SaveDialogRequest request{"Export meeting as " + upper_ascii(format), store::export_file_name(meeting.title, format),
                            upper_ascii(format), format};
  const SaveDialog* dialog = app.state<SaveDialog>();
  if (!dialog || !dialog->show) return core::fail("file dialogs are not available here");
  // The outer optional tells whether the work ran at all, the Result whether the dialog failed,
  // and the inner optional whether a path was chosen.
  std::optional<Result<std::optional<std::string>>> answer;
  // The work writes to locals by reference, so it must be over when run_on_main returns.
  TRY_VOID(app.run_on_main([&] { answer = dialog->show(request); }));
  if (!answer) return core::fail("the save dialog gave no answer");
  auto chosen = TRY(std::move(*answer));
  // Cancelling is a success without a path, and no file is written.
  if (!chosen) return std::optional<std::string>();

  fs::path path = with_extension(*chosen, format);
  TRY_VOID(format == "pdf" ? store::export_pdf(meeting, path) : store::export_docx(meeting, path));
  // Returns the path actually written, with any added extension, so it can differ from the one
  // chosen.
  return std::optional<std::string>(core::text::lossy_utf8(path.string()));
}

void register_export_commands(CommandTable& t) {
  t.add("export_meeting_file", export_meeting_file, app(), arg<std::string>("id"), arg<std::string>("format"),
        state<AppState>());
}

}  // namespace commands
