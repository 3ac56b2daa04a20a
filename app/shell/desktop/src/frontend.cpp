// What the window and the browser host share: the embedded pages, the local
// file scope and the way commands reach the dispatcher and the main loop.
#include "frontend.hpp"

#include <optional>
#include <vector>

#include "commands/app_state.hpp"
#include "config/app_config.hpp"
#include "config/assets.hpp"
#include "config/file_scope.hpp"
#include "core/guarded.hpp"
#include "core/log.hpp"
#include "host/main_thread.hpp"
#include "shell/updater.hpp"

namespace frontend {

host::AssetLookup embedded_pages() {
  return [](std::string_view path) -> std::optional<host::Asset> {
    const auto* asset = config::assets::find(path);
    if (!asset) return std::nullopt;
    auto body = config::assets::decompress(*asset);
    if (!body) {
      core::log::line("sonvel: ", "embedded page " + std::string(path) + ": " + body.error());
      return std::nullopt;
    }
    return host::Asset{std::move(*body), std::string(host::mime_for(path))};
  };
}

std::string page_policy() {
  auto services = config::page_services();
  host::ServiceOrigins origins;
  for (const auto& url : services.connect)
    if (auto o = host::service_origin(url)) origins.connect.push_back(*o);
  for (const auto& url : services.media)
    if (auto o = host::service_origin(url)) origins.media.push_back(*o);
  return host::content_security_policy(origins);
}

// Local files the pages may load: the captures of the data folder or the
// save folder, never the database, the logs or the rest of the home folder.
// The save folder can change while the app runs, so it is read per request;
// when the database is busy (a dialog's nested loop may hold it on this very
// thread) the last known one is used.
host::FileScope file_scope(commands::AppContext& app_ctx, const fs::path& data_dir) {
  // Requests arrive on several threads in the browser host.
  auto last_save_root = std::make_shared<core::Guarded<std::optional<fs::path>>>();
  return [&app_ctx, data_dir, last_save_root](const fs::path& real) {
    std::vector<fs::path> roots{data_dir / "captures"};
    auto known = last_save_root->lock();
    if (!known) return false;
    if (auto* state = app_ctx.state<commands::AppState>()) {
      if (auto held = state->db.try_lock(); held && *held) **known = state->save_root(***held);
    }
    if (**known) roots.push_back(***known);
    std::error_code ec;
    if (fs::is_directory(real, ec)) return config::inside_roots(fs::canonical(real, ec), roots);
    return config::check_local_file(real.string(), roots).has_value();
  };
}

bool dispatch_to(shell::Dispatcher& dispatcher, std::string_view name, const Json& args, host::Reply reply) {
  return dispatcher.dispatch(name, args, [reply = std::move(reply)](shell::Answer a) {
    reply(host::Answer{a.ok, std::move(a.value)});
  });
}

void use_main_loop_for_commands(commands::AppContext& app_ctx) {
  app_ctx.set_main_poster([](const std::function<void()>& work) -> Status {
    host::run_on_main([&work] { work(); });
    return {};
  });
}

namespace {

updater::Config build_update_config() {
  auto settings = config::updater();
  std::error_code error;
  auto program = fs::read_symlink("/proc/self/exe", error);
  return {settings.endpoints, settings.pubkey, std::string(config::identity().version),
          error ? fs::path() : program.parent_path()};
}

}  // namespace

std::optional<host::Answer> update_op(std::string_view name, core::EventSink& events) {
  static auto service = std::make_shared<updater::Service>(build_update_config());
  if (name == "host:update_check") {
    auto offer = service->check();
    if (!offer) return host::error_answer(offer.error());
    return host::Answer{true, std::move(*offer)};
  }
  if (name == "host:update_install") {
    auto installed = service->install([&events](std::uint64_t got, std::optional<std::uint64_t> total) {
      events.emit("update://progress", Json{{"downloaded", got}, {"total", total ? Json(*total) : Json(nullptr)}});
    });
    if (!installed) return host::error_answer(installed.error());
    return host::Answer{true, nullptr};
  }
  return std::nullopt;
}

}  // namespace frontend
