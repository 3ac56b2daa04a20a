// Browser sign-in helpers: a one-shot HTTP listener on 127.0.0.1 (and [::1]
// at the same port) that the browser is redirected to (open, wait, cancel),
// answering it with a small "You're connected" page, and the Microsoft token
// request posted from here. The pages make the state value and the PKCE
// verifier and hand the state to the wait, which takes only a redirect that
// carries it; the redirect's query comes back exactly as sent, still
// percent-encoded, and the token reply is passed through whatever its status.
//
//   auto port = TRY(msoauth::oauth_loopback_listen(std::nullopt, state));
//   auto query = TRY(msoauth::oauth_loopback_wait(expected, state));  // blocks
//   msoauth::oauth_loopback_cancel(state);                            // from any thread
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace msoauth {

// The page the browser shows after the redirect (412 bytes).
extern const std::string_view kLoopbackPage;
// Status line, headers and the page.
std::string success_response();
// 64 bytes, no body.
extern const std::string_view kNotFoundResponse;
// The answer to a redirect whose state is not the one waited for.
extern const std::string_view kBadRequestResponse;

inline constexpr std::string_view kNoListener =
    "no sign-in listener is active — call oauth_loopback_listen first";
inline constexpr std::string_view kTimedOut =
    "Timed out waiting for the browser sign-in. Try connecting again.";
inline constexpr std::string_view kRefused = "Refusing token request to a non-Microsoft endpoint.";

// An owned socket descriptor; closed when dropped.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

// How long a wait and each connection may take. The command uses the
// defaults; tests shorten them.
struct WaitLimits {
  std::chrono::milliseconds total{std::chrono::seconds(300)};
  // Everything one connection may take, from accept to close.
  std::chrono::milliseconds per_connection{std::chrono::seconds(5)};
  // A request line longer than this (line feed included) drops the connection.
  std::size_t max_line = 8192;
};

// The listening sockets of one sign-in: 127.0.0.1 and [::1] at the same
// port. Holding [::1] too means no other user of this computer can listen
// there and take a redirect to "localhost" that the browser tries over IPv6
// first. `v6` is none only where this computer has no IPv6 loopback.
struct Listener {
  Socket v4;
  Socket v6;

  explicit operator bool() const { return bool(v4); }
  void close() {
    v4.close();
    v6.close();
  }
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The managed state of the sign-in: the listener opened and not yet taken by
// a wait, and the cancel flags of the waits running now.
struct OauthState {
  struct Slot {
    Listener listener;
    std::vector<CancelFlag> waits;
  };
  core::Guarded<Slot> slot;
  WaitLimits limits;
};

// Binds 127.0.0.1 and [::1] at the preferred port (falling back to a free
// port where both are free) and holds the listener, closing one held before.
// Answers the port.
[[nodiscard]] Result<std::uint16_t> oauth_loopback_listen(std::optional<std::uint16_t> port_preference,
                                                          OauthState& state);
// Takes the held listener and waits (blocking) for the redirect with the
// state's limits. With `expected_state`, a redirect whose "state" differs is
// answered 400 and the wait goes on. The listener is closed when the wait ends.
[[nodiscard]] Result<std::string> oauth_loopback_wait(const std::optional<std::string>& expected_state,
                                                      OauthState& state);
// Closes the held listener and ends any running wait at once (it answers the
// timed-out text). Never fails.
void oauth_loopback_cancel(OauthState& state);

// The blocking wait on listening, non-blocking sockets: answers the query
// text of the first request whose query has a "code=" or "error=" piece (and,
// with `expected_state`, that state); other requests get the not-found answer,
// a redirect with another state the bad-request answer, and the wait goes on.
[[nodiscard]] Result<std::string> wait_for_redirect(const Listener& listener, const WaitLimits& limits,
                                                    const std::optional<std::string>& expected_state = std::nullopt,
                                                    const std::atomic<bool>* cancel = nullptr);

// The query text of a request line ("" when it has none).
std::string query_of_request_line(std::string_view line);
// True when a piece of the query starts with "code=" or "error=".
bool is_redirect_query(std::string_view query);
// The decoded value of the first parameter whose decoded name is "state", as
// a page reading the query with URLSearchParams sees it; none when absent.
std::optional<std::string> state_of_query(std::string_view query);

struct MsTokenResponse {
  int status = 0;
  std::string body;

  Json to_json() const;
};

struct TokenEndpoint {
  // Only URLs starting with exactly this are sent to.
  std::string prefix = "https://login.microsoftonline.com/";
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// One POST of the form-encoded body; every HTTP status is a result. Nothing
// of the body or the reply is logged.
[[nodiscard]] Result<MsTokenResponse> ms_token_request(std::string_view url, std::string_view body,
                                                       const TokenEndpoint& endpoint = {});

}  // namespace msoauth
