// The three picker commands: titles and filters of the dialogs, the hand-off
// to the main thread, and storing a chosen save folder.
#include "desktop/picker_commands.hpp"

#include "commands/app_state.hpp"
#include "storage/meetings.hpp"
#include "storage/settings.hpp"

namespace desktop {
namespace {

using commands::AppContext;
using commands::AppState;
using Picked = Result<std::optional<std::string>>;

// Paths are bytes; the pages get text, so invalid UTF-8 becomes U+FFFD.
std::string as_text(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len > 0 && i + len <= bytes.size() && !(len == 2 && c < 0xC2);
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(bytes, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

Picked on_main(AppContext& app, const std::function<Picked()>& pick) {
  std::optional<Picked> result;
  TRY_VOID(app.run_on_main([&] { result = pick(); }));
  if (!result) return core::fail("the dialog gave no answer");
  auto picked = TRY(std::move(*result));
  if (!picked) return std::optional<std::string>();
  return std::optional<std::string>(as_text(*picked));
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

  table.add(
      "pick_save_folder",
      [d](AppContext& a, AppState& s) -> Picked {
        auto picked = TRY(on_main(a, [&] { return d->pick_folder("Choose where Sonvel saves meetings"); }));
        if (!picked) return picked;
        TRY_VOID(store::check_save_root(*picked, s.data_dir));
        auto db = s.db.lock();
        if (!db) return core::fail("db poisoned");
        TRY_VOID(store::set_setting(**db, "save_folder", *picked));
        return picked;
      },
      app(), state<AppState>());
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
