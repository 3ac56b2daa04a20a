// The loopback sign-in listener and the Microsoft token request.
#include "sign_in/msoauth.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <variant>

#include "core/http.hpp"
#include "core/text.hpp"

namespace msoauth {

using core::fail;
using Clock = std::chrono::steady_clock;

const std::string_view kLoopbackPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sonvel</title></head>"
    "<body style=\"margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "font-family:system-ui,sans-serif;background:#faf9f6;color:#1c1917\">"
    "<div style=\"text-align:center\"><h1 style=\"font-size:1.4rem\">You're connected</h1>"
    "<p style=\"color:#57534e\">Return to Sonvel \xE2\x80\x94 you can close this tab.</p></div>"
    "</body></html>";

const std::string_view kNotFoundResponse =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

const std::string_view kBadRequestResponse =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string success_response() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(kLoopbackPage.size()) + "\r\nConnection: close\r\n\r\n" + std::string(kLoopbackPage);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

std::string errno_text(int error = errno) { return std::strerror(error); }

// A listening socket on the loopback address of `family` at `port`, or the
// errno of the step that failed.
std::variant<Socket, int> bind_loopback(int family, std::uint16_t port) {
  Socket s(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) return errno;
  // A port whose last connection lingers in TIME_WAIT can be listened on
  // again; a port another socket listens on stays refused.
  int one = 1;
  (void)::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int bound;
  if (family == AF_INET6) {
    (void)::setsockopt(s.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(port);
    addr.sin6_addr = in6addr_loopback;
    bound = ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  }
  if (bound != 0 || ::listen(s.fd(), 16) != 0) return errno;
  return s;
}

Result<std::uint16_t> port_of(const Socket& s) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) return fail(errno_text());
  return ntohs(addr.sin_port);
}

// 127.0.0.1 at `port` (0: any free one), then [::1] at the same port. The
// pair fails when [::1] is taken there: someone else would get the redirect.
// A computer without an IPv6 loopback keeps the IPv4 socket alone.
Result<Listener> bind_pair(std::uint16_t port) {
  auto v4 = bind_loopback(AF_INET, port);
  if (auto* error = std::get_if<int>(&v4)) return fail(errno_text(*error));
  Listener listener;
  listener.v4 = std::move(std::get<Socket>(v4));
  const std::uint16_t actual = TRY(port_of(listener.v4));
  auto v6 = bind_loopback(AF_INET6, actual);
  if (auto* error = std::get_if<int>(&v6)) {
    if (*error == EADDRNOTAVAIL || *error == EAFNOSUPPORT) return listener;
    return fail("[::1]:" + std::to_string(actual) + ": " + errno_text(*error));
  }
  listener.v6 = std::move(std::get<Socket>(v6));
  return listener;
}

// Decodes a form-encoded piece as URLSearchParams does: "+" is a space,
// "%XX" a byte, any other "%" stays as it is.
std::string form_decode(std::string_view text) {
  constexpr auto hex = core::text::hex_digit_value;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

int millis_until(Clock::time_point deadline, int at_most) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, at_most));
}

bool is_set(const std::atomic<bool>* flag) { return flag && flag->load(); }

// Waits for `events` on fd in slices, so a cancel is seen within one.
// 1: ready; 0: deadline passed or cancelled; -1: error.
int wait_for(int fd, short events, Clock::time_point deadline, const std::atomic<bool>* cancel) {
  constexpr int kSliceMs = 50;
  while (!is_set(cancel) && Clock::now() < deadline) {
    pollfd p{fd, events, 0};
    int ready = ::poll(&p, 1, millis_until(deadline, kSliceMs));
    if (ready > 0) return 1;
    if (ready < 0 && errno != EINTR) return -1;
  }
  return 0;
}

// Waits for a connection on either socket of the listener, in slices.
// 1: one is ready; 0: deadline passed or cancelled; -1: error.
int wait_for_either(const Listener& listener, Clock::time_point deadline, const std::atomic<bool>* cancel) {
  constexpr int kSliceMs = 50;
  pollfd p[2] = {{listener.v4.fd(), POLLIN, 0}, {listener.v6.fd(), POLLIN, 0}};
  const nfds_t count = listener.v6 ? 2 : 1;
  while (!is_set(cancel) && Clock::now() < deadline) {
    int ready = ::poll(p, count, millis_until(deadline, kSliceMs));
    if (ready > 0) return 1;
    if (ready < 0 && errno != EINTR) return -1;
  }
  return 0;
}

// The first line (up to and including its line feed; what came before an
// end of stream). None when the connection breaks, its time runs out, or the
// line grows past `max_line`.
std::optional<std::string> read_line(const Socket& conn, Clock::time_point deadline, std::size_t max_line,
                                     const std::atomic<bool>* cancel) {
  std::string line;
  char chunk[2048];
  while (line.size() < max_line) {
    if (wait_for(conn.fd(), POLLIN, deadline, cancel) != 1) return std::nullopt;
    std::size_t room = std::min(sizeof chunk, max_line - line.size());
    ssize_t got = ::recv(conn.fd(), chunk, room, 0);
    if (got == 0) return line;
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return std::nullopt;
    }
    std::string_view piece(chunk, static_cast<std::size_t>(got));
    if (auto end = piece.find('\n'); end != std::string_view::npos) return line.append(piece.substr(0, end + 1));
    line.append(piece);
  }
  return std::nullopt;
}

// Writes the answer and closes our side; failures are ignored. What the
// client still sends is read away briefly, so the close does not reset the
// connection before the browser has read the page.
void answer_and_close(Socket& conn, std::string_view answer, Clock::time_point deadline) {
  while (!answer.empty()) {
    ssize_t sent = ::send(conn.fd(), answer.data(), answer.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      answer.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (wait_for(conn.fd(), POLLOUT, deadline, nullptr) != 1) break;
    } else {
      break;
    }
  }
  ::shutdown(conn.fd(), SHUT_WR);
  auto drain_until = std::min(deadline, Clock::now() + std::chrono::milliseconds(500));
  char sink[1024];
  while (wait_for(conn.fd(), POLLIN, drain_until, nullptr) == 1) {
    ssize_t got = ::recv(conn.fd(), sink, sizeof sink, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  conn.close();
}

}  // namespace

std::string query_of_request_line(std::string_view line) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto first_end = line.find_first_of(kSpace, line.find_first_not_of(kSpace));
  if (first_end == std::string_view::npos) return "";
  auto start = line.find_first_not_of(kSpace, first_end);
  if (start == std::string_view::npos) return "";
  auto target = line.substr(start, line.find_first_of(kSpace, start) - start);
  auto mark = target.find('?');
  if (mark == std::string_view::npos) return "";
  auto query = target.substr(mark + 1);
  return std::string(query.substr(0, query.find('?')));
}

std::optional<std::string> state_of_query(std::string_view query) {
  while (true) {
    auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    auto equals = piece.find('=');
    if (form_decode(piece.substr(0, equals)) == "state")
      return equals == std::string_view::npos ? std::string() : form_decode(piece.substr(equals + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

bool is_redirect_query(std::string_view query) {
  while (true) {
    auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    if (piece.starts_with("code=") || piece.starts_with("error=")) return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

Result<std::string> wait_for_redirect(const Listener& listener, const WaitLimits& limits,
                                      const std::optional<std::string>& expected_state,
                                      const std::atomic<bool>* cancel) {
  const auto deadline = Clock::now() + limits.total;
  while (true) {
    int ready = wait_for_either(listener, deadline, cancel);
    if (ready == 0) return fail(std::string(kTimedOut));
    if (ready < 0) return fail("sign-in listener failed: " + errno_text());
    Socket conn;
    for (const Socket* socket : {&listener.v4, &listener.v6}) {
      if (!*socket) continue;
      conn = Socket(::accept4(socket->fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (conn) break;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
        return fail("sign-in listener failed: " + errno_text());
    }
    if (!conn) continue;
    // One connection gets its share of time in all, never past the wait's end.
    const auto conn_deadline = std::min(deadline, Clock::now() + limits.per_connection);
    auto line = read_line(conn, conn_deadline, limits.max_line, cancel);
    if (!line) continue;  // dropped; `conn` closes here
    auto query = query_of_request_line(*line);
    if (!is_redirect_query(query)) {
      answer_and_close(conn, kNotFoundResponse, conn_deadline);
      continue;
    }
    // Anyone on this computer can reach the port: only the redirect that
    // carries the state this sign-in sent ends the wait.
    if (expected_state && state_of_query(query) != *expected_state) {
      answer_and_close(conn, kBadRequestResponse, conn_deadline);
      continue;
    }
    answer_and_close(conn, success_response(), conn_deadline);
    return query;
  }
}

Result<std::uint16_t> oauth_loopback_listen(std::optional<std::uint16_t> port_preference, OauthState& state) {
  Result<Listener> bound = fail("");
  if (port_preference && *port_preference != 0) bound = bind_pair(*port_preference);
  // A free IPv4 port whose [::1] twin is taken is given up for another.
  for (int attempt = 0; !bound && attempt < 8; ++attempt) bound = bind_pair(0);
  if (!bound) return fail("could not open a local sign-in port: " + bound.error());
  Listener listener = std::move(*bound);
  const std::uint16_t port = TRY(port_of(listener.v4));

  auto slot = state.slot.lock();
  if (!slot) return fail("state poisoned");
  (*slot)->listener = std::move(listener);
  return port;
}

Result<std::string> oauth_loopback_wait(const std::optional<std::string>& expected_state, OauthState& state) {
  Listener listener;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    auto slot = state.slot.lock();
    if (!slot) return fail("state poisoned");
    if (!(*slot)->listener) return fail(std::string(kNoListener));
    listener = std::move((*slot)->listener);
    (*slot)->waits.push_back(cancel);
  }
  auto result = wait_for_redirect(listener, state.limits, expected_state, cancel.get());
  listener.close();
  if (auto slot = state.slot.lock()) std::erase((*slot)->waits, cancel);
  return result;
}

void oauth_loopback_cancel(OauthState& state) {
  auto slot = state.slot.lock();
  if (!slot) return;
  (*slot)->listener.close();
  for (const auto& wait : (*slot)->waits) wait->store(true);
}

Json MsTokenResponse::to_json() const { return Json{{"status", status}, {"body", body}}; }

Result<MsTokenResponse> ms_token_request(std::string_view url, std::string_view body,
                                         const TokenEndpoint& endpoint) {
  if (endpoint.prefix.empty() || !url.starts_with(endpoint.prefix)) return fail(std::string(kRefused));
  core::http::Request request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  request.body = std::string(body);
  request.redirects = core::http::Redirects::Refuse;
  request.total_timeout = endpoint.timeout;
  auto whole_seconds = std::chrono::ceil<std::chrono::seconds>(endpoint.timeout);
  request.connect_timeout = std::max(whole_seconds, std::chrono::seconds(1));
  auto reply = core::http::send(request);
  if (!reply) return fail("Microsoft token request failed: " + reply.error());
  if (reply->read_error) return fail(*reply->read_error);
  return MsTokenResponse{reply->status, core::text::lossy_utf8(reply->body)};
}

}  // namespace msoauth
