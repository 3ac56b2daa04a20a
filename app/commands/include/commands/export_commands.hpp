// `export_meeting_file`: a meeting as a PDF or DOCX document, to a file the
// user picks in a save dialog. The dialog comes from the managed SaveDialog
// that each host puts in place (the window's native dialog, the browser
// host's refusal, sonvel-ipc's environment variable); it runs on the main
// thread, and the database lock is released before it opens.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "commands/app_context.hpp"
#include "commands/app_state.hpp"
#include "commands/registry.hpp"

namespace commands {

struct SaveDialogRequest {
  std::string title;          // "Export meeting as PDF"
  std::string proposed_name;  // a file name, no folder
  std::string filter_name;    // "PDF"
  std::string extension;      // "pdf"
};

// A managed state. The answer is the chosen path, none when the user cancels.
struct SaveDialog {
  std::function<Result<std::optional<std::string>>(const SaveDialogRequest&)> show;
};

// What "file dialogs are not available ..." hosts put in place: every call
// fails with `reason`.
SaveDialog no_save_dialog(std::string reason);

// sonvel-ipc's dialog, read from the environment variable `variable`: empty
// cancels; an existing folder means the proposed name inside it; any other
// value is the path; unset is an error.
SaveDialog save_dialog_from_environment(std::string variable);

// The written file's path, or none when the dialog was cancelled. The id is
// used as given; `format` must be exactly "pdf" or "docx".
[[nodiscard]] Result<std::optional<std::string>> export_meeting_file(AppContext& app, const std::string& id,
                                                                     const std::string& format, AppState& state);

void register_export_commands(CommandTable& table);

}  // namespace commands
