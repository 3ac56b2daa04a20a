// HTTP client over libcurl: whole or streamed bodies, a time limit on silence
// (not on total length, so a long answer that keeps arriving is never cut),
// and cancellation through a shared flag. Only http and https; redirects are
// not followed unless a request asks for them, and then only to https, so
// headers such as Authorization never leave the host asked in clear.
//
//   core::http::Request req{.method = "POST", .url = url, .headers = {...}, .body = json};
//   auto res = TRY(core::http::send(req));            // whole body
//   auto end = TRY(core::http::stream(req, on_data));  // pieces as they arrive
//   auto end = TRY(core::http::stream(req, on_head, on_piece));  // head first (files)
//
// Every call blocks the calling thread; any number may run at once.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace core::http {

// Redirects are refused (the 3xx is the answer) or followed only to https
// addresses; a redirect to anything else fails the request.
enum class Redirects { Refuse, HttpsOnly };

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  std::chrono::seconds connect_timeout{30};
  // The transfer fails when nothing arrives for this long.
  std::chrono::seconds idle_timeout{120};
  // Set from any thread; the transfer stops within about a second.
  const std::atomic<bool>* cancel = nullptr;
  // Asks for the body from this byte on ("Range: bytes=N-").
  std::optional<std::uint64_t> range_from;
  Redirects redirects = Redirects::Refuse;
  // TCP keep-alive probes after this much idle time on the connection.
  std::optional<std::chrono::seconds> keepalive;
  // Extra trust anchors (PEM file) on top of the system's; empty: none.
  std::string ca_file;
  // The whole transfer fails after this long, even while data keeps arriving.
  std::optional<std::chrono::milliseconds> total_timeout;
};

struct Response {
  int status = 0;
  std::string body;
  // Set when the body broke off after the response head had arrived.
  std::optional<std::string> read_error;
};

// "429 Too Many Requests"; the bare number for codes without a known phrase.
std::string status_line(int status);

// Whole response. Fails when no response head arrived (connection, TLS,
// silence, cancel), with libcurl's text and detail.
[[nodiscard]] Result<Response> send(const Request& request);

// Streamed response: `on_data` gets the status and each piece of the body as
// it arrives; returning false stops the transfer.
struct StreamEnd {
  int status = 0;
  bool stopped = false;    // on_data returned false
  bool cancelled = false;  // the cancel flag was seen
  // Set when the body broke off after the response head had arrived.
  std::optional<std::string> read_error;
};
// Fails only when no response head arrived (the request could not be made).
[[nodiscard]] Result<StreamEnd> stream(const Request& request,
                         const std::function<bool(int status, std::string_view piece)>& on_data);

// The final response's head (after any redirects followed).
struct Head {
  int status = 0;
  std::optional<std::uint64_t> content_length;  // none when the server sent none
};
// Like stream(), with the head delivered once before the first piece (after
// the transfer for an empty body). Either callback returning false stops the
// transfer (StreamEnd::stopped).
Result<StreamEnd> stream(const Request& request, const std::function<bool(const Head& head)>& on_head,
                         const std::function<bool(std::string_view piece)>& on_piece);

// Where a token or key may be sent: https to any host; plain http only to
// this computer (127.0.0.1, localhost, [::1]); never an address with a user
// name or password in it, never a malformed one. The pages keep the same rule
// (`tokenMayGo`); both test suites read one table of cases.
bool token_may_go(std::string_view url);

}  // namespace core::http
