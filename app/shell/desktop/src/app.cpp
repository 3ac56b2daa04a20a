// The GTK/WebKit window layer: windows by label, the "sonvel" scheme serving
// the embedded pages and local files, the script-message bridge with its
// per-launch key, events by evaluating script, and the exit path.
#include "desktop/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "context_menu.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "glib_handles.hpp"
#include "host/main_thread.hpp"
#include "host/opener.hpp"
#include "host/launch_token.hpp"

namespace desktop {
namespace {

constexpr std::string_view kLog = "desktop: ";
// App::create hands kScheme.data() to C functions, so this has to stay a string literal, which
// ends in a zero byte; a view cut out of a longer string would not.
constexpr std::string_view kScheme = "sonvel";
constexpr std::string_view kOrigin = "sonvel://localhost";

std::string js_string(std::string_view s) {
  return Json(std::string(s)).dump(-1, ' ', true, Json::error_handler_t::replace);
}

struct Window;

}  // namespace

// State shared by the App methods and the GTK callbacks. Callbacks hold raw pointers to it, so it
// must stay at one heap address from App::create until ~App has destroyed the windows and dropped
// the context.
struct App::Impl {
  Config config;
  App* owner = nullptr;
  // One key per App, the same for its windows: create_window writes it into the boot script and
  // on_message compares it with the key in each message.
  std::string key = host::random_token();
  glib::Object<WebKitWebContext> context;
  // Owns the Window records, not the GTK widgets. std::less<> lets find() look up a string_view
  // without building a string. An entry goes when its widget is destroyed, so code that destroys
  // widgets must not be iterating this map.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  glib::MainLoop loop;
  // Set once, by do_exit or ~App, and not cleared again. While it is set, on_delete no longer asks
  // the close handler and losing the last window no longer starts an exit.
  std::atomic<bool> exiting{false};
  std::atomic<bool> restart{false};
  std::atomic<bool> tray_shown{false};
  int exit_code = 0;
  bool notify_ready = false;
  glib::Object<GdkPixbuf> own_icon;  // the program's icon, kept when another is chosen

  // Returns null for an unknown label. The pointer is good only until that window is destroyed, so
  // look it up again after anything that may close windows.
  Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  void on_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void evaluate(Window& w, const std::string& script);
  void do_exit(int code);
  void window_destroyed(const std::string& label);
};

namespace {

// What the signal handlers of one window receive as their data pointer. The widget and view
// pointers are borrowed: GTK owns the toplevel, the toplevel owns the view, and on_destroy deletes
// this record when the toplevel goes.
struct Window {
  App::Impl* app = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  glib::Object<WebKitUserContentManager> content;
  // Last place told to the page, so a configure notice that changed only
  // one of them sends only that one.
  int x = 0, y = 0, width = 0, height = 0;
  // False until the first configure notice, which therefore sends both the position and the size
  // even if they equal the zeros above.
  bool placed = false;
};

// --- the "sonvel" scheme -------------------------------------------------

void finish(WebKitURISchemeRequest* request, host::PageAnswer answer) {
  // g_bytes_new copies the body, so WebKit can go on reading the stream after `answer` is gone.
  glib::Bytes bytes{g_bytes_new(answer.body.data(), answer.body.size())};
  glib::Object<GInputStream> stream{g_memory_input_stream_new_from_bytes(bytes.get())};
  glib::Object<WebKitURISchemeResponse> response{
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size()))};
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.type.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // With explicit headers WebKit takes the type from them, not from above.
  soup_message_headers_append(headers, "Content-Type", answer.type.c_str());
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Runs on the main thread for each request to the scheme. `data` is the Impl registered in
// App::create without a destroy notice, so the Impl has to outlive the web context.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App::Impl*>(data);
  finish(request, host::answer_page_request(webkit_uri_scheme_request_get_path(request), app->config.assets,
                                            app->config.file_scope, app->config.content_security_policy));
}

// --- window signals -----------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  auto& handlers = w->app->config.handlers;
  if (!w->app->exiting && handlers.close_requested && handlers.close_requested(w->label)) return TRUE;
  return FALSE;  // let GTK destroy it
}

// Moves and resizes, told to the window's own page in physical pixels.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  const int scale = gtk_widget_get_scale_factor(widget);
  const bool moved = !w->placed || x != w->x || y != w->y;
  const bool resized = !w->placed || width != w->width || height != w->height;
  // Stored before the events go out, so the next notice is compared with this one.
  w->x = x, w->y = y, w->width = width, w->height = height;
  w->placed = true;
  if (moved) w->app->owner->emit_to(w->label, "window://moved", Json{{"x", x * scale}, {"y", y * scale}});
  if (resized)
    w->app->owner->emit_to(w->label, "window://resized", Json{{"width", width * scale}, {"height", height * scale}});
  // FALSE passes the notice on to GTK's own handler, which needs it to lay out the window.
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // `w` is freed inside this call, so nothing may use it afterwards.
  w->app->window_destroyed(w->label);  // deletes w
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->app->on_message(*w, value, reply);
  // TRUE tells WebKit that the message is taken and that the reply object will be answered,
  // possibly after this handler has returned.
  return TRUE;
}

// The app's own menu entries only; TRUE (no menu) when nothing is left.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return keep_text_entries(menu) ? FALSE : TRUE;
}

// Local files are data for our pages, never a download from the window.
gboolean refuse_attachment(WebKitPolicyDecision* decision) {
  auto* response = webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  auto* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (!disposition || !std::string_view(disposition).starts_with("attachment")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Sorts navigations in a fixed order: local files are refused, our own pages and inert schemes
// load in place, and the rest is cancelled and perhaps handed to the browser. A request for a new
// window is always cancelled here, even for one of our own pages. TRUE means decided, FALSE leaves
// the default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return refuse_attachment(decision);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // This test has to come before `own` below: file addresses share the origin, so they would pass
  // as our own pages.
  auto file_pages = std::string(kOrigin) + std::string(host::kFilePrefix);
  // A local file shown as a page would run on the app's origin.
  if (uri.starts_with(file_pages)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The slash is part of the comparison so that a host name merely beginning with "localhost" does
  // not count as our origin; the bare origin is matched separately.
  bool own = uri.starts_with(std::string(kOrigin) + "/") || uri == kOrigin;
  bool inert = uri.starts_with("about:") || uri.starts_with("data:") || uri.starts_with("blob:");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (own || inert)) return FALSE;
  // The windows only ever show our own pages: links elsewhere go to the
  // user's browser (or nowhere, when the opener refuses them).
  webkit_policy_decision_ignore(decision);
  if (!own && host::check_open_url(uri)) {
    glib::Error error;
    if (!g_app_info_launch_default_for_uri(std::string(uri).c_str(), nullptr, error.out()))
      core::log::line(kLog, "could not open link: " + error.text());
  }
  return TRUE;
}

// A crashed page process takes the page with it; load it again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // A process ended through the API was ended on purpose, and a reload would start it again.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  core::log::line(kLog, "page process ended; reloading");
  webkit_web_view_reload(view);
}

// Settles the page's promise with the answer in wire form. Invalid UTF-8 in an answer is replaced,
// because a throwing dump() would leave the promise open. Main thread only, as it touches WebKit
// objects.
void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const host::Answer& answer) {
  auto text = host::wire_answer(answer).dump(-1, ' ', true, Json::error_handler_t::replace);
  glib::Object<JSCValue> value{jsc_value_new_from_json(context, text.c_str())};
  webkit_script_message_reply_return_value(reply, value.get());
}

// Ignores case, hyphens and underscores, so "North-West", "north_west" and "northwest" all give
// the same edge. For an unknown name `ok` becomes false and the returned edge is a mere filler, so
// callers must test `ok` first.
GdkWindowEdge parse_edge(std::string_view edge, bool& ok) {
  static constexpr std::pair<std::string_view, GdkWindowEdge> kEdges[] = {
      {"northwest", GDK_WINDOW_EDGE_NORTH_WEST}, {"north", GDK_WINDOW_EDGE_NORTH},
      {"northeast", GDK_WINDOW_EDGE_NORTH_EAST}, {"west", GDK_WINDOW_EDGE_WEST},
      {"east", GDK_WINDOW_EDGE_EAST},            {"southwest", GDK_WINDOW_EDGE_SOUTH_WEST},
      {"south", GDK_WINDOW_EDGE_SOUTH},          {"southeast", GDK_WINDOW_EDGE_SOUTH_EAST},
  };
  std::string key;
  for (char c : edge)
    if (c != '-' && c != '_') key += core::text::ascii_lower(c);
  for (auto& [name, value] : kEdges)
    if (name == key) {
      ok = true;
      return value;
    }
  ok = false;
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// Gives the pointer's place in root-window coordinates, which is what the move and resize drags of
// GTK expect. False when the display has no seat or pointer.
bool pointer_position(GtkWidget* widget, int& x, int& y) {
  auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return true;
}

Status no_window(std::string_view label) { return core::fail("window not found: " + std::string(label)); }

// The monitor a window is on; the primary (else the first) one while it has none.
GdkMonitor* monitor_of(GtkWidget* window) {
  auto* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (auto* gdk = gtk_widget_get_window(window)) monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

}  // namespace

// --- Impl -------------------------------------------------------------------

void App::Impl::on_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  glib::Chars raw{jsc_value_to_json(value, 0)};
  // A value that has no JSON form gives a null string; it is parsed as "null", which is not an
  // object and so is answered as an invalid message.
  auto message = core::json::parse(raw ? raw.get() : "null");
  if (!message || !message->is_object() || !message->contains("cmd") || !(*message)["cmd"].is_string()) {
    reply_with(reply, context, host::error_answer("invalid ipc message"));
    return;
  }
  // A missing key or one that is not a string becomes an empty string and takes the same refusal
  // path as a wrong key, without an exception.
  auto key = message->value("key", Json()).is_string() ? (*message)["key"].get<std::string>() : std::string();
  if (!host::same_secret(key, this->key)) {
    reply_with(reply, context, host::error_answer("invalid ipc key"));
    return;
  }
  std::string cmd = (*message)["cmd"];
  // Missing and null arguments both become an empty object, so handlers can look up fields without
  // testing for null first.
  Json args = message->contains("args") && !(*message)["args"].is_null() ? (*message)["args"] : Json::object();

  if (host::is_host_op(cmd)) {
    if (config.page_may_call && !config.page_may_call(cmd)) {
      reply_with(reply, context, host::error_answer("host operation not allowed: " + cmd));
      return;
    }
    // Without a slow handler the answer is ready before this function returns, so no extra
    // references are needed.
    if (!config.slow_host_op) {
      reply_with(reply, context, owner->host_op(w.label, cmd, args));
      return;
    }
  } else if (!config.dispatch) {
    reply_with(reply, context, host::error_answer(host::not_found(cmd)));
    return;
  }
  // The answer may come from another thread after this handler has returned, so both objects are
  // kept alive by hand. The references are released only in the task that `respond` posts, so a
  // handler that accepts a command has to call `respond` in the end.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  // Shared by all copies of `respond`: the first call wins and later ones do nothing. Without it,
  // a handler that replied and then returned false or threw would get a second reply, and the
  // references would be released twice.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto respond = [reply, context, answered](host::Answer answer) {
    if (answered->exchange(true)) return;
    // WebKit objects are touched on the main thread only.
    host::post_to_main([reply, context, answer = std::move(answer)] {
      // The references taken above end here, on the main thread.
      glib::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> held_reply{reply};
      glib::Object<JSCContext> held_context{context};
      reply_with(reply, context, answer);
    });
  };
  if (host::is_host_op(cmd)) {
    // False means the operation was not taken, so it runs here on the main thread through host_op.
    if (!config.slow_host_op(cmd, args, respond)) respond(owner->host_op(w.label, cmd, args));
    return;
  }
  bool handled = false;
  try {
    // True means dispatch has answered or will answer through `respond`; false is turned into a
    // "not found" answer below. An exception becomes an error answer here, as it must not travel
    // up through WebKit's C frames.
    handled = config.dispatch(cmd, args, respond);
  } catch (const std::exception& e) {
    respond(host::error_answer(std::string("command failed: ") + e.what()));
    return;
  }
  if (!handled) respond(host::error_answer(host::not_found(cmd)));
}

// Starts the script and returns without waiting. No callback is passed, so neither its result nor
// an error in it is reported.
void App::Impl::evaluate(Window& w, const std::string& script) {
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Called from the widget's "destroy" signal. `label` refers to the string inside the record being
// erased, so it must not be read after the erase.
void App::Impl::window_destroyed(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end()) return;
  windows.erase(it);
  // Like any desktop app: the last window closed ends the program.
  if (windows.empty() && !exiting) do_exit(0);
}

// Ends the program once: the first call sets the exit code, and later calls, including those that
// come from handlers or from windows closing below, return at once. The exit_requested handler
// runs while the windows still exist.
void App::Impl::do_exit(int code) {
  if (exiting.exchange(true)) return;
  exit_code = code;
  if (config.handlers.exit_requested) config.handlers.exit_requested();
  // Destroying a widget erases its entry from `windows` through on_destroy, which would break a
  // loop over the map, so the widgets are collected first. ~App does the same.
  std::vector<GtkWidget*> open;
  for (auto& [label, w] : windows) open.push_back(w->window);
  for (auto* widget : open) gtk_widget_destroy(widget);
  if (loop) g_main_loop_quit(loop.get());
}

// --- App --------------------------------------------------------------------

WindowSpec main_window_spec() {
  WindowSpec spec;
  spec.label = "main";
  spec.title = "Sonvel";
  spec.page = "/index.html";
  spec.width = 1100;
  spec.height = 760;
  spec.min_width = 880;
  spec.min_height = 600;
  return spec;
}

bool init_gtk() {
  // Runs once; later calls return the first result, even if a display has become available since.
  static bool ok = [] {
    // Key grabs, paste and window capture are X11; Wayland-only sessions go
    // through XWayland or the browser host.
    gdk_set_allowed_backends("x11");
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ok;
}

// Expects size x size x 4 bytes with no padding between rows: for size 32, 4096 bytes in rows of
// 128. The pixels are copied, so the caller may free them on return.
void set_default_icon(const unsigned char* rgba, int size) {
  glib::Bytes bytes{g_bytes_new(rgba, static_cast<gsize>(size) * size * 4)};
  glib::Object<GdkPixbuf> pixbuf{
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4)};
  gtk_window_set_default_icon(pixbuf.get());
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }

// Builds the shared state in the order it is needed: main-thread hook, web context, scheme, loop.
// Windows come later, through create_window. GTK is initialised here too if the caller has not
// done so.
Result<std::unique_ptr<App>> App::create(Config config) {
  if (!init_gtk()) return core::fail("cannot open a display");
  auto impl = std::make_unique<Impl>();
  impl->config = std::move(config);
  host::install_main_loop([](host::Task task) {
    // The task lives on the heap until GLib drops the source; the destroy notice at the end
    // deletes it, whether it ran or not.
    auto* boxed = new host::Task(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          try {
            (*static_cast<host::Task*>(data))();
          } catch (const std::exception& e) {
            core::log::line(kLog, std::string("main-thread task failed: ") + e.what());
          }
          // Each posted task runs once.
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<host::Task*>(data); });
  });

  auto web = impl->config.data_dir / "webview";
  // The temporary paths live until the end of this statement, which is long enough because the
  // manager copies its string properties.
  glib::Object<WebKitWebsiteDataManager> manager{webkit_website_data_manager_new(
      "base-data-directory", (web / "data").c_str(), "base-cache-directory", (web / "cache").c_str(), nullptr)};
  impl->context.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
  webkit_web_context_set_cache_model(impl->context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The raw Impl pointer stays valid when `impl` is moved into the App below, since only the
  // owning pointer moves.
  webkit_web_context_register_uri_scheme(impl->context.get(), kScheme.data(), on_scheme_request, impl.get(), nullptr);
  auto* security = webkit_web_context_get_security_manager(impl->context.get());
  // Secure, so that the pages count as a secure context; CORS-enabled, so that scripts may send
  // cross-origin requests to this scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.data());
  // Uses the default main context, the one g_idle_add_full adds the posted tasks to.
  impl->loop.reset(g_main_loop_new(nullptr, FALSE));
  return std::unique_ptr<App>(new App(std::move(impl)));
}

App::~App() {
  std::vector<GtkWidget*> open;
  // Set before the windows go, so that losing the last one does not run do_exit and its handler
  // from within the destructor.
  impl_->exiting = true;
  for (auto& [label, w] : impl_->windows) open.push_back(w->window);
  for (auto* widget : open) gtk_widget_destroy(widget);
  // Released here, after the windows and before the main-loop hook goes.
  impl_->context.reset();
  impl_->own_icon.reset();
  impl_->loop.reset();
  host::install_main_loop(nullptr);
}

// Builds the content manager with its scripts, then the view, then the toplevel, and records the
// window last. On a duplicate label it fails before creating anything. The signal handlers get the
// Window's raw address, which stays the same when the unique_ptr moves into the map.
Status App::create_window(const WindowSpec& spec) {
  if (impl_->find(spec.label)) return core::fail("a window labelled " + spec.label + " already exists");
  auto w = std::make_unique<Window>();
  w->app = impl_.get();
  w->label = spec.label;

  w->content.reset(webkit_user_content_manager_new());
  // The three values go through js_string, so quotes or backslashes in a label or version cannot
  // break the script.
  std::string boot = "window.__SONVEL__ = Object.freeze({key: " + js_string(impl_->key) +
                     ", label: " + js_string(spec.label) + ", version: " + js_string(impl_->config.version) + "});";
  // Only our own pages learn the key, never a page navigated to by accident
  // nor a local file shown in the window.
  const char* own_pages[] = {"sonvel://localhost/*", nullptr};
  const char* local_files[] = {"sonvel://localhost/__file/*", nullptr};
  using UserScript = glib::Owned<WebKitUserScript, webkit_user_script_unref>;
  // Injected at document start, so window.__SONVEL__ exists before the page's own scripts run, and
  // in the top frame only, so embedded frames do not get it. The last argument excludes the local
  // files that the first pattern would also match.
  UserScript script{webkit_user_script_new(boot.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, local_files)};
  webkit_user_content_manager_add_script(w->content.get(), script.get());
  bool testing = !impl_->config.test_script.empty() && spec.label == "main";
  if (testing) {
    UserScript test{webkit_user_script_new(impl_->config.test_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, own_pages, local_files)};
    webkit_user_content_manager_add_script(w->content.get(), test.get());
  }
  // Makes window.webkit.messageHandlers.sonvel available to the page. The name must match the
  // detail after "::" in the signal below, or messages reach no handler.
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content.get(), "sonvel", nullptr);
  g_signal_connect(w->content.get(), "script-message-with-reply-received::sonvel", G_CALLBACK(on_script_message),
                   w.get());

  // The context and the content manager can only be set while the view is constructed, hence
  // g_object_new.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context.get(),
                                         "user-content-manager", w->content.get(), nullptr));
  auto* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("SONVEL_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, testing);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_window_set_default_size(win, spec.width, spec.height);
  GdkGeometry hints{};
  int hint_mask = 0;
  if (spec.min_width > 0 || spec.min_height > 0) {
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    hint_mask |= GDK_HINT_MIN_SIZE;
  }
  if (spec.max_width > 0 || spec.max_height > 0) {
    // A limit of 0 means none, but GTK would take the 0 literally once the mask is set. With
    // max_width 600 and max_height 0, the hints are 600 and G_MAXINT.
    hints.max_width = spec.max_width > 0 ? spec.max_width : G_MAXINT;
    hints.max_height = spec.max_height > 0 ? spec.max_height : G_MAXINT;
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  if (hint_mask) gtk_window_set_geometry_hints(win, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));
  gtk_window_set_resizable(win, spec.resizable);
  gtk_window_set_decorated(win, spec.decorations);
  gtk_window_set_keep_above(win, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, spec.skip_taskbar);
  gtk_window_set_focus_on_map(win, spec.focus);
  // Transparency needs three things: a visual with alpha, chosen before the window is realised, no
  // theme background from GTK, and a clear background in the view. Without an alpha visual the
  // window keeps its default one.
  if (spec.transparent) {
    if (auto* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window)))
      gtk_widget_set_visual(w->window, visual);
    gtk_widget_set_app_paintable(w->window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  if (spec.position) gtk_window_move(win, spec.position->first, spec.position->second);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w.get());

  webkit_web_view_load_uri(w->view, (std::string(kOrigin) + spec.page).c_str());
  // The view is shown even if the window stays hidden, because GTK 3 widgets start hidden: show()
  // later then only has to show the toplevel. The page loads in either case.
  gtk_widget_show(GTK_WIDGET(w->view));
  if (spec.visible) gtk_widget_show(w->window);
  impl_->windows.emplace(spec.label, std::move(w));
  return {};
}

bool App::has_window(std::string_view label) const { return impl_->find(label) != nullptr; }

Status App::show(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  gtk_widget_show(w->window);
  return {};
}

Status App::hide(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  gtk_widget_hide(w->window);
  return {};
}

Status App::focus(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  // Also shows the window if it is hidden, so focus() alone can bring one back.
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

Status App::close(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  // The same path as a user's close, but synchronous: GTK's own close is
  // queued and may reach a window that is gone by then.
  if (on_delete(w->window, nullptr, w) == FALSE) gtk_widget_destroy(w->window);
  return {};
}

Status App::set_size(std::string_view label, int width, int height) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  if (width <= 0 || height <= 0) return core::fail("invalid window size");
  gtk_window_resize(GTK_WINDOW(w->window), width, height);
  return {};
}

Status App::set_position(std::string_view label, int x, int y) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  gtk_window_move(GTK_WINDOW(w->window), x, y);
  return {};
}

// Hands the move over to the window manager, as if the user had pressed button 1 at the pointer's
// present place. It returns at once and the drag goes on until the button is released.
Status App::start_drag(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  int x = 0, y = 0;
  if (!pointer_position(w->window, x, y)) return core::fail("no pointer");
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Status App::start_resize(std::string_view label, std::string_view edge) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  bool ok = false;
  auto gdk_edge = parse_edge(edge, ok);
  if (!ok) return core::fail("unknown window edge: " + std::string(edge));
  int x = 0, y = 0;
  if (!pointer_position(w->window, x, y)) return core::fail("no pointer");
  gtk_window_begin_resize_drag(GTK_WINDOW(w->window), gdk_edge, 1, x, y, GDK_CURRENT_TIME);
  return {};
}

// Size and position are in logical points, unlike those in the window events. A page multiplies by
// scale_factor to compare them: a width of 1100 at scale 2 is 2200 physical pixels.
Result<Json> App::window_state(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return std::unexpected(no_window(label).error());
  auto* win = GTK_WINDOW(w->window);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(win, &width, &height);
  gtk_window_get_position(win, &x, &y);
  return Json{{"label", w->label},
              {"visible", gtk_widget_get_visible(w->window) != FALSE},
              {"focused", gtk_window_is_active(win) != FALSE},
              {"maximized", gtk_window_is_maximized(win) != FALSE},
              {"width", width},
              {"height", height},
              {"x", x},
              {"y", y},
              {"scale_factor", gtk_widget_get_scale_factor(w->window)}};
}

Result<WindowGeometry> App::geometry(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return std::unexpected(no_window(label).error());
  auto* win = GTK_WINDOW(w->window);
  WindowGeometry g;
  g.visible = gtk_widget_get_visible(w->window) != FALSE;
  gtk_window_get_position(win, &g.x, &g.y);
  gtk_window_get_size(win, &g.width, &g.height);
  g.scale = gtk_widget_get_scale_factor(w->window);
  return g;
}

// Centres within the work area, which leaves out panels and docks. With an area of 1920 x 1040 at
// 0, 0 and a window of 1100 x 760, the window goes to 410, 140. Adding area.x and area.y puts it
// on the right monitor when there are several.
Status App::center(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  auto* monitor = monitor_of(w->window);
  if (!monitor) return core::fail("no monitor");
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  gtk_window_move(GTK_WINDOW(w->window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

Result<MonitorInfo> App::current_monitor(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return std::unexpected(no_window(label).error());
  auto* monitor = monitor_of(w->window);
  if (!monitor) return core::fail("no monitor");
  GdkRectangle r{};
  gdk_monitor_get_geometry(monitor, &r);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK reports logical units, so position and size are both multiplied: 1280 x 720 at scale 2
  // becomes 2560 x 1440. monitors() converts the same way, so the two can be compared.
  return MonitorInfo{r.x * scale, r.y * scale, r.width * scale, r.height * scale, scale};
}

std::vector<MonitorInfo> App::monitors() const {
  std::vector<MonitorInfo> out;
  auto* display = gdk_display_get_default();
  // No display gives an empty list, not an error.
  if (!display) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    auto* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    out.push_back({r.x * scale, r.y * scale, r.width * scale, r.height * scale, scale});
  }
  return out;
}

// Does nothing when "main" has been closed; it does not create the window again.
void App::reopen() {
  if (!has_window("main")) return;
  (void)show("main");
  (void)focus("main");
}

bool App::tray_shown() const { return impl_->tray_shown; }
void App::set_tray_shown(bool shown) { impl_->tray_shown = shown; }

int App::run() {
  // do_exit may already have run, for instance because the last window closed before this call.
  // Its quit would have no effect on a loop started later, so the loop is skipped.
  if (!impl_->exiting) g_main_loop_run(impl_->loop.get());
  if (impl_->config.handlers.exit) impl_->config.handlers.exit();
  return impl_->exit_code;
}

void App::exit(int code) {
  auto* impl = impl_.get();
  // Only posts the request: the windows are still open when this returns, and the work happens on
  // the main thread.
  host::post_to_main([impl, code] { impl->do_exit(code); });
}

void App::restart() {
  // Set before the exit is posted, so the exit handlers already see it. This does not start a new
  // process; whoever called run() has to check restart_requested().
  impl_->restart = true;
  exit(0);
}

bool App::restart_requested() const { return impl_->restart; }
const Config& App::config() const { return impl_->config; }

// An empty label stands for all windows in emit_to.
void App::emit(std::string_view event, const Json& payload) { emit_to({}, event, payload); }

// The script is built on the calling thread from copies, so the arguments need not outlive the
// call. The windows are looked up later, on the main thread, so a label that is gone by then is
// silently skipped.
void App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  std::string script = "window.__sonvelEvent && window.__sonvelEvent(" + js_string(event) + ", " +
                       payload.dump(-1, ' ', true, Json::error_handler_t::replace) + ");";
  auto* impl = impl_.get();
  host::post_to_main([impl, target = std::string(label), script = std::move(script)] {
    for (auto& [l, w] : impl->windows)
      if (target.empty() || l == target) impl->evaluate(*w, script);
  });
}

std::string App::file_url(const std::string& path) {
  return std::string(kOrigin) + host::file_url_path(path);
}

}  // namespace desktop

namespace desktop {

Status App::show_without_focus(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  auto* win = GTK_WINDOW(w->window);
  // Has to be set before the window is mapped. It stays off afterwards, so a later show() does not
  // ask for the focus either.
  gtk_window_set_focus_on_map(win, FALSE);
  gtk_widget_show(w->window);
  // Raises a window that was already visible, for which the show above changes nothing, and does
  // so without asking for the focus.
  if (auto* gdk = gtk_widget_get_window(w->window)) gdk_window_raise(gdk);
  return {};
}

Status App::stick(std::string_view label) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  gtk_window_stick(GTK_WINDOW(w->window));
  return {};
}

Status App::place_top_center(std::string_view label, int top) {
  auto* w = impl_->find(label);
  if (!w) return no_window(label);
  auto* monitor = monitor_of(w->window);
  if (!monitor) return core::fail("no monitor");
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);  // logical pixels
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  // Falls back to 400 when GTK reports no usable width.
  if (width <= 0) width = 400;
  // On a monitor 1920 wide, a 400-wide window gets (1920 - 400) / 2 = 760. On one only 300 wide
  // the result would be -50 and becomes 0, so the left edge stays in view.
  const int x = std::max((area.width - width) / 2, 0);
  gtk_window_move(GTK_WINDOW(w->window), x, top);
  return {};
}

void App::set_windows_icon(const std::vector<std::uint8_t>& rgba, int size) {
  // The default icon is saved before the first change replaces it, so an empty `rgba` can restore
  // it later. set_default_icon has to run before the first call for the program's own icon to be
  // the one kept. The list does not own its icons, hence the added reference.
  if (!impl_->own_icon) {
    glib::List icons{gtk_window_get_default_icon_list()};
    if (icons) impl_->own_icon = glib::add_ref(GDK_PIXBUF(icons->data));
  }
  glib::Object<GdkPixbuf> pixbuf;
  if (!rgba.empty()) {
    glib::Bytes bytes{g_bytes_new(rgba.data(), rgba.size())};
    // Expects `size` x `size` RGBA pixels without row padding, as set_default_icon does.
    pixbuf.reset(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4));
  } else {
    pixbuf = glib::add_ref(impl_->own_icon.get());
  }
  if (!pixbuf) return;
  // The default covers windows created later; the loop then sets the icon on those already open.
  gtk_window_set_default_icon(pixbuf.get());
  for (auto& [label, w] : impl_->windows) gtk_window_set_icon(GTK_WINDOW(w->window), pixbuf.get());
}

}  // namespace desktop
