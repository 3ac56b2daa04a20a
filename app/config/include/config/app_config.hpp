// Build-time application context: identity, the declared main window, the
// updater settings, the plug-ins and what the pages may ask of the host.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct Identity {
  std::string_view product_name;
  std::string_view version;
  int major;
  int minor;
  int patch;
  std::string_view identifier;
  std::string_view description;
  std::string_view package_name;
  std::string_view authors;
};

struct MainWindow {
  std::string_view label = "main";
  std::string_view page = "index.html";
  std::string_view title = "Sonvel";
  int width = 1100;
  int height = 760;
  int min_width = 880;
  int min_height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focused = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool centered = false;
  // Off: the page receives drag-and-drop as ordinary page events.
  bool native_file_drop = false;
};

struct Updater {
  std::vector<std::string> endpoints;  // release manifests, in order of preference
  std::string pubkey;                  // minisign public key file, base64; empty: updates off
  bool enabled() const { return !pubkey.empty() && !endpoints.empty(); }
};

const Identity& identity();
const MainWindow& main_window();
Updater updater();

// The hosted backend's base URL (no trailing slash) and publishable key as
// built; empty when the build has none.
struct HostedBackend {
  std::string url;
  std::string key;
};
HostedBackend hosted_backend();

// The outside services the pages themselves reach, as built (the same list
// the pages' own policy is written from): `connect` for requests, `media`
// for the explainer videos. Empty settings are left out.
struct PageServices {
  std::vector<std::string> connect;
  std::vector<std::string> media;
};
PageServices page_services();

// The speech model download as the build pins it (size in bytes, SHA-256);
// each empty when the build does not know it.
struct WhisperModelPin {
  std::optional<std::uint64_t> size;
  std::string sha256;
};
WhisperModelPin whisper_model_pin();

// Pages load from a development server on this port in development builds.
inline constexpr int kDevServerPort = 1420;

// Registered by the shell in this order.
inline constexpr std::array<std::string_view, 5> kPlugins = {
    "opener", "process", "notification", "updater", "global-shortcut"};

// The windows the capability covers.
inline constexpr std::array<std::string_view, 3> kWindowLabels = {"main", "copilot", "dictation"};

// Capability checks for host operations requested by a page ("host:..." names).
bool window_label_known(std::string_view label);
bool host_op_allowed(std::string_view op);
// mailto, tel, http and https URLs, and the two settings-pane schemes.
bool may_open_url(std::string_view url);

// The 32 x 32 default window icon as RGBA pixels (4096 bytes): the product mark.
const std::array<std::uint8_t, 4096>& default_window_icon();

}  // namespace config
