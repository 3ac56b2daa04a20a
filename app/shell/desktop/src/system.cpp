// What the pages ask of the desktop besides commands: file dialogs
// (GtkFileChooserNative), notifications (libnotify), the opener (GIO), and
// the "host:" operations that reach them and the windows.
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <filesystem>

#include "core/log.hpp"
#include "desktop/app.hpp"
#include "host/opener.hpp"

namespace desktop {
namespace {

std::string gerror_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (auto& f : filters) {
    auto* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (auto& ext : f.extensions) {
      // GTK 3 patterns are case-sensitive; "MP4" files count as well.
      std::string lower = "*." + ext, upper = "*." + ext;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      gtk_file_filter_add_pattern(filter, lower.c_str());
      if (upper != lower) gtk_file_filter_add_pattern(filter, upper.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

GtkWindow* parent_window() {
  GtkWindow* parent = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (gtk_window_is_active(GTK_WINDOW(l->data))) parent = GTK_WINDOW(l->data);
  g_list_free(all);
  return parent;
}

std::vector<std::string> run_chooser(GtkFileChooserNative* dialog) {
  std::vector<std::string> out;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* l = files; l; l = l->next) {
      out.emplace_back(static_cast<char*>(l->data));
      g_free(l->data);
    }
    g_slist_free(files);
  }
  g_object_unref(dialog);
  return out;
}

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

std::string text_arg(const Json& args, const char* key, std::string fallback = {}) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

host::Answer from(const Status& s) {
  return s ? host::Answer{true, nullptr} : host::error_answer(s.error());
}

}  // namespace

Result<std::optional<std::string>> App::pick_folder(const std::string& title) {
  auto* dialog = gtk_file_chooser_native_new(title.c_str(), parent_window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                             "_Select", "_Cancel");
  auto picked = run_chooser(dialog);
  if (picked.empty()) return std::optional<std::string>();
  return std::optional<std::string>(picked.front());
}

Result<std::vector<std::string>> App::pick_files(const std::string& title, const std::vector<FileFilter>& filters,
                                                 bool multiple) {
  auto* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent_window(), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  add_filters(GTK_FILE_CHOOSER(dialog), filters);
  return run_chooser(dialog);
}

Result<std::optional<std::string>> App::save_file(const std::string& title, const std::string& suggested_name,
                                                  const std::vector<FileFilter>& filters) {
  auto* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent_window(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  if (!suggested_name.empty()) {
    // Only the name: the folder is the user's choice.
    auto name = std::filesystem::path(suggested_name).filename().string();
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
  }
  add_filters(GTK_FILE_CHOOSER(dialog), filters);
  auto picked = run_chooser(dialog);
  if (picked.empty()) return std::optional<std::string>();
  return std::optional<std::string>(picked.front());
}

Status App::notify(const std::string& title, const std::string& body) {
  if (!notify_is_initted() && !notify_init("Sonvel")) return core::fail("notification failed: no notification service");
  auto* note = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), "dialog-information");
  GError* error = nullptr;
  bool shown = notify_notification_show(note, &error);
  g_object_unref(note);
  if (!shown) return core::fail("notification failed: " + gerror_text(error));
  return {};
}

Status App::open_url(const std::string& url) {
  TRY_VOID(host::check_open_url(url));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
    return core::fail("could not open " + url + ": " + gerror_text(error));
  return {};
}

Status App::reveal(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p(path);
  if (!p.is_absolute()) return core::fail("reveal failed: not an absolute path");
  auto real = fs::canonical(p, ec);
  if (ec) return core::fail("reveal failed: " + ec.message());
  auto& scope = config().file_scope;
  if (!scope || !scope(real)) return core::fail("reveal failed: outside the allowed folders");
  auto folder = fs::is_directory(real) ? real : real.parent_path();
  GError* error = nullptr;
  char* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (!uri) return core::fail("reveal failed: " + gerror_text(error));
  bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!ok) return core::fail("reveal failed: " + gerror_text(error));
  return {};
}

host::Answer App::host_op(std::string_view caller, std::string_view name, const Json& args) {
  std::string label = text_arg(args, "label", std::string(caller));
  auto op = name.substr(host::kHostPrefix.size());
  auto integer = [&](const char* key) -> std::optional<int> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    return static_cast<int>(it->get<double>());
  };

  if (op == "window_show") return from(show(label));
  if (op == "window_hide") return from(hide(label));
  if (op == "window_focus") return from(focus(label));
  if (op == "window_close") return from(close(label));
  if (op == "window_start_drag") return from(start_drag(label));
  if (op == "window_start_resize") return from(start_resize(label, text_arg(args, "edge", "SouthEast")));
  if (op == "window_set_size") {
    auto w = integer("width"), h = integer("height");
    if (!w || !h) return host::error_answer("window_set_size needs width and height");
    return from(set_size(label, *w, *h));
  }
  if (op == "window_set_position") {
    auto x = integer("x"), y = integer("y");
    if (!x || !y) return host::error_answer("window_set_position needs x and y");
    return from(set_position(label, *x, *y));
  }
  if (op == "window_state") {
    auto state = window_state(label);
    return state ? host::Answer{true, *state} : host::error_answer(state.error());
  }
  // Sizes and positions read back in physical pixels, set in logical ones.
  if (op == "window_inner_size" || op == "window_outer_position" || op == "window_scale_factor") {
    auto state = window_state(label);
    if (!state) return host::error_answer(state.error());
    int scale = (*state)["scale_factor"].get<int>();
    if (op == "window_scale_factor") return {true, scale};
    if (op == "window_inner_size")
      return {true, Json{{"width", (*state)["width"].get<int>() * scale}, {"height", (*state)["height"].get<int>() * scale}}};
    return {true, Json{{"x", (*state)["x"].get<int>() * scale}, {"y", (*state)["y"].get<int>() * scale}}};
  }
  if (op == "emit") {
    auto event = text_arg(args, "event");
    if (event.empty()) return host::error_answer("emit needs an event name");
    Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
    auto target = text_arg(args, "target");
    if (target.empty()) {
      emit(event, payload);
    } else {
      emit_to(target, event, payload);
    }
    return {true, nullptr};
  }
  if (op == "app_version") return {true, config().version};
  if (op == "notification_request") return {true, "granted"};
  // Updates come with the Debian packages on Linux.
  if (op == "update_check") return {true, nullptr};
  if (op == "update_install") return host::error_answer("no update available");
  if (op == "open_url") return from(open_url(text_arg(args, "url")));
  if (op == "reveal") return from(reveal(text_arg(args, "path")));
  if (op == "notify") return from(notify(text_arg(args, "title"), text_arg(args, "body")));
  if (op == "notification_permission") return {true, "granted"};
  if (op == "file_url") {
    auto path = text_arg(args, "path");
    if (!std::filesystem::path(path).is_absolute()) return host::error_answer("file_url needs an absolute path");
    return {true, file_url(path)};
  }
  if (op == "dialog_open") {
    std::string title = text_arg(args, "title", "Open");
    bool directory = args.value("directory", Json(false)).is_boolean() && args["directory"].get<bool>();
    bool multiple = args.value("multiple", Json(false)).is_boolean() && args["multiple"].get<bool>();
    if (directory) {
      auto picked = pick_folder(title);
      if (!picked) return host::error_answer(picked.error());
      return {true, *picked ? Json(**picked) : Json(nullptr)};
    }
    auto picked = pick_files(title, parse_filters(args), multiple);
    if (!picked) return host::error_answer(picked.error());
    if (picked->empty()) return {true, nullptr};
    if (multiple) return {true, Json(*picked)};
    return {true, picked->front()};
  }
  if (op == "dialog_save") {
    auto picked = save_file(text_arg(args, "title", "Save"), text_arg(args, "defaultPath"), parse_filters(args));
    if (!picked) return host::error_answer(picked.error());
    return {true, *picked ? Json(**picked) : Json(nullptr)};
  }
  if (op == "app_info")
    return {true, Json{{"name", "Sonvel"}, {"version", config().version}, {"identifier", config().identifier}}};
  if (op == "exit") {
    exit(integer("code").value_or(0));
    return {true, nullptr};
  }
  if (op == "restart") {
    restart();
    return {true, nullptr};
  }
  return host::error_answer(host::not_found(name));
}

}  // namespace desktop
