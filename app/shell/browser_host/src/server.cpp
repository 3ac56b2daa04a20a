// The browser host's HTTP server: limits every connection before anything
// is routed (head size, head deadline, connection counts, body size), then
// the request checks (Host, Origin, token), page and file serving, the
// command endpoint and the server-sent events.
//
// libmicrohttpd runs one thread per connection, so a slow or stalled client
// holds only its own thread; the head deadline is ours (the library times
// out idle connections only) and is kept by a watchdog thread.
#include "browser_host/server.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include "core/log.hpp"
#include "host/secrets.hpp"

namespace browser_host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeadMemory = 32 * 1024;  // request line and headers of one request
constexpr unsigned kMaxConnections = 512;
constexpr unsigned kMaxPerPeer = 256;          // every peer is 127.0.0.1: a loose bound only
constexpr unsigned kIdleSeconds = 30;
constexpr std::size_t kMaxBody = 256u * 1024 * 1024;  // image bytes travel as JSON arrays

struct EventClient {
  std::string label;  // empty: receives every event
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> queue;
  std::string pending;  // what the last read could not take
  bool closed = false;
};

// One TCP connection; the watchdog reads it under Impl::connections_m.
struct Connection {
  int fd = -1;
  Clock::time_point waiting_since = Clock::now();
  bool in_request = false;
  bool shut = false;
};

// One POST to /ipc while its body arrives.
struct Upload {
  std::string name;
  std::string body;
  bool too_large = false;
};

std::string sse_frame(std::string_view event, const Json& payload) {
  std::string frame = "event: ";
  for (char c : event) frame += (c == '\n' || c == '\r') ? ' ' : c;
  frame += "\ndata: ";
  frame += payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  frame += "\n\n";
  return frame;
}

// Paths and query values reach the handlers as sent; each is decoded once,
// where its meaning is known.
size_t keep_escaped(void*, MHD_Connection*, char* s) { return std::strlen(s); }

std::string query_value(MHD_Connection* c, const char* key) {
  const char* raw = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, key);
  if (!raw) return {};
  return host::percent_decode(raw).value_or(raw);
}

std::string header(MHD_Connection* c, const char* name) {
  const char* value = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  return value ? value : "";
}

struct HeaderCount {
  int host = 0, content_length = 0, transfer_encoding = 0;
};

MHD_Result count_header(void* cls, MHD_ValueKind, const char* key, const char*) {
  auto* n = static_cast<HeaderCount*>(cls);
  n->host += strcasecmp(key, "Host") == 0;
  n->content_length += strcasecmp(key, "Content-Length") == 0;
  n->transfer_encoding += strcasecmp(key, "Transfer-Encoding") == 0;
  return MHD_YES;
}

// Two Host headers, or a body length given twice over, let two readers of
// one request disagree about it.
bool ambiguous_head(MHD_Connection* c) {
  HeaderCount n;
  MHD_get_connection_values(c, MHD_HEADER_KIND, count_header, &n);
  return n.host > 1 || n.content_length > 1 || (n.content_length > 0 && n.transfer_encoding > 0);
}

struct Reply {
  int status = 200;
  std::string body;
  std::string type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
};

void add_common_headers(MHD_Response* r) {
  MHD_add_response_header(r, "Cache-Control", "no-store");
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  // The token travels in the first page's URL: only our own server may see
  // the page address (it tells which window an event stream belongs to).
  MHD_add_response_header(r, "Referrer-Policy", "same-origin");
}

MHD_Result send(MHD_Connection* c, const Reply& reply) {
  auto* r = MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()),
                                            MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  add_common_headers(r);
  MHD_add_response_header(r, "Content-Type", reply.type.c_str());
  for (const auto& [name, value] : reply.headers) MHD_add_response_header(r, name.c_str(), value.c_str());
  auto queued = MHD_queue_response(c, static_cast<unsigned>(reply.status), r);
  MHD_destroy_response(r);
  return queued;
}

Reply json_reply(int status, const host::Answer& answer) {
  return {status, host::wire_answer(answer).dump(-1, ' ', false, Json::error_handler_t::replace), "application/json",
          {}};
}

}  // namespace

struct Server::Impl {
  Options options;
  MHD_Daemon* daemon = nullptr;
  int listen_fd = -1;
  int port = 0;
  std::mutex clients_m;
  std::list<std::shared_ptr<EventClient>> clients;
  std::mutex connections_m;
  std::condition_variable watchdog_cv;
  std::set<Connection*> connections;
  std::thread watchdog;
  std::atomic<bool> stopping{false};

  bool host_ok(MHD_Connection* c) const {
    auto host = header(c, "Host");
    auto p = std::to_string(port);
    return host == "127.0.0.1:" + p || host == "localhost:" + p;
  }

  bool origin_ok(MHD_Connection* c) const {
    const char* origin = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Origin");
    if (!origin) return true;
    auto p = std::to_string(port);
    return origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
  }

  // Header or query only: a cookie would go to every server on 127.0.0.1,
  // whatever its port.
  bool token_ok(MHD_Connection* c) const {
    if (const char* sent = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-Sonvel-Token"))
      return host::same_secret(sent, options.token);
    auto query = query_value(c, "token");
    return !query.empty() && host::same_secret(query, options.token);
  }

  // The embedded pages hold no secret; commands, events and local files do.
  static bool needs_token(std::string_view method, std::string_view path) {
    return method != "GET" || path == "/events" || path.starts_with(host::kFilePrefix);
  }

  std::optional<Reply> refusal(MHD_Connection* c, std::string_view method, std::string_view path) const {
    if (ambiguous_head(c)) return Reply{400, "bad request"};
    if (!host_ok(c) || !origin_ok(c)) return Reply{403, "forbidden"};
    if (needs_token(method, path) && !token_ok(c)) return Reply{401, "missing or wrong token"};
    return std::nullopt;
  }

  // The window label of the page that opened an event stream, from its
  // address; empty (every event) when the page is unknown.
  std::string label_of_page(MHD_Connection* c) const {
    auto referer = header(c, "Referer");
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

  Reply on_ipc(const Upload& upload) {
    if (upload.too_large) return {413, "request body too large"};
    Json args = Json::object();
    if (!upload.body.empty()) {
      auto parsed = core::json::parse(upload.body);
      if (!parsed) return json_reply(400, host::error_answer("invalid request body: " + parsed.error()));
      args = std::move(*parsed);
    }
    try {
      return json_reply(200, call(upload.name, args));
    } catch (const std::exception& e) {
      return json_reply(200, host::error_answer(std::string("command failed: ") + e.what()));
    }
  }

  // Runs on the connection's own thread, which may wait here: the library
  // gives every connection a thread of its own.
  ssize_t read_events(EventClient* client, char* buf, size_t max) {
    std::unique_lock lock(client->m);
    if (client->pending.empty()) {
      client->cv.wait_for(lock, std::chrono::seconds(15),
                          [&] { return !client->queue.empty() || client->closed || stopping; });
      if (client->closed || stopping) return MHD_CONTENT_READER_END_OF_STREAM;
      if (client->queue.empty()) client->pending = ": keep-alive\n\n";
      while (!client->queue.empty()) {
        client->pending += client->queue.front();
        client->queue.pop_front();
      }
    }
    size_t n = std::min(max, client->pending.size());
    std::memcpy(buf, client->pending.data(), n);
    client->pending.erase(0, n);
    return static_cast<ssize_t>(n);
  }

  MHD_Result on_events(MHD_Connection* c) {
    auto client = std::make_shared<EventClient>();
    auto label = query_value(c, "label");
    client->label = label.empty() ? label_of_page(c) : label;
    client->queue.push_back(": connected\n\n");
    {
      std::lock_guard lock(clients_m);
      clients.push_back(client);
    }
    auto* holder = new std::pair<Impl*, std::shared_ptr<EventClient>>(this, client);
    auto* r = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 4096,
        [](void* cls, uint64_t, char* buf, size_t max) {
          auto* h = static_cast<std::pair<Impl*, std::shared_ptr<EventClient>>*>(cls);
          return h->first->read_events(h->second.get(), buf, max);
        },
        holder,
        [](void* cls) {
          auto* h = static_cast<std::pair<Impl*, std::shared_ptr<EventClient>>*>(cls);
          {
            std::lock_guard lock(h->first->clients_m);
            h->first->clients.remove(h->second);
          }
          delete h;
        });
    if (!r) return MHD_NO;
    add_common_headers(r);
    MHD_add_response_header(r, "Content-Type", "text/event-stream");
    // A stream is quiet for long stretches by design.
    MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
    auto queued = MHD_queue_response(c, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return queued;
  }

  MHD_Result on_request(MHD_Connection* c, std::string_view path, std::string_view method, const char* upload,
                        size_t* upload_size, void** request) {
    if (!*request) {
      head_complete(c);
      if (auto refused = refusal(c, method, path)) return send(c, *refused);
      if (method == "POST" && path.starts_with("/ipc/") && path.size() > 5) {
        auto name = host::percent_decode(path.substr(5));
        if (!name) return send(c, Reply{400, "bad command name"});
        *request = new Upload{*name, {}, false};
        return MHD_YES;
      }
      if (method != "GET" && method != "HEAD") return send(c, Reply{405, "method not allowed"});
      if (path == "/events") return on_events(c);
      auto page = host::answer_page_request(path, options.assets, options.file_scope);
      return send(c, Reply{page.status, std::move(page.body), std::move(page.type), std::move(page.headers)});
    }
    auto* up = static_cast<Upload*>(*request);
    if (*upload_size > 0) {
      if (up->body.size() + *upload_size > kMaxBody) up->too_large = true;
      if (!up->too_large) up->body.append(upload, *upload_size);
      *upload_size = 0;
      return MHD_YES;
    }
    return send(c, on_ipc(*up));
  }

  Connection* connection_of(MHD_Connection* c) {
    const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
  }

  void head_complete(MHD_Connection* c) {
    std::lock_guard lock(connections_m);
    if (auto* conn = connection_of(c)) conn->in_request = true;
  }

  void request_done(MHD_Connection* c, void** request) {
    delete static_cast<Upload*>(*request);
    *request = nullptr;
    std::lock_guard lock(connections_m);
    if (auto* conn = connection_of(c)) {
      conn->in_request = false;
      conn->waiting_since = Clock::now();
    }
  }

  void connection_event(MHD_Connection* c, void** context, MHD_ConnectionNotificationCode what) {
    std::lock_guard lock(connections_m);
    if (what == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* conn = new Connection;
      if (const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD)) conn->fd = info->connect_fd;
      connections.insert(conn);
      *context = conn;
      return;
    }
    // Called before the library closes the socket, so the watchdog never
    // touches a number the system has given to another socket.
    auto* conn = static_cast<Connection*>(*context);
    connections.erase(conn);
    delete conn;
    *context = nullptr;
  }

  // Ends connections whose request head is not complete within the
  // deadline: a client that trickles its head keeps no thread for long.
  void keep_deadlines() {
    pthread_setname_np(pthread_self(), "sonvel-http-dog");
    std::unique_lock lock(connections_m);
    while (!stopping) {
      watchdog_cv.wait_for(lock, std::chrono::milliseconds(100));
      auto now = Clock::now();
      for (auto* conn : connections) {
        if (conn->in_request || conn->shut || conn->fd < 0 || now - conn->waiting_since < options.head_deadline) continue;
        ::shutdown(conn->fd, SHUT_RDWR);
        conn->shut = true;
      }
    }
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

namespace {

MHD_Result access_handler(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                          const char* upload, size_t* upload_size, void** request) {
  return static_cast<Server::Impl*>(cls)->on_request(c, url, method, upload, upload_size, request);
}

void completed(void* cls, MHD_Connection* c, void** request, MHD_RequestTerminationCode) {
  static_cast<Server::Impl*>(cls)->request_done(c, request);
}

void connection_notice(void* cls, MHD_Connection* c, void** context, MHD_ConnectionNotificationCode what) {
  static_cast<Server::Impl*>(cls)->connection_event(c, context, what);
}

// Bound without SO_REUSEPORT: a second process asking for the same port is
// told it is taken instead of sharing it.
std::expected<int, StartError> listen_on(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(StartError{StartError::Kind::kOther, std::string("browser host: ") + std::strerror(errno)});
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // restarts despite old connections
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EADDRINUSE)
      return std::unexpected(
          StartError{StartError::Kind::kPortInUse, "port " + std::to_string(port) + " on 127.0.0.1 is in use"});
    return std::unexpected(StartError{StartError::Kind::kOther, "browser host: cannot listen on 127.0.0.1:" +
                                                                    std::to_string(port) + ": " + std::strerror(err)});
  }
  return fd;
}

int bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

host::Answer default_host_op(std::string_view name, const Json& args) {
  (void)args;
  if (name.starts_with("host:window_")) return {true, nullptr};
  return host::error_answer(host::not_found(name));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<Server>, StartError> Server::start(Options options) {
  auto impl = std::make_unique<Impl>();
  if (options.token.empty()) options.token = host::random_token();
  impl->options = std::move(options);
  auto fd = listen_on(impl->options.port);
  if (!fd) return std::unexpected(fd.error());
  impl->listen_fd = *fd;
  impl->port = bound_port(*fd);
  auto* self = impl.get();
  impl->daemon = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC, 0, nullptr, nullptr,
      access_handler, self, MHD_OPTION_LISTEN_SOCKET, *fd, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kHeadMemory,
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMaxPerPeer,
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_NOTIFY_COMPLETED, completed, self,
      MHD_OPTION_NOTIFY_CONNECTION, connection_notice, self, MHD_OPTION_UNESCAPE_CALLBACK, keep_escaped, self,
      MHD_OPTION_END);
  if (!impl->daemon) {
    ::close(*fd);
    return std::unexpected(StartError{StartError::Kind::kOther, "browser host: the HTTP server did not start"});
  }
  impl->watchdog = std::thread([self] { self->keep_deadlines(); });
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
  impl_->watchdog_cv.notify_all();
  if (impl_->watchdog.joinable()) impl_->watchdog.join();
  // Quiesced first: the listening socket is ours to close.
  MHD_quiesce_daemon(impl_->daemon);
  MHD_stop_daemon(impl_->daemon);
  ::close(impl_->listen_fd);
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
