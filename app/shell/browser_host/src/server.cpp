// The browser host's HTTP server: limits every connection before anything
// is routed (head size, head deadline, connection counts, body size), then
// the request checks (Host, Origin, token), page and file serving, the
// command endpoint, uploads and downloads through the transfer folder, and
// the server-sent events.
//
// libmicrohttpd runs one thread per connection, so a slow or stalled client
// holds only its own thread; the head deadline is ours (the library times
// out idle connections only) and is kept by a watchdog thread.
#include "browser_host/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/log.hpp"
#include "host/launch_token.hpp"

namespace browser_host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHead = 32 * 1024;  // request line and headers of one request
// The library answers a head that outgrows its memory with a bare page of
// its own; with room to spare past kMaxHead, heads up to that size get our
// own answer, and pages are only touched as bytes arrive.
constexpr std::size_t kConnectionMemory = 256 * 1024;
constexpr unsigned kMaxConnections = 1024;
// Connections of one peer that have not carried the token. Every peer is
// 127.0.0.1, other local users included, so connections that carried it
// are not counted: the page keeps room.
constexpr unsigned kMaxUntrustedPerPeer = 256;
constexpr unsigned kIdleSeconds = 30;
constexpr std::size_t kMaxBody = 256u * 1024 * 1024;  // image bytes travel as JSON arrays
// One upload batch is one import: a file, or the files of a folder within
// the folder scan's bounds (500 files, four levels below the folder).
constexpr unsigned kMaxBatchFiles = 500;
constexpr std::size_t kMaxUploadSegments = 6;  // the folder, four levels below it, the file
constexpr std::size_t kMaxUploadName = 1024;
constexpr std::string_view kProofPath = "/proof";
// Free space checks while an upload streams: at most this many bytes apart.
constexpr std::uint64_t kSpaceCheckBytes = 16u << 20;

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
  std::string peer;
  Clock::time_point waiting_since = Clock::now();
  bool in_request = false;
  bool shut = false;
  bool trusted = false;  // has carried the token
};

// One request with a body while it arrives: a command (/ipc, /download) or
// a file streamed into the transfer folder (/upload).
struct Request {
  enum class Kind { kCommand, kDownload, kUpload };
  Kind kind = Kind::kCommand;
  std::string name;  // the command
  std::string body;
  bool too_large = false;
  // Uploads:
  int fd = -1;
  std::filesystem::path path;
  std::string batch;
  std::uint64_t size = 0;
  std::uint64_t unchecked = 0;  // written since the last look at the free space
  std::string failure;
  int failure_status = 500;
  bool finished = false;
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

MHD_Result add_size(void* cls, MHD_ValueKind, const char* key, const char* value) {
  *static_cast<std::size_t*>(cls) += std::strlen(key) + (value ? std::strlen(value) : 0) + 4;
  return MHD_YES;
}

// About the bytes of the request line and headers as sent.
std::size_t head_size(MHD_Connection* c, std::string_view method, std::string_view path) {
  std::size_t size = method.size() + path.size() + 12;
  MHD_get_connection_values(c, static_cast<MHD_ValueKind>(MHD_HEADER_KIND | MHD_GET_ARGUMENT_KIND), add_size, &size);
  return size;
}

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

std::string peer_of(MHD_Connection* c) {
  const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  const auto* addr = info->client_addr;
  if (addr->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
  } else if (addr->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text);
  }
  return text;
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
  std::map<std::string, unsigned> untrusted;  // by peer address
  struct BatchUse {
    unsigned files = 0;  // begun
    std::uint64_t bytes = 0;  // received, of files not dropped
  };
  std::mutex batches_m;
  std::map<std::string, BatchUse> batches;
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
  // whatever its port. The query only where a page cannot set a header (an
  // event stream, an image or media element): an address with the token in
  // it ends up in more places than a header does.
  bool token_ok(MHD_Connection* c, std::string_view path) const {
    if (const char* sent = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-Sonvel-Token"))
      return host::same_secret(sent, options.token);
    if (path != "/events" && !path.starts_with(host::kFilePrefix)) return false;
    auto query = query_value(c, "token");
    return !query.empty() && host::same_secret(query, options.token);
  }

  // The embedded pages hold no secret; commands, events and local files do.
  // The proof is what a page asks before it sends the token at all.
  static bool needs_token(std::string_view method, std::string_view path) {
    if (path == kProofPath) return false;
    return method != "GET" || path == "/events" || path.starts_with(host::kFilePrefix);
  }

  // The answer to a page's nonce: a page sends its token only to a server
  // that knows it, never to whoever took the port after Sonvel stopped.
  Reply proof(MHD_Connection* c, std::string_view method) const {
    if (method != "GET") return Reply{405, "method not allowed"};
    auto nonce = query_value(c, "nonce");
    if (!host::nonce_ok(nonce)) return json_reply(400, host::error_answer("proof: the nonce must be 32 to 128 hex digits"));
    return json_reply(200, host::Answer{true, host::token_proof(options.token, nonce)});
  }

  std::optional<Reply> refusal(MHD_Connection* c, std::string_view method, std::string_view path) {
    if (head_size(c, method, path) > kMaxHead) return Reply{431, "request header fields too large"};
    if (ambiguous_head(c)) return Reply{400, "bad request"};
    if (!host_ok(c) || !origin_ok(c)) return Reply{403, "forbidden"};
    bool token = token_ok(c, path);
    if (!trust(c, token)) return Reply{503, "too many connections"};
    if (needs_token(method, path) && !token) return Reply{401, "missing or wrong token"};
    return std::nullopt;
  }

  // Marks a connection whose request carried the token; false when an
  // untrusted one is over its peer's bound.
  bool trust(MHD_Connection* c, bool token) {
    std::lock_guard lock(connections_m);
    auto* conn = connection_of(c);
    if (!conn || conn->trusted) return true;
    if (token) {
      conn->trusted = true;
      forget_untrusted(conn->peer);
      return true;
    }
    auto n = untrusted.find(conn->peer);
    return n == untrusted.end() || n->second <= kMaxUntrustedPerPeer;
  }

  void forget_untrusted(const std::string& peer) {
    auto n = untrusted.find(peer);
    if (n == untrusted.end()) return;
    if (--n->second == 0) untrusted.erase(n);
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

  Reply on_ipc(const Request& request) {
    if (request.too_large) return {413, "request body too large"};
    Json args = Json::object();
    if (!request.body.empty()) {
      auto parsed = core::json::parse(request.body);
      if (!parsed) return json_reply(400, host::error_answer("invalid request body: " + parsed.error()));
      args = std::move(*parsed);
    }
    host::Answer answer;
    try {
      answer = call(request.name, args);
    } catch (const std::exception& e) {
      return json_reply(200, host::error_answer(std::string("command failed: ") + e.what()));
    }
    if (request.kind == Request::Kind::kDownload) return download(answer);
    return json_reply(200, answer);
  }

  // --- transfer folder ------------------------------------------------------

  // The command wrote a file into the transfer folder: the file goes to the
  // page as an attachment and leaves the folder. A failed command, a
  // cancelled one (null) or a path elsewhere answers as /ipc does, so the
  // page never receives part of a file.
  Reply download(const host::Answer& answer) {
    if (!answer.ok || answer.value.is_null()) return json_reply(200, answer);
    if (!answer.value.is_string()) return json_reply(200, host::error_answer("download failed: no file was made"));
    std::filesystem::path path = answer.value.get<std::string>();
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    auto root = std::filesystem::canonical(options.transfer_dir, ec);
    if (ec || real.parent_path().parent_path() != root)
      return json_reply(200, host::error_answer("download failed: the file is not in the transfer folder"));
    auto body = read_whole(real);
    remove_batch(real.parent_path().filename().string());
    if (!body) return json_reply(200, host::error_answer("download failed: " + body.error()));
    Reply reply{200, std::move(*body), std::string(host::mime_for(real.string())), {}};
    reply.headers.emplace_back("Content-Disposition", attachment(real.filename().string()));
    return reply;
  }

  static Result<std::string> read_whole(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return core::fail(std::strerror(errno));
    std::string out;
    char buf[65536];
    for (;;) {
      auto n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        return core::fail(std::strerror(err));
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
  }

  // The name as given (UTF-8, percent-encoded) and an ASCII stand-in for
  // older readers.
  static std::string attachment(const std::string& name) {
    std::string plain;
    for (unsigned char ch : name) plain += (ch < 0x20 || ch >= 0x7f || ch == '"' || ch == '\\') ? '_' : static_cast<char>(ch);
    std::string encoded;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char ch : name) {
      if (std::isalnum(ch) || ch == '.' || ch == '-' || ch == '_') {
        encoded += static_cast<char>(ch);
      } else {
        encoded += '%';
        encoded += kHex[ch >> 4];
        encoded += kHex[ch & 15];
      }
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
  }

  static bool batch_id_ok(std::string_view id) {
    return id.size() == 32 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  }

  void remove_batch(const std::string& id) {
    if (!batch_id_ok(id)) return;
    std::error_code ec;
    std::filesystem::remove_all(options.transfer_dir / id, ec);
    std::lock_guard lock(batches_m);
    batches.erase(id);
  }

  // Emptied at start and stop: uploads and downloads live only as long as
  // the import or export that needed them.
  void empty_transfer_dir() {
    if (options.transfer_dir.empty()) return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(options.transfer_dir, ec))
      std::filesystem::remove_all(entry.path(), ec);
  }

  // A relative path of plain names: no "..", no hidden or empty parts, no
  // absolute path, within the folder scan's depth.
  static bool upload_name_ok(std::string_view name) {
    if (name.empty() || name.size() > kMaxUploadName || name.find('\0') != std::string_view::npos) return false;
    std::size_t segments = 0;
    for (std::size_t start = 0; start <= name.size();) {
      auto end = name.find('/', start);
      if (end == std::string_view::npos) end = name.size();
      auto part = name.substr(start, end - start);
      if (part.empty() || part.front() == '.' || ++segments > kMaxUploadSegments) return false;
      start = end + 1;
    }
    return true;
  }

  // CR and LF would split the name wherever it is written into a line
  // (logs, the import's messages); C1 controls (U+0080 to U+009F) too.
  static bool has_control_character(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
      auto ch = static_cast<unsigned char>(name[i]);
      if (ch < 0x20 || ch == 0x7f) return true;
      if (ch == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
          static_cast<unsigned char>(name[i + 1]) <= 0x9f)
        return true;
    }
    return false;
  }

  static std::string size_text(std::uint64_t bytes) {
    if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GB";
    return std::to_string(bytes >> 20) + " MB";
  }
  std::string larger_than_text() const { return "this file is larger than " + size_text(options.max_upload); }
  std::string batch_cap_text() const { return "upload failed: one import takes at most " + size_text(options.max_batch); }
  std::string low_space_text() const {
    return "upload failed: the disk would have less than " + size_text(options.keep_free) + " free";
  }

  // Whether `more` bytes still leave the space the rest of the system needs.
  bool room_for(std::uint64_t more) const {
    struct statvfs fs {};
    if (::statvfs(options.transfer_dir.c_str(), &fs) != 0) return true;  // unknown: the write itself will tell
    auto available = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return available >= options.keep_free && available - options.keep_free >= more;
  }

  // The head of an upload: where the file goes. An error reply, or the
  // request with its file open.
  std::expected<std::unique_ptr<Request>, Reply> begin_upload(MHD_Connection* c) {
    auto refuse = [](int status, std::string text) {
      return std::unexpected(json_reply(status, host::error_answer(std::move(text))));
    };
    if (options.transfer_dir.empty()) return std::unexpected(Reply{404, "not found"});
    auto name = query_value(c, "name");
    if (has_control_character(name)) return refuse(400, "upload failed: the file name holds a control character");
    if (!upload_name_ok(name)) return refuse(400, "upload failed: not a plain relative file name");
    std::uint64_t declared = 0;
    if (auto length = header(c, "Content-Length"); !length.empty()) {
      errno = 0;
      char* end = nullptr;
      auto n = std::strtoull(length.c_str(), &end, 10);
      if (errno == 0 && end && *end == '\0') declared = n;
      if (declared > options.max_upload) return refuse(413, larger_than_text());
      if (!room_for(declared)) return refuse(507, low_space_text());
    }
    auto batch = query_value(c, "batch");
    std::error_code ec;
    if (batch.empty()) {
      batch = host::random_token().substr(0, 32);
      if (::mkdir((options.transfer_dir / batch).c_str(), 0700) != 0)
        return refuse(500, std::string("upload failed: ") + std::strerror(errno));
    } else if (!batch_id_ok(batch) || !std::filesystem::is_directory(options.transfer_dir / batch, ec)) {
      return refuse(400, "upload failed: unknown upload batch");
    }
    {
      std::lock_guard lock(batches_m);
      auto& use = batches[batch];
      if (++use.files > kMaxBatchFiles)
        return refuse(413, "upload failed: one import takes at most " + std::to_string(kMaxBatchFiles) + " files");
      if (use.bytes + declared > options.max_batch) return refuse(413, batch_cap_text());
    }
    auto path = options.transfer_dir / batch / name;
    // Folders made here are ours: a name that meets anything else (a link,
    // a file) is refused by mkdir or O_NOFOLLOW below.
    for (auto folder = options.transfer_dir / batch; auto& part : std::filesystem::path(name).parent_path()) {
      folder /= part;
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return refuse(500, std::string("upload failed: ") + std::strerror(errno));
      struct stat st {};
      if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return refuse(400, "upload failed: not a folder: " + part.string());
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) return refuse(409, "upload failed: this file is already being uploaded");
    if (fd < 0) return refuse(500, std::string("upload failed: ") + std::strerror(errno));
    auto request = std::make_unique<Request>();
    request->kind = Request::Kind::kUpload;
    request->fd = fd;
    request->path = path;
    request->batch = batch;
    return request;
  }

  // A piece of an upload's body goes straight to its file, within the
  // file's cap, its batch's cap and the free space kept on the disk.
  void upload_piece(Request& up, const char* data, size_t size) {
    if (up.too_large || !up.failure.empty()) return;
    up.size += size;
    bool batch_full = false;
    {
      std::lock_guard lock(batches_m);
      if (auto use = batches.find(up.batch); use != batches.end()) {
        use->second.bytes += size;
        batch_full = use->second.bytes > options.max_batch;
      }
    }
    up.unchecked += size;
    bool low_space = up.unchecked >= kSpaceCheckBytes && !room_for(0);
    if (up.unchecked >= kSpaceCheckBytes) up.unchecked = 0;
    if (up.size > options.max_upload) {
      up.too_large = true;
    } else if (batch_full) {
      up.failure = batch_cap_text();
      up.failure_status = 413;
    } else if (low_space) {
      up.failure = low_space_text();
      up.failure_status = 507;
    } else {
      write_piece(up, data, size);
      return;
    }
    drop_upload(up);
  }

  void write_piece(Request& up, const char* data, size_t size) {
    while (size > 0) {
      auto n = ::write(up.fd, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        up.failure = std::string("upload failed: ") + std::strerror(errno);
        drop_upload(up);
        return;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

  // The file goes, and its bytes no longer count against its batch.
  void drop_upload(Request& up) {
    if (up.fd >= 0) ::close(up.fd);
    up.fd = -1;
    std::error_code ec;
    std::filesystem::remove(up.path, ec);
    std::lock_guard lock(batches_m);
    if (auto use = batches.find(up.batch); use != batches.end()) {
      use->second.bytes -= std::min(use->second.bytes, up.size);
      up.size = 0;
    }
  }

  Reply finish_upload(Request& up) {
    if (up.too_large) return json_reply(413, host::error_answer(larger_than_text()));
    if (!up.failure.empty()) return json_reply(up.failure_status, host::error_answer(up.failure));
    if (::close(up.fd) != 0) {
      up.fd = -1;
      drop_upload(up);
      return json_reply(500, host::error_answer(std::string("upload failed: ") + std::strerror(errno)));
    }
    up.fd = -1;
    up.finished = true;
    return json_reply(200, host::Answer{true, Json{{"path", up.path.string()}, {"batch", up.batch}}});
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
      for (auto [prefix, kind] : {std::pair{std::string_view("/ipc/"), Request::Kind::kCommand},
                                  std::pair{std::string_view("/download/"), Request::Kind::kDownload}}) {
        if (method != "POST" || !path.starts_with(prefix) || path.size() == prefix.size()) continue;
        if (kind == Request::Kind::kDownload && options.transfer_dir.empty()) return send(c, Reply{404, "not found"});
        auto name = host::percent_decode(path.substr(prefix.size()));
        if (!name) return send(c, Reply{400, "bad command name"});
        auto* r = new Request;
        r->kind = kind;
        r->name = *name;
        *request = r;
        return MHD_YES;
      }
      if (method == "POST" && path == "/upload") {
        auto begun = begin_upload(c);
        if (!begun) return send(c, begun.error());
        *request = begun->release();
        return MHD_YES;
      }
      if (method == "DELETE" && path.starts_with("/upload/")) {
        auto id = std::string(path.substr(8));
        if (!batch_id_ok(id)) return send(c, Reply{404, "not found"});
        remove_batch(id);
        return send(c, json_reply(200, host::Answer{true, nullptr}));
      }
      if (path == kProofPath) return send(c, proof(c, method));
      if (method != "GET" && method != "HEAD") return send(c, Reply{405, "method not allowed"});
      if (path == "/events") return on_events(c);
      auto page = host::answer_page_request(path, options.assets, options.file_scope, options.content_security_policy);
      return send(c, Reply{page.status, std::move(page.body), std::move(page.type), std::move(page.headers)});
    }
    auto* r = static_cast<Request*>(*request);
    if (r->kind == Request::Kind::kUpload) {
      if (*upload_size > 0) {
        upload_piece(*r, upload, *upload_size);
        *upload_size = 0;
        // Over the cap without a length given up front (a page always gives
        // one, and is answered before any byte): the connection ends, the
        // rest is never read.
        if (r->too_large || !r->failure.empty()) return MHD_NO;
        return MHD_YES;
      }
      return send(c, finish_upload(*r));
    }
    if (*upload_size > 0) {
      if (r->body.size() + *upload_size > kMaxBody) r->too_large = true;
      if (!r->too_large) r->body.append(upload, *upload_size);
      *upload_size = 0;
      return MHD_YES;
    }
    return send(c, on_ipc(*r));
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
    if (auto* r = static_cast<Request*>(*request)) {
      // An upload that did not arrive whole leaves nothing behind.
      if (r->kind == Request::Kind::kUpload && !r->finished) drop_upload(*r);
      delete r;
    }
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
      conn->peer = peer_of(c);
      ++untrusted[conn->peer];
      connections.insert(conn);
      *context = conn;
      return;
    }
    // Called before the library closes the socket, so the watchdog never
    // touches a number the system has given to another socket.
    auto* conn = static_cast<Connection*>(*context);
    if (!conn) return;
    if (!conn->trusted) forget_untrusted(conn->peer);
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
        if (conn->in_request || conn->shut || conn->trusted || conn->fd < 0 ||
            now - conn->waiting_since < options.head_deadline)
          continue;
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
  if (!options.transfer_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.transfer_dir, ec);
    if (ec || ::chmod(options.transfer_dir.c_str(), 0700) != 0)
      return std::unexpected(StartError{StartError::Kind::kOther, "browser host: cannot prepare the transfer folder " +
                                                                      options.transfer_dir.string()});
  }
  impl->options = std::move(options);
  impl->empty_transfer_dir();
  auto fd = listen_on(impl->options.port);
  if (!fd) return std::unexpected(fd.error());
  impl->listen_fd = *fd;
  impl->port = bound_port(*fd);
  auto* self = impl.get();
  impl->daemon = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC, 0, nullptr, nullptr,
      access_handler, self, MHD_OPTION_LISTEN_SOCKET, *fd, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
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
  impl_->empty_transfer_dir();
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
