// The browser host: the same pages, commands and events as the desktop
// window, served over HTTP on 127.0.0.1 for machines without a display and
// for end-to-end tests in a browser.
//
//   GET  /?token=T, /copilot.html, /dictation.html, /assets/...   pages
//   POST /ipc/<cmd>   body: JSON args -> {"ok":true,"value":v} | {"ok":false,"error":e}
//   GET  /events?token=T[&label=main]   server-sent events
//   GET  /__file/<path>   local files inside the file scope
//   GET  /proof?nonce=<32 to 128 hex digits>   -> {"ok":true,"value":HMAC-SHA256(token, nonce) as hex};
//        needs no token: a page asks it first, and sends its token only when
//        the answer is right
//   POST /upload?name=<relative path>[&batch=<id>]   body: the file's bytes
//        -> {"ok":true,"value":{"path":p,"batch":id}}; files of one batch share a folder
//   DELETE /upload/<id>   removes a batch
//   POST /download/<cmd>  body: JSON args; the command answers a path inside the
//        transfer folder -> the file as an attachment, then the file is removed
//
// Commands, uploads, events and local files need the token: the header
// X-Sonvel-Token, or the query "token" only where a page cannot set a header
// (/events, /__file/); else 401. The
// embedded pages are served without it; the page takes the token from its
// first address and keeps it in memory only, never in a cookie (cookies
// reach every port of 127.0.0.1) or in the origin's storage. A Host other
// than 127.0.0.1:<port> / localhost:<port>, or a foreign Origin: 403, on
// every request.
//
// Before any of that, every connection is bounded: 32 KiB of request line
// and headers (else 431: our own answer up to 256 KiB, the library's bare
// one past it), the whole head within `head_deadline` (else the connection
// is closed), 1024 connections, request bodies of 256 MiB
// (uploads: `max_upload` a file, `max_batch` a batch, `keep_free` left on
// the disk, streamed to disk; names without control characters), and only
// after the token is known good. Every peer is 127.0.0.1, so the per-peer bound (256) counts
// only connections that have not yet carried the token: other local users
// cannot crowd out the page, whose requests carry it. A connection that
// carried the token also waits for its next request like any idle
// connection, not under the head deadline. Two Host headers, or
// Content-Length with another length or with chunked encoding: 400.
//
// Threads: every connection has a thread of its own; Dispatch is called
// there and its Reply may come from any thread. emit()/emit_to() may be
// called from any thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/events.hpp"
#include "core/result.hpp"
#include "host/bridge.hpp"

namespace browser_host {

using core::Json;

// Answers a "host:" operation (window, opener, exit...).
using HostOp = std::function<host::Answer(std::string_view name, const Json& args)>;

struct Options {
  int port = 0;       // 0: a free port chosen by the system
  std::string token;  // empty: a random one
  host::Dispatch dispatch;
  host::AssetLookup assets;
  host::FileScope file_scope;
  HostOp host_op;     // empty: window operations answer null, others an error
  std::chrono::milliseconds head_deadline{5000};
  // Sent with every embedded page.
  std::string content_security_policy = std::string(host::kContentSecurityPolicy);
  // A private folder for uploads and downloads (made 0700, emptied at start
  // and stop); empty: /upload and /download answer 404.
  std::filesystem::path transfer_dir;
  std::uint64_t max_upload = std::uint64_t{4} << 30;
  // All files of one upload batch (one import) together.
  std::uint64_t max_batch = std::uint64_t{16} << 30;
  // Uploads stop short of leaving less than this free on the transfer
  // folder's disk.
  std::uint64_t keep_free = std::uint64_t{1} << 30;
};

// Why the server did not start; kPortInUse carries the text
// "port <n> on 127.0.0.1 is in use".
struct StartError {
  enum class Kind { kPortInUse, kOther };
  Kind kind;
  std::string text;
};

class Server final : public core::EventSink {
 public:
  // Binds 127.0.0.1:<port> exclusively: a port another process listens on
  // is a kPortInUse error, never shared.
  [[nodiscard]] static std::expected<std::unique_ptr<Server>, StartError> start(Options options);
  ~Server() override;

  int port() const;
  const std::string& token() const;
  // "http://127.0.0.1:<port>/?token=<token>"
  std::string address() const;
  void stop();

  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The default answer of a "host:" operation in the browser: windows belong
// to the browser, so window operations succeed without doing anything.
host::Answer default_host_op(std::string_view name, const Json& args);

}  // namespace browser_host
