// The indicator behind tray::TrayView: menu rebuilt whole on every change,
// actions handed to tray::on_menu_event, the quit question as a dialog.
#include "tray_icon.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "core/files.hpp"
#include "core/log.hpp"
#include "glib_handles.hpp"
#include "shell/app_icon.hpp"

namespace desktop {
namespace {

constexpr std::string_view kLog = "tray: ";

// What one menu item needs when it is clicked. Each item owns its own copy of the id, because the
// menu model may be gone by then; `ctx` is borrowed and must outlive the menu.
struct MenuAction {
  commands::AppContext* ctx;
  std::string id;
};

class IndicatorTray final : public tray::TrayView {
 public:
  IndicatorTray(App& app, commands::AppContext& ctx, const std::filesystem::path& icon_dir) : app_(app), ctx_(ctx) {
    std::string icon = write_icon(icon_dir);
    // If the icon could not be written the name is empty, and the indicator is still created, so
    // the menu remains available.
    indicator_.reset(app_indicator_new(std::string(tray::kIconId).c_str(), icon.empty() ? "" : icon.c_str(),
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    app_indicator_set_title(indicator_.get(), std::string(tray::kTooltip).c_str());
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
    // The signal carries the App and not this object. Since `app_` is a reference, &app_ is the
    // address of the App itself, which on_connection casts back.
    g_signal_connect(indicator_.get(), APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection), &app_);
  }

  // Builds a new GtkMenu from the model and swaps it in, so nothing from the previous menu has to
  // be compared or updated.
  void set_menu(const tray::Menu& model) override {
    auto* menu = gtk_menu_new();
    for (const auto& item : model) {
      GtkWidget* widget = item.separator() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      if (!item.separator()) {
        gtk_widget_set_name(widget, item.id.c_str());
        // The closure owns the MenuAction: GLib calls the deleter when the closure goes away with
        // its menu item, so a rebuilt menu does not leave old actions behind.
        g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), new MenuAction{&ctx_, item.id},
                              [](gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); },
                              GConnectFlags(0));
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    // GTK 3 widgets start hidden, so without this the menu would have no visible items.
    gtk_widget_show_all(menu);
    // The indicator keeps its own reference; the old menu goes with it.
    app_indicator_set_menu(indicator_.get(), GTK_MENU(menu));
  }

  void set_tooltip(const std::string& text) override { app_indicator_set_title(indicator_.get(), text.c_str()); }

  void show_main() override { app_.reopen(); }

  bool confirm_quit_while_recording() override {
    // The question is passed as an argument to "%s" so that a percent sign in it is not read as a
    // format. GTK's stock buttons are left out because the two added below name their outcome.
    auto* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                          std::string(tray::kQuitQuestion).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Sonvel");
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Keep recording", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Quit", GTK_RESPONSE_ACCEPT);
    // Pressing Enter keeps the recording going; quitting needs a deliberate choice.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Escape or closing the dialog gives some other response, which also counts as "keep
    // recording".
    return answer == GTK_RESPONSE_ACCEPT;
  }

  void quit() override { app_.exit(0); }

  Status notify(const std::string& title, const std::string& body) override { return app_.notify(title, body); }

 private:
  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* action = static_cast<MenuAction*>(data);
    tray::on_menu_event(*action->ctx, action->id);
  }

  static void on_connection(AppIndicator*, gboolean connected, gpointer data) {
    // App::tray_shown then reflects whether a host shows the icon, and the main window's close
    // handling depends on it.
    static_cast<App*>(data)->set_tray_shown(connected != FALSE);
  }

  // Returns the path of the written PNG, or an empty string if the folder or the file could not be
  // made.
  static std::string write_icon(const std::filesystem::path& dir) {
    if (!core::create_private_folders(dir)) return {};
    auto pixels = tray_mark_rgba();
    // g_bytes_new copies the pixels, so the pixbuf does not depend on the vector.
    glib::Bytes bytes{g_bytes_new(pixels.data(), pixels.size())};
    // Four bytes per pixel, 8 bits per channel with alpha: a row is 44 * 4 = 176 bytes and the
    // whole image 176 * 44 = 7744. The buffer from tray_mark_rgba must match this layout.
    glib::Object<GdkPixbuf> pixbuf{gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, kTrayMarkSize,
                                                             kTrayMarkSize, kTrayMarkSize * 4)};
    const auto file = dir / "sonvel-tray.png";
    glib::Error error;
    if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", error.out(), nullptr)) {
      core::log::line(kLog, "could not write the tray icon: " + error.text());
      return {};
    }
    return file.string();
  }

  App& app_;
  commands::AppContext& ctx_;
  glib::Object<AppIndicator> indicator_;
};

}  // namespace

std::vector<std::uint8_t> tray_mark_rgba() { return app_icon::render_mark(kTrayMarkSize, {0xe7, 0xe5, 0xe4}); }

std::shared_ptr<tray::TrayView> make_tray_icon(App& app, commands::AppContext& ctx,
                                               const std::filesystem::path& icon_dir) {
  return std::make_shared<IndicatorTray>(app, ctx, icon_dir);
}

}  // namespace desktop
