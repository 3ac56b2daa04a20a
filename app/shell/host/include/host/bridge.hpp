// What the pages and the backend exchange, independent of how the pages are
// shown (WebKit window or browser host). Both hosts take a Dispatch for own
// commands, an AssetLookup for the embedded pages and a FileScope for local
// file URLs, so tests drive them with fakes.
//
// Threads: a Dispatch is called on the host's calling thread (the GTK main
// thread, or an HTTP worker); the Reply it receives may run on any thread,
// exactly once.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace host {

using core::Json;

struct Answer {
  bool ok = true;
  Json value;  // the result, or the error value (normally a string)
};
using Reply = std::function<void(Answer)>;

// Returns false when `name` is not an own command; then it must not reply.
using Dispatch = std::function<bool(std::string_view name, const Json& args, Reply reply)>;

struct Asset {
  std::string body;  // decompressed bytes
  std::string mime;
};
// Exact lookup of one embedded path such as "/index.html"; nullopt when absent.
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

// True when a canonical absolute path may be served to the pages.
using FileScope = std::function<bool(const std::filesystem::path&)>;

// Sent with every page: scripts only from the app itself, no outside
// images, network only to the page's own origin. A build with outside
// services sends content_security_policy(its origins) instead.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; media-src 'self' data: blob:; font-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

// The origins a build's pages may reach: `connect` for requests (the hosted
// backend, the web app, sign-in, the calendar API, analytics), `media` for
// the explainer videos.
struct ServiceOrigins {
  std::vector<std::string> connect;
  std::vector<std::string> media;
};
// "https://host[:port]" of an https URL, or of an http URL on 127.0.0.1
// (services faked in tests); nullopt for anything else.
std::optional<std::string> service_origin(std::string_view url);
std::string content_security_policy(const ServiceOrigins& origins);

// The text the pages get for a name that is no own command.
std::string not_found(std::string_view name);

// {"ok": true, "value": v} or {"ok": false, "error": e}.
Json wire_answer(const Answer& answer);

// An error answer carrying a plain text.
inline Answer error_answer(std::string text) { return {false, Json(std::move(text))}; }

// Host operations are commands whose names start with this prefix.
inline constexpr std::string_view kHostPrefix = "host:";
inline bool is_host_op(std::string_view name) { return name.starts_with(kHostPrefix); }

// Embedded page lookup with the fallbacks the pages rely on: the path as is,
// then with ".html", then "/index.html". "/" and "" mean "/index.html".
// The query and fragment are ignored.
std::optional<Asset> serve_asset(const AssetLookup& lookup, std::string_view path);

// Content type by file extension (for local files and assets without one).
std::string_view mime_for(std::string_view path);

// Local file URLs: "<base>/__file/<absolute path, percent-encoded>".
inline constexpr std::string_view kFilePrefix = "/__file/";
std::string file_url_path(const std::filesystem::path& absolute);

// Why a local file was not served; the kind picks the status, the text is
// what the page sees.
struct FileError {
  enum class Kind { kNotFound, kNotAllowed, kNotReadable };
  Kind kind;
  std::string text;
};
// Reads a local file named by the (percent-decoded) path after kFilePrefix,
// after resolving symlinks and checking it against the scope.
[[nodiscard]] std::expected<Asset, FileError> read_local_file(std::string_view decoded_path, const FileScope& scope);

// Sent with every local file: files are data, never documents that run
// script or load anything on the app's origin.
inline constexpr std::string_view kLocalFilePolicy = "default-src 'none'; sandbox";

// The answer to a GET of a page or a local file, the same in both hosts.
struct PageAnswer {
  int status = 200;
  std::string body;
  std::string type;
  std::vector<std::pair<std::string, std::string>> headers;
};
// `path` is the raw request path (still percent-encoded, no query); pages
// carry `policy` as their Content-Security-Policy.
PageAnswer answer_page_request(std::string_view path, const AssetLookup& assets, const FileScope& scope,
                               std::string_view policy = kContentSecurityPolicy);

// "host:emit" arguments: an event for every page, or for the window `target`.
struct EmitRequest {
  std::string event;
  Json payload;
  std::string target;  // empty: every page
};
[[nodiscard]] Result<EmitRequest> parse_emit(const Json& args);

std::string percent_encode_path(std::string_view path);
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace host
