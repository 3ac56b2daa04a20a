// What the pages ask of the desktop besides commands: file dialogs
// (GtkFileChooserNative), notifications (libnotify), the opener (GIO), and
// the "host:" operations that reach them and the windows.
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <pthread.h>
#include <signal.h>

#include <filesystem>
#include <map>

#include "core/log.hpp"
#include "core/text.hpp"
#include "desktop/app.hpp"
#include "glib_handles.hpp"
#include "host/opener.hpp"
#include "host/page_storage.hpp"

namespace desktop {
namespace {

// Turns each FileFilter into one named GtkFileFilter. Extensions come without the dot: "mp4" gives
// the patterns "*.mp4" and "*.MP4", while a mixed-case name such as "clip.Mp4" matches neither. An
// empty list adds nothing, which leaves the dialog unfiltered.
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (auto& f : filters) {
    auto* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (auto& ext : f.extensions) {
      // GTK 3 patterns are case-sensitive; "MP4" files count as well.
      const std::string lower = "*." + core::text::ascii_lower(ext), upper = "*." + core::text::ascii_upper(ext);
      gtk_file_filter_add_pattern(filter, lower.c_str());
      // An extension without ASCII letters, such as "7", reads the same in both cases and needs
      // one pattern only.
      if (upper != lower) gtk_file_filter_add_pattern(filter, upper.c_str());
    }
    // The new filter starts with a floating reference, which the chooser takes over, so there is
    // nothing to free here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Finds the window a file dialog belongs to by asking GTK which toplevel is active now. When none
// is active the result is null, and the dialog opens without a parent.
GtkWindow* parent_window() {
  GtkWindow* parent = nullptr;
  // GTK gives the caller the list but no references to the windows in it, so the returned pointer
  // is borrowed and meant for immediate use.
  glib::List all{gtk_window_list_toplevels()};
  for (GList* l = all.get(); l; l = l->next)
    if (gtk_window_is_active(GTK_WINDOW(l->data))) parent = GTK_WINDOW(l->data);
  return parent;
}

using Chooser = glib::Object<GtkFileChooserNative>;

// Shows the dialog and waits for the user. The wait runs a nested main loop, so other handlers on
// this thread can run before it returns. Cancelling or closing the dialog gives an empty vector,
// which the callers read as "nothing chosen" and not as an error.
std::vector<std::string> run_chooser(const Chooser& dialog) {
  std::vector<std::string> out;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) == GTK_RESPONSE_ACCEPT) {
    // GTK hands over both the list and its strings; each path is copied into `out` before they go.
    glib::StringList files{gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog.get()))};
    for (GSList* l = files.get(); l; l = l->next) out.emplace_back(static_cast<char*>(l->data));
  }
  return out;
}

// Reads the page's "filters" array leniently: a missing or non-array value gives no filters,
// entries that are not objects are skipped, and extensions that are not strings are dropped. For
// example, extensions ["wav", 3] leave just "wav".
std::vector<FileFilter> parse_filters(const Json& args) {
  std::vector<FileFilter> out;
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return out;
  for (auto& f : *it) {
    if (!f.is_object()) continue;
    FileFilter filter;
    filter.name = f.value("name", Json("")).is_string() ? f["name"].get<std::string>() : "";
    if (auto e = f.find("extensions"); e != f.end() && e->is_array())
      for (auto& ext : *e)
        if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
    out.push_back(std::move(filter));
  }
  return out;
}

// Returns the fallback both when the key is missing and when its value is not a string, so a
// wrongly typed argument looks the same as an absent one to the caller.
std::string text_arg(const Json& args, const char* key, std::string fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A program we start (browser, file manager) must not inherit the program's
// blocked quit signals: GLib's spawn keeps the caller's mask. A signal that
// arrives on this thread meanwhile goes to the program's handler, which hands
// it on to the signal thread.
class UnblockedForChildren {
 public:
  UnblockedForChildren() {
    sigset_t none;
    sigemptyset(&none);
    // SIG_SETMASK replaces the whole mask of this thread with the empty set, and the same call
    // keeps the old mask for the destructor.
    pthread_sigmask(SIG_SETMASK, &none, &saved_);
  }
  // Puts the saved mask back on each way out of the scope, so a failed launch also leaves the quit
  // signals blocked as before.
  ~UnblockedForChildren() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

bool launch_uri(const char* uri, glib::Error& error) {
  // Has to stay in scope until the launch returns, because a child takes its signal mask from the
  // thread that spawns it.
  UnblockedForChildren unblocked;
  return g_app_info_launch_default_for_uri(uri, nullptr, error.out());
}

// Turns a Status into a page's answer: success carries null as its value, failure carries the
// error text.
host::Answer from(const Status& s) {
  return s ? host::Answer{true, nullptr} : host::error_answer(s.error());
}

}  // namespace

// A cancelled dialog is a success holding an empty optional, so callers must check the Result
// first and then the optional inside it.
Result<std::optional<std::string>> App::pick_folder(const std::string& title) {
  Chooser dialog{gtk_file_chooser_native_new(title.c_str(), parent_window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                             "_Select", "_Cancel")};
  auto picked = run_chooser(dialog);
  if (picked.empty()) return std::optional<std::string>();
  return std::optional<std::string>(picked.front());
}

// Cancelling returns an empty vector as a success. With `multiple` false the dialog lets the user
// pick one file, so the vector then holds at most one path.
Result<std::vector<std::string>> App::pick_files(const std::string& title, const std::vector<FileFilter>& filters,
                                                 bool multiple) {
  Chooser dialog{
      gtk_file_chooser_native_new(title.c_str(), parent_window(), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel")};
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog.get()), multiple);
  add_filters(GTK_FILE_CHOOSER(dialog.get()), filters);
  return run_chooser(dialog);
}

Result<std::optional<std::string>> App::save_file(const std::string& title, const std::string& suggested_name,
                                                  const std::vector<FileFilter>& filters) {
  Chooser dialog{
      gtk_file_chooser_native_new(title.c_str(), parent_window(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel")};
  // GTK 3 leaves this question off by default; without it the user could pick an existing file and
  // the caller would get its path with no warning.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog.get()), TRUE);
  if (!suggested_name.empty()) {
    // Only the name: the folder is the user's choice.
    auto name = std::filesystem::path(suggested_name).filename().string();
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog.get()), name.c_str());
  }
  add_filters(GTK_FILE_CHOOSER(dialog.get()), filters);
  auto picked = run_chooser(dialog);
  if (picked.empty()) return std::optional<std::string>();
  return std::optional<std::string>(picked.front());
}

Status App::notify(const std::string& title, const std::string& body) {
  // Connects to libnotify on the first notification and not at startup; later calls find it
  // initialised. After a failed attempt the next call tries again.
  if (!notify_is_initted() && !notify_init("Sonvel")) return core::fail("notification failed: no notification service");
  glib::Object<NotifyNotification> note{
      notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), "dialog-information")};
  glib::Error error;
  if (!notify_notification_show(note.get(), error.out())) return core::fail("notification failed: " + error.text());
  return {};
}

// The URL is checked before anything is launched, so one that host::check_open_url refuses never
// reaches GIO.
Status App::open_url(const std::string& url) {
  TRY_VOID(host::check_open_url(url));
  glib::Error error;
  if (!launch_uri(url.c_str(), error)) return core::fail("could not open " + url + ": " + error.text());
  return {};
}

// Opens the folder of a file, or the folder itself, in the desktop's default program. The order
// matters: the path is resolved first, then checked against the allowed folders, and only the
// resolved path is used from there on.
Status App::reveal(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p(path);
  // A relative path would be resolved against the process's working directory, which means nothing
  // to a page.
  if (!p.is_absolute()) return core::fail("reveal failed: not an absolute path");
  // Resolves symbolic links and ".." so the scope check sees the real location:
  // "/data/x/../../etc" is judged as "/etc". It also fails for a path that does not exist, and the
  // error code overload reports that without throwing.
  auto real = fs::canonical(p, ec);
  if (ec) return core::fail("reveal failed: " + ec.message());
  auto& scope = config().file_scope;
  // With no scope configured every path is refused, so forgetting to set file_scope closes this
  // operation instead of opening it.
  if (!scope || !scope(real)) return core::fail("reveal failed: outside the allowed folders");
  // For "/data/take.wav" this gives "/data". Launching the file itself would open it in its own
  // program rather than show where it is.
  auto folder = fs::is_directory(real) ? real : real.parent_path();
  glib::Error error;
  glib::Chars uri{g_filename_to_uri(folder.c_str(), nullptr, error.out())};
  if (!uri) return core::fail("reveal failed: " + error.text());
  if (!launch_uri(uri.get(), error)) return core::fail("reveal failed: " + error.text());
  return {};
}

namespace {

// One "host:" operation of the window: the app, the window label it applies
// to (the caller's, or "label" in the arguments) and the arguments.
using HostOp = host::Answer (*)(App& app, const std::string& label, const Json& args);

// Takes any JSON number, since page numbers may arrive as floating point, and cuts the fraction
// towards zero: 640.7 becomes 640. A string such as "640" does not count as a number and gives
// nullopt.
std::optional<int> integer_arg(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  return static_cast<int>(it->get<double>());
}

// Sizes and positions read back in physical pixels, set in logical ones.
template <typename Pick>
host::Answer scaled_state(App& app, const std::string& label, Pick pick) {
  auto state = app.window_state(label);
  if (!state) return host::error_answer(state.error());
  // `pick` gets the whole state in logical pixels together with the integer scale factor, and does
  // its own multiplication.
  return {true, pick(*state, (*state)["scale_factor"].get<int>())};
}

// Answers null when the user cancels, a path or an array of paths otherwise. Choosing a directory
// takes precedence: "multiple" and "filters" have no effect then.
host::Answer dialog_open(App& app, const std::string&, const Json& args) {
  std::string title = text_arg(args, "title", "Open");
  bool directory = args.value("directory", Json(false)).is_boolean() && args["directory"].get<bool>();
  bool multiple = args.value("multiple", Json(false)).is_boolean() && args["multiple"].get<bool>();
  if (directory) {
    auto picked = app.pick_folder(title);
    if (!picked) return host::error_answer(picked.error());
    return {true, *picked ? Json(**picked) : Json(nullptr)};
  }
  auto picked = app.pick_files(title, parse_filters(args), multiple);
  if (!picked) return host::error_answer(picked.error());
  if (picked->empty()) return {true, nullptr};
  // The shape of the answer follows the request and not the number of files: with "multiple" set,
  // one chosen file still arrives as an array of one.
  if (multiple) return {true, Json(*picked)};
  return {true, picked->front()};
}

// "defaultPath" may be a full path, but App::save_file keeps its last part only. Cancelling is a
// success with null, as in dialog_open.
host::Answer dialog_save(App& app, const std::string&, const Json& args) {
  auto picked = app.save_file(text_arg(args, "title", "Save"), text_arg(args, "defaultPath"), parse_filters(args));
  if (!picked) return host::error_answer(picked.error());
  return {true, *picked ? Json(**picked) : Json(nullptr)};
}

// The get, set and update operations all go through this one path, so they work on the same file.
std::filesystem::path page_storage_file(const App& app) { return app.config().data_dir / "page-storage.json"; }

// The table is built on the first call and then shared. Its keys are the operation names without
// the "host:" prefix, and they are views of string literals, so they stay valid for the whole run.
// The lambdas capture nothing, which lets them convert to the plain function pointer HostOp;
// whatever an operation needs must come through its three parameters.
const std::map<std::string_view, HostOp>& host_ops() {
  static const std::map<std::string_view, HostOp> table = {
      {"window_show", [](App& a, const std::string& l, const Json&) { return from(a.show(l)); }},
      {"window_hide", [](App& a, const std::string& l, const Json&) { return from(a.hide(l)); }},
      {"window_focus", [](App& a, const std::string& l, const Json&) { return from(a.focus(l)); }},
      {"window_close", [](App& a, const std::string& l, const Json&) { return from(a.close(l)); }},
      {"window_start_drag", [](App& a, const std::string& l, const Json&) { return from(a.start_drag(l)); }},
      {"window_start_resize",
       [](App& a, const std::string& l, const Json& args) {
         return from(a.start_resize(l, text_arg(args, "edge", "SouthEast")));
       }},
      {"window_set_size",
       [](App& a, const std::string& l, const Json& args) {
         // Logical pixels, unlike the answer of window_inner_size: on a screen with scale factor
         // 2, a size read as 1600 has to be sent back as 800 to keep the window unchanged.
         auto w = integer_arg(args, "width"), h = integer_arg(args, "height");
         if (!w || !h) return host::error_answer("window_set_size needs width and height");
         return from(a.set_size(l, *w, *h));
       }},
      {"window_set_position",
       [](App& a, const std::string& l, const Json& args) {
         auto x = integer_arg(args, "x"), y = integer_arg(args, "y");
         // This tests whether the numbers were given, not their values, so 0, 0 is a valid
         // position.
         if (!x || !y) return host::error_answer("window_set_position needs x and y");
         return from(a.set_position(l, *x, *y));
       }},
      {"window_state",
       [](App& a, const std::string& l, const Json&) {
         // Passes the state on as it is, in logical pixels and with "scale_factor" beside it; the
         // next three operations convert from the same state.
         auto state = a.window_state(l);
         return state ? host::Answer{true, *state} : host::error_answer(state.error());
       }},
      {"window_scale_factor",
       [](App& a, const std::string& l, const Json&) {
         return scaled_state(a, l, [](const Json&, int scale) { return Json(scale); });
       }},
      {"window_inner_size",
       [](App& a, const std::string& l, const Json&) {
         return scaled_state(a, l, [](const Json& s, int scale) {
           // A logical 800 x 600 at scale factor 2 is answered as 1600 x 1200.
           return Json{{"width", s["width"].get<int>() * scale}, {"height", s["height"].get<int>() * scale}};
         });
       }},
      {"window_outer_position",
       [](App& a, const std::string& l, const Json&) {
         return scaled_state(a, l, [](const Json& s, int scale) {
           return Json{{"x", s["x"].get<int>() * scale}, {"y", s["y"].get<int>() * scale}};
         });
       }},
      {"window_current_monitor",
       [](App& a, const std::string& l, const Json&) {
         auto m = a.current_monitor(l);
         if (!m) return host::error_answer(m.error());
         return host::Answer{true, Json{{"x", m->x},
                                        {"y", m->y},
                                        {"width", m->width},
                                        {"height", m->height},
                                        {"scale_factor", m->scale}}};
       }},
      {"emit",
       [](App& a, const std::string&, const Json& args) {
         auto request = host::parse_emit(args);
         if (!request) return host::error_answer(request.error());
         // Without a target the event is broadcast; with one it goes to that target alone. The
         // "label" argument plays no part here.
         if (request->target.empty()) {
           a.emit(request->event, request->payload);
         } else {
           a.emit_to(request->target, request->event, request->payload);
         }
         return host::Answer{true, nullptr};
       }},
      {"app_version", [](App& a, const std::string&, const Json&) { return host::Answer{true, a.config().version}; }},
      {"app_info",
       [](App& a, const std::string&, const Json&) {
         return host::Answer{
             true, Json{{"name", "Sonvel"}, {"version", a.config().version}, {"identifier", a.config().identifier}}};
       }},
      {"notification_permission", [](App&, const std::string&, const Json&) { return host::Answer{true, "granted"}; }},
      {"notification_request", [](App&, const std::string&, const Json&) { return host::Answer{true, "granted"}; }},
      {"notify",
       [](App& a, const std::string&, const Json& args) {
         return from(a.notify(text_arg(args, "title"), text_arg(args, "body")));
       }},
      // Updates come with the Debian packages on Linux.
      {"update_check", [](App&, const std::string&, const Json&) { return host::Answer{true, nullptr}; }},
      {"update_install",
       [](App&, const std::string&, const Json&) { return host::error_answer("no update available"); }},
      {"open_url", [](App& a, const std::string&, const Json& args) { return from(a.open_url(text_arg(args, "url"))); }},
      {"reveal", [](App& a, const std::string&, const Json& args) { return from(a.reveal(text_arg(args, "path"))); }},
      {"file_url",
       [](App&, const std::string&, const Json& args) {
         auto path = text_arg(args, "path");
         // A missing or wrongly typed "path" arrives as an empty string, which is not absolute, so
         // it is refused here too.
         if (!std::filesystem::path(path).is_absolute()) return host::error_answer("file_url needs an absolute path");
         return host::Answer{true, App::file_url(path)};
       }},
      // The pages' preferences and drafts: one copy in the data folder,
      // shared with the browser host, not in the web view's own storage.
      {"page_storage_get",
       [](App& a, const std::string&, const Json&) {
         return host::Answer{true, host::read_page_storage(page_storage_file(a))};
       }},
      {"page_storage_set",
       [](App& a, const std::string&, const Json& args) {
         // When "items" is missing, the storage code gets a JSON null and its Status decides the
         // answer.
         return from(host::write_page_storage(page_storage_file(a), args.value("items", Json())));
       }},
      {"page_storage_update",
       [](App& a, const std::string&, const Json& args) {
         return from(host::update_page_storage(page_storage_file(a), args.value("changes", Json())));
       }},
      {"dialog_open", dialog_open},
      {"dialog_save", dialog_save},
      {"exit",
       [](App& a, const std::string&, const Json& args) {
         // The exit code is 0 when "code" is missing or not a number.
         a.exit(integer_arg(args, "code").value_or(0));
         return host::Answer{true, nullptr};
       }},
      {"restart",
       [](App& a, const std::string&, const Json&) {
         a.restart();
         return host::Answer{true, nullptr};
       }},
  };
  return table;
}

}  // namespace

// Looks the operation up and runs it on the calling thread. The window it applies to is the
// caller's own unless the arguments hold a string "label". An unknown name gives an error answer
// quoting the full name, prefix included.
host::Answer App::host_op(std::string_view caller, std::string_view name, const Json& args) {
  auto& table = host_ops();
  // Cuts the prefix by length without comparing it, so `name` must already be known to start with
  // kHostPrefix; a shorter name would make substr throw.
  auto op = table.find(name.substr(host::kHostPrefix.size()));
  if (op == table.end()) return host::error_answer(host::not_found(name));
  return op->second(*this, text_arg(args, "label", std::string(caller)), args);
}

}  // namespace desktop
