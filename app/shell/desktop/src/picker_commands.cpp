// The three picker commands: titles and filters of the dialogs, the hand-off
// to the main thread, and storing a chosen save folder.
#include "desktop/picker_commands.hpp"

#include "commands/app_state.hpp"
#include "storage/meetings.hpp"
#include "core/text.hpp"
#include "storage/settings.hpp"

namespace desktop {
namespace {

using commands::AppContext;
using commands::AppState;
using Picked = Result<std::optional<std::string>>;

Picked on_main(AppContext& app, const std::function<Picked()>& pick) {
  std::optional<Picked> result;
  TRY_VOID(app.run_on_main([&] { result = pick(); }));
  if (!result) return core::fail("the dialog gave no answer");
  auto picked = TRY(std::move(*result));
  if (!picked) return std::optional<std::string>();
  // Paths are bytes; the pages get text.
  return std::optional<std::string>(core::text::lossy_utf8(*picked));
}

}  // namespace

void register_picker_commands(commands::CommandTable& table, Dialogs dialogs) {
  using commands::app;
  using commands::state;
  auto d = std::make_shared<Dialogs>(std::move(dialogs));

  table.add(
      "pick_import_file",
      [d](AppContext& a) {
        static const std::vector<FileFilter> kFilters = {
            {"Transcripts & notes", {"docx", "pdf", "txt", "md", "vtt"}},
            {"Audio & video", {"mp3", "m4a", "mp4", "wav", "flac", "ogg", "aac", "mkv", "webm"}},
        };
        return on_main(a, [&] { return d->pick_file("Import a transcript, notes file or recording", kFilters); });
      },
      app());

  table.add(
      "pick_import_folder",
      [d](AppContext& a) { return on_main(a, [&] { return d->pick_folder("Import a folder of recordings and notes"); }); },
      app());

  // `path`: a folder typed where there is no dialog (the browser host's
  // text field); it passes the same checks as a chosen one.
  table.add(
      "pick_save_folder",
      [d](AppContext& a, AppState& s, std::optional<std::string> typed) -> Picked {
        auto picked = typed ? Picked(std::optional<std::string>(*typed))
                            : on_main(a, [&] { return d->pick_folder("Choose where Sonvel saves meetings"); });
        if (!picked || !*picked) return picked;
        // A dialog only ever gives a full path; a typed one must be one too.
        if (!std::filesystem::path(**picked).is_absolute())
          return core::fail("this folder cannot hold meetings: " + **picked + " is not a full path");
        TRY_VOID(store::check_save_root(**picked, s.data_dir));
        auto db = TRY(s.lock_db());
        TRY_VOID(store::set_setting(*db, "save_folder", **picked));
        return picked;
      },
      app(), state<AppState>(), commands::arg<std::optional<std::string>>("path"));
}

Dialogs no_dialogs(std::string reason) {
  Dialogs d;
  d.pick_folder = [reason](const std::string&) -> Result<std::optional<std::string>> { return core::fail(reason); };
  d.pick_file = [reason](const std::string&, const std::vector<FileFilter>&) -> Result<std::optional<std::string>> {
    return core::fail(reason);
  };
  return d;
}

}  // namespace desktop
