// The loopback sign-in listener and the Microsoft token request.
#include "ai/msoauth.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/http.hpp"
#include "core/text.hpp"

namespace msoauth {

using core::fail;
using Clock = std::chrono::steady_clock;

// Receives the browser's redirect at the end of a sign-in and posts token requests.
// oauth_loopback_listen opens a port on this machine and parks the listener in the shared slot;
// oauth_loopback_wait must come after it, takes the listener out and serves connections one by one
// until a request carries a code or an error. Cancelling works through the same slot, closing a
// parked listener and setting the flag of each running wait. ms_token_request is independent of
// that state and posts only to addresses that begin with the configured prefix.
const std::string_view kLoopbackPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Sonvel</title></head>"
    "<body style=\"margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "font-family:system-ui,sans-serif;background:#faf9f6;color:#1c1917\">"
    "<div style=\"text-align:center\"><h1 style=\"font-size:1.4rem\">You're connected</h1>"
    "<p style=\"color:#57534e\">Return to Sonvel \xE2\x80\x94 you can close this tab.</p></div>"
    "</body></html>";

const std::string_view kNotFoundResponse =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Content-Length counts bytes, and size() does too, so the dash in the page rightly counts as its
// three UTF-8 bytes.
std::string success_response() {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(kLoopbackPage.size()) + "\r\nConnection: close\r\n\r\n" + std::string(kLoopbackPage);
}

// Closes the descriptor it held before taking the other's, and leaves -1 behind so that only one
// of the two closes it. Without the self-check, a move onto itself would close the socket.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  // Reset so that a second close does nothing; the number may belong to another open file by then.
  fd_ = -1;
}

namespace {

std::string errno_text(int error = errno) { return std::strerror(error); }

// Port 0 lets the system choose a free port. Binding to the loopback address means only programs
// on this machine can connect.
Result<Socket> bind_loopback(std::uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return fail(errno_text());
  // A port whose last connection lingers in TIME_WAIT can be listened on again.
  int one = 1;
  (void)::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return fail(errno_text());
  if (::listen(s.fd(), 16) != 0) return fail(errno_text());
  return s;
}

int millis_until(Clock::time_point deadline, int at_most) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Gives poll a wait between 0 and at_most: with a slice of 50, 120 ms left gives 50, 20 gives
  // 20, and a passed deadline gives 0. A negative number would make poll wait without limit.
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
    // poll also reports a hang-up or socket error as ready, so 1 promises only that the next call
    // on the socket will show what happened.
    if (ready > 0) return 1;
    // A signal that interrupts poll is no failure; the loop tests cancel and deadline again and
    // goes on.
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
    // Reads no more than the line may still hold, so a line feed in the last permitted byte
    // counts, while max_line bytes without one end in none.
    std::size_t room = std::min(sizeof chunk, max_line - line.size());
    ssize_t got = ::recv(conn.fd(), chunk, room, 0);
    // The peer has finished sending; what came so far is returned, even if empty, and then simply
    // holds no redirect query.
    if (got == 0) return line;
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return std::nullopt;
    }
    std::string_view piece(chunk, static_cast<std::size_t>(got));
    // Whatever follows the line feed in this chunk is dropped, since only the request line
    // matters.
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
    // MSG_NOSIGNAL turns a vanished client into an error return; otherwise SIGPIPE could end the
    // process.
    ssize_t sent = ::send(conn.fd(), answer.data(), answer.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      answer.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      // No cancel flag is passed, so an answer already begun is held back only by the connection's
      // deadline.
      if (wait_for(conn.fd(), POLLOUT, deadline, nullptr) != 1) break;
    } else {
      break;
    }
  }
  ::shutdown(conn.fd(), SHUT_WR);
  // At most half a second, or less if the connection's own time ends sooner, so a client that
  // keeps sending cannot hold up the result.
  auto drain_until = std::min(deadline, Clock::now() + std::chrono::milliseconds(500));
  char sink[1024];
  while (wait_for(conn.fd(), POLLIN, drain_until, nullptr) == 1) {
    ssize_t got = ::recv(conn.fd(), sink, sizeof sink, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) break;
  }
  conn.close();
}

}  // namespace

// Takes the second word of the line and what follows its question mark: "GET /cb?code=abc&state=x
// HTTP/1.1" gives "code=abc&state=x". Without a second word or a question mark the result is
// empty, and a further question mark ends the query.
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

// Looks at the start of each piece between ampersands, without decoding: "state=x&code=abc"
// counts, "xcode=1" does not. "error=" counts as well, so a refused sign-in also ends the wait.
bool is_redirect_query(std::string_view query) {
  while (true) {
    auto amp = query.find('&');
    auto piece = query.substr(0, amp);
    if (piece.starts_with("code=") || piece.starts_with("error=")) return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

// Other requests, such as a browser asking for an icon, get a 404 and the wait goes on. The query
// is returned undecoded, and one with "error=" is still a success here, so the caller must read
// its fields.
Result<std::string> wait_for_redirect(const Socket& listener, const WaitLimits& limits,
                                      const std::atomic<bool>* cancel) {
  const auto deadline = Clock::now() + limits.total;
  while (true) {
    int ready = wait_for(listener.fd(), POLLIN, deadline, cancel);
    // A cancel arrives here as well and gives the same message as running out of time.
    if (ready == 0) return fail(std::string(kTimedOut));
    if (ready < 0) return fail("sign-in listener failed: " + errno_text());
    Socket conn(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!conn) {
      // The client may have gone between the poll and the accept; that costs only this connection,
      // not the whole sign-in.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
      return fail("sign-in listener failed: " + errno_text());
    }
    // One connection gets its share of time in all, never past the wait's end.
    const auto conn_deadline = std::min(deadline, Clock::now() + limits.per_connection);
    auto line = read_line(conn, conn_deadline, limits.max_line, cancel);
    if (!line) continue;  // dropped; `conn` closes here
    auto query = query_of_request_line(*line);
    if (is_redirect_query(query)) {
      answer_and_close(conn, success_response(), conn_deadline);
      return query;
    }
    answer_and_close(conn, kNotFoundResponse, conn_deadline);
  }
}

Result<std::uint16_t> oauth_loopback_listen(std::optional<std::uint16_t> port_preference, OauthState& state) {
  // Starts as a failure, so the fallback to a port chosen by the system covers both cases: no
  // preferred port given, and a preferred port that could not be bound. The caller must therefore
  // use the returned port.
  Result<Socket> bound = fail("");
  if (port_preference && *port_preference != 0) bound = bind_loopback(*port_preference);
  if (!bound) bound = bind_loopback(0);
  if (!bound) return fail("could not open a local sign-in port: " + bound.error());
  Socket listener = std::move(*bound);

  int flags = ::fcntl(listener.fd(), F_GETFL);
  // The listener must not block: if a client leaves after poll reported it, a blocking accept
  // would hang past the deadline and ignore a cancel.
  if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(errno_text());
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  // Asks which port was really bound, since it is unknown beforehand when the system chose it.
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) return fail(errno_text());

  auto slot = state.slot.lock();
  if (!slot) return fail("state poisoned");
  (*slot)->listener = std::move(listener);
  return ntohs(addr.sin_port);
}

Result<std::string> oauth_loopback_wait(OauthState& state) {
  Socket listener;
  // Shared with the slot, so oauth_loopback_cancel can set it while this call waits without the
  // lock.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  {
    auto slot = state.slot.lock();
    if (!slot) return fail("state poisoned");
    if (!(*slot)->listener) return fail(std::string(kNoListener));
    // Moved out under the lock, so this call alone owns the listener, and a second wait without a
    // new listen gets kNoListener. The lock ends with this block; holding it through the wait
    // would keep a cancel out.
    listener = std::move((*slot)->listener);
    (*slot)->waits.push_back(cancel);
  }
  auto result = wait_for_redirect(listener, state.limits, cancel.get());
  listener.close();
  // Removes just this call's flag, compared by pointer, so other waits stay cancellable.
  if (auto slot = state.slot.lock()) std::erase((*slot)->waits, cancel);
  return result;
}

// Handles both states: a listener not yet waited on is closed here, and a running wait sees its
// flag within one poll slice and closes its own.
void oauth_loopback_cancel(OauthState& state) {
  auto slot = state.slot.lock();
  if (!slot) return;
  (*slot)->listener.close();
  for (const auto& wait : (*slot)->waits) wait->store(true);
}

Json MsTokenResponse::to_json() const { return Json{{"status", status}, {"body", body}}; }

Result<MsTokenResponse> ms_token_request(std::string_view url, std::string_view body,
                                         const TokenEndpoint& endpoint) {
  // An empty prefix refuses everything; without that test each address would match it.
  if (endpoint.prefix.empty() || !url.starts_with(endpoint.prefix)) return fail(std::string(kRefused));
  core::http::Request request;
  request.method = "POST";
  request.url = std::string(url);
  request.headers = {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"};
  request.body = std::string(body);
  // A followed redirect would take the request to an address that was not compared with the
  // prefix.
  request.redirects = core::http::Redirects::Refuse;
  request.total_timeout = endpoint.timeout;
  // The connect timeout is in whole seconds, rounded up and at least one: 1500 ms gives 2 s, and 0
  // gives 1 s.
  auto whole_seconds = std::chrono::ceil<std::chrono::seconds>(endpoint.timeout);
  request.connect_timeout = std::max(whole_seconds, std::chrono::seconds(1));
  auto reply = core::http::send(request);
  if (!reply) return fail("Microsoft token request failed: " + reply.error());
  if (reply->read_error) return fail(*reply->read_error);
  // The status is not judged here; a 400 comes back with its body for the caller to interpret.
  return MsTokenResponse{reply->status, core::text::lossy_utf8(reply->body)};
}

}  // namespace msoauth
