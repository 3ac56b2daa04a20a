// The browser host's HTTP server: request checks (Host, Origin, token),
// page and file serving, the command endpoint and the server-sent events.
#include "browser_host/server.hpp"

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "host/launch_token.hpp"

namespace browser_host {
namespace {

constexpr std::string_view kLog = "browser-host: ";
constexpr int kWorkers = 32;  // event streams and waiting async commands each hold one

struct EventClient {
  std::string label;  // empty: receives every event
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool closed = false;
};

std::string sse_frame(std::string_view event, const Json& payload) {
  std::string frame = "event: ";
  for (char c : event) frame += (c == '\n' || c == '\r') ? ' ' : c;
  frame += "\ndata: ";
  frame += payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  frame += "\n\n";
  return frame;
}

}  // namespace

struct Server::Impl {
  Options options;
  httplib::Server http;
  std::thread thread;
  int port = 0;
  std::string cookie_name;
  std::mutex clients_m;
  std::list<std::shared_ptr<EventClient>> clients;
  std::atomic<bool> stopping{false};
  std::atomic<bool> listen_ended{false};

  bool host_ok(const httplib::Request& req) const {
    auto host = req.get_header_value("Host");
    auto p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }

  bool origin_ok(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    auto origin = req.get_header_value("Origin");
    auto p = std::to_string(port);
    return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
  }

  std::string cookie_token(const httplib::Request& req) const {
    auto cookies = req.get_header_value("Cookie");
    std::string_view rest(cookies);
    while (!rest.empty()) {
      auto semi = rest.find(';');
      auto part = rest.substr(0, semi);
      while (part.starts_with(' ')) part.remove_prefix(1);
      if (part.starts_with(cookie_name + "=")) return std::string(part.substr(cookie_name.size() + 1));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    return {};
  }

  bool token_ok(const httplib::Request& req) const {
    const auto& token = options.token;
    if (req.has_header("X-Sonvel-Token")) return host::same_secret(req.get_header_value("X-Sonvel-Token"), token);
    if (req.has_param("token")) return host::same_secret(req.get_param_value("token"), token);
    auto cookie = cookie_token(req);
    return !cookie.empty() && host::same_secret(cookie, token);
  }

  static void no_store(httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    // The token travels in the first page's URL: only our own server may see
    // the page address (it tells which window an event stream belongs to).
    res.set_header("Referrer-Policy", "same-origin");
  }

  // The window label of the page that opened an event stream, from its
  // address; empty (every event) when the page is unknown.
  std::string label_of_page(const httplib::Request& req) const {
    auto referer = req.get_header_value("Referer");
    auto p = std::to_string(port);
    for (std::string base : {"http://127.0.0.1:" + p + "/", "http://localhost:" + p + "/"}) {
      if (!referer.starts_with(base)) continue;
      std::string_view path(referer);
      path.remove_prefix(base.size() - 1);
      path = path.substr(0, path.find_first_of("?#"));
      if (path == "/copilot.html" || path == "/copilot") return "copilot";
      if (path == "/dictation.html" || path == "/dictation") return "dictation";
      return "main";
    }
    return {};
  }

  httplib::Server::HandlerResponse check(const httplib::Request& req, httplib::Response& res) {
    no_store(res);
    if (!host_ok(req) || !origin_ok(req)) {
      res.status = 403;
      res.set_content("forbidden", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!token_ok(req)) {
      res.status = 401;
      res.set_content("missing or wrong token", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  host::Answer call(const std::string& name, const Json& args) {
    if (host::is_host_op(name)) return options.host_op ? options.host_op(name, args) : default_host_op(name, args);
    if (!options.dispatch) return host::error_answer(host::not_found(name));
    auto promise = std::make_shared<std::promise<host::Answer>>();
    auto answered = std::make_shared<std::once_flag>();
    auto future = promise->get_future();
    bool handled = options.dispatch(name, args, [promise, answered](host::Answer a) {
      std::call_once(*answered, [&] { promise->set_value(std::move(a)); });
    });
    if (!handled) return host::error_answer(host::not_found(name));
    return future.get();
  }

  void on_ipc(const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    Json args = Json::object();
    if (!req.body.empty()) {
      auto parsed = core::json::parse(req.body);
      if (!parsed) {
        res.status = 400;
        res.set_content(host::wire_answer(host::error_answer("invalid request body: " + parsed.error())).dump(),
                        "application/json");
        return;
      }
      args = std::move(*parsed);
    }
    host::Answer answer;
    try {
      answer = call(name, args);
    } catch (const std::exception& e) {
      answer = host::error_answer(std::string("command failed: ") + e.what());
    }
    res.set_content(host::wire_answer(answer).dump(-1, ' ', false, Json::error_handler_t::replace),
                    "application/json");
  }

  void on_events(const httplib::Request& req, httplib::Response& res) {
    auto client = std::make_shared<EventClient>();
    client->label = req.has_param("label") ? req.get_param_value("label") : label_of_page(req);
    client->queue.push_back(": connected\n\n");
    {
      std::lock_guard lock(clients_m);
      clients.push_back(client);
    }
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, client](size_t, httplib::DataSink& sink) {
          std::string out;
          {
            std::unique_lock lock(client->m);
            client->cv.wait_for(lock, std::chrono::seconds(15),
                                [&] { return !client->queue.empty() || client->closed || stopping; });
            if (client->closed || stopping) return false;
            if (client->queue.empty()) out = ": keep-alive\n\n";
            while (!client->queue.empty()) {
              out += client->queue.front();
              client->queue.pop_front();
            }
          }
          return sink.write(out.data(), out.size());
        },
        [this, client](bool) {
          std::lock_guard lock(clients_m);
          clients.remove(client);
        });
  }

  void on_get(const httplib::Request& req, httplib::Response& res) {
    if (req.path.starts_with(host::kFilePrefix)) {
      auto decoded = host::percent_decode(std::string_view(req.path).substr(host::kFilePrefix.size() - 1));
      auto file = decoded ? host::read_local_file(*decoded, options.file_scope)
                          : Result<host::Asset>(core::fail("file not allowed: bad path"));
      if (!file) {
        res.status = file.error().starts_with("file not found") ? 404 : 403;
        res.set_content(file.error(), "text/plain");
        return;
      }
      res.set_content(std::move(file->body), file->mime);
      return;
    }
    auto asset = options.assets ? host::serve_asset(options.assets, req.path) : std::nullopt;
    if (!asset) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (asset->mime.starts_with("text/html")) {
      res.set_header("Content-Security-Policy", std::string(host::kContentSecurityPolicy));
      if (req.has_param("token"))
        res.set_header("Set-Cookie", cookie_name + "=" + options.token + "; Path=/; HttpOnly; SameSite=Strict");
    }
    res.set_content(std::move(asset->body), asset->mime);
  }

  void broadcast(std::string_view label, std::string_view event, const Json& payload) {
    auto frame = sse_frame(event, payload);
    std::lock_guard lock(clients_m);
    for (auto& client : clients) {
      if (!label.empty() && !client->label.empty() && client->label != label) continue;
      std::lock_guard cl(client->m);
      client->queue.push_back(frame);
      client->cv.notify_one();
    }
  }
};

host::Answer default_host_op(std::string_view name, const Json& args) {
  if (name.starts_with("host:window_")) return {true, nullptr};
  return host::error_answer(host::not_found(name));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Server>> Server::start(Options options) {
  auto impl = std::make_unique<Impl>();
  if (options.token.empty()) options.token = host::random_token();
  impl->options = std::move(options);
  auto* self = impl.get();
  auto& http = impl->http;
  http.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  http.set_pre_routing_handler([self](const auto& req, auto& res) { return self->check(req, res); });
  http.Post(R"(/ipc/(.+))", [self](const auto& req, auto& res) { self->on_ipc(req, res); });
  http.Get("/events", [self](const auto& req, auto& res) { self->on_events(req, res); });
  http.Get(R"(/.*)", [self](const auto& req, auto& res) { self->on_get(req, res); });

  int port = impl->options.port;
  if (port == 0) {
    port = http.bind_to_any_port("127.0.0.1");
    if (port <= 0) return core::fail("browser host: cannot listen on 127.0.0.1");
  } else if (!http.bind_to_port("127.0.0.1", port)) {
    return core::fail("browser host: cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  impl->port = port;
  impl->cookie_name = "sonvel_token_" + std::to_string(port);
  impl->thread = std::thread([self] {
    pthread_setname_np(pthread_self(), "sonvel-http");
    self->http.listen_after_bind();
    self->listen_ended = true;
  });
  // stop() before the loop is running would be lost and leave it running.
  while (!impl->http.is_running() && !impl->listen_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() { stop(); }

void Server::stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  {
    std::lock_guard lock(impl_->clients_m);
    for (auto& client : impl_->clients) {
      std::lock_guard cl(client->m);
      client->closed = true;
      client->cv.notify_all();
    }
  }
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int Server::port() const { return impl_->port; }
const std::string& Server::token() const { return impl_->options.token; }
std::string Server::address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->options.token;
}

void Server::emit(std::string_view event, const Json& payload) { impl_->broadcast({}, event, payload); }
void Server::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  impl_->broadcast(label, event, payload);
}

}  // namespace browser_host
