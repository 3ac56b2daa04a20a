// HTTP transfers through libcurl easy handles: one handle per call, silence
// time limits via the low-speed guard, cancellation via the progress callback.
#include "core/http.hpp"

#include "core/text.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace core::http {
namespace {

// Runs blocking HTTP requests through libcurl and decides which addresses may receive a token.
// send and stream each put a Transfer on their stack, let prepare bind it to a new handle, and
// call curl_easy_perform, during which the callbacks fill the Transfer. send collects the body in
// a string; stream hands over the head first and then the pieces. A callback that wants to end the
// transfer sets a flag before returning an abort value, and the flags later tell cancellation, a
// receiver's stop and silence apart from network errors. token_may_go works on the address text
// alone and contacts nothing.
struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// curl_global_init must be finished before handles are used; call_once makes concurrent first
// callers wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one transfer, reached by the curl callbacks through their user pointer and read again
// after curl_easy_perform returns. Its pointers are borrowed, so the request, the receivers and
// the Transfer itself must stay in place until then.
struct Transfer {
  const Request* request = nullptr;
  const std::function<bool(const Head&)>* on_head = nullptr;
  const std::function<bool(std::string_view)>* on_piece = nullptr;
  bool head_delivered = false;
  CURL* handle = nullptr;
  // Set by send only. When it is set, on_body appends here and uses neither receiver.
  std::string* whole = nullptr;
  bool head_seen = false;
  bool stopped = false;
  bool cancelled = false;
  bool silent = false;
  int status = 0;
  // Starts at construction, so time spent connecting without an answer counts as silence too.
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
};

// Delivers the head once; false when the receiver wants no more.
bool deliver_head(Transfer& t) {
  if (!t.on_head || t.head_delivered) return true;
  t.head_delivered = true;
  Head head{.status = t.status};
  // curl reports -1 when the length is unknown, as with a chunked answer; content_length is then
  // left unset.
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    head.content_length = static_cast<std::uint64_t>(length);
  return (*t.on_head)(head);
}

// Returning anything but n makes curl abort with a write error, so the reason is put in cancelled
// or stopped first. The status is read at the first piece, before deliver_head needs it.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = std::chrono::steady_clock::now();
  if (!t->head_seen) {
    long code = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
    t->status = static_cast<int>(code);
    t->head_seen = true;
  }
  if (t->request->cancel && t->request->cancel->load()) {
    t->cancelled = true;
    return 0;
  }
  if (t->whole) {
    t->whole->append(data, n);
    return n;
  }
  if (!deliver_head(*t)) {
    t->stopped = true;
    return 0;
  }
  if (!(*t->on_piece)(std::string_view(data, n))) {
    t->stopped = true;
    return 0;
  }
  return n;
}

// Header lines count as activity for the silence limit. Interim 1xx answers are not stored as the
// status, and a later answer replaces an earlier one, as after a redirect.
size_t on_header(char*, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_activity = std::chrono::steady_clock::now();
  long code = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 200) t->status = static_cast<int>(code);
  return size * count;
}

// A non-zero return aborts the transfer. This is where cancellation is noticed while no data
// arrives, since on_body does not run then.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancel && t->request->cancel->load()) {
    t->cancelled = true;
    return 1;
  }
  // curl's own low-speed guard averages over several seconds; this one
  // measures the silence itself. Called about once a second while idle.
  if (std::chrono::steady_clock::now() - t->last_activity > t->request->idle_timeout) {
    t->silent = true;
    return 1;
  }
  return 0;
}

// curl keeps plain pointers to t, errbuf, the header list and the request body, so all of them
// must outlive the returned handle. The callers declare them before the handle, which is therefore
// destroyed first.
Result<CurlHandle> prepare(const Request& request, Transfer& t, HeaderList& headers, char* errbuf) {
  global_init();
  CurlHandle h(curl_easy_init());
  if (!h) return fail("http client: could not create a handle");
  CURL* c = h.get();
  t.handle = c;
  t.request = &request;
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.redirects == Redirects::HttpsOnly) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // A redirect to plain http ends the transfer with CURLE_UNSUPPORTED_PROTOCOL, which stream
    // treats as a refused redirect.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  } else {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (request.range_from) {
    const std::string range = std::to_string(*request.range_from) + "-";
    curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());  // copied by curl
  }
  if (request.keepalive) {
    const long secs = static_cast<long>(request.keepalive->count());
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, secs);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, secs);
  }
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  // Keeps curl from using signals for its timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
  // No total time limit unless asked: a steady stream may run as long as it
  // lasts; the progress callback ends a transfer silent for idle_timeout.
  if (request.total_timeout)
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout->count()));
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // POSTFIELDS makes curl send a body, while CUSTOMREQUEST keeps the method's name, so a PUT with
  // a body still says PUT. A POST without a body comes here too and announces length 0. The
  // explicit size lets the body hold zero bytes.
  if (request.method == "POST" || !request.body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (request.method == "GET") curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_slist* list = nullptr;
  for (const auto& header : request.headers) {
    // Whatever a caller let through, one header stays one header.
    if (header.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      // headers does not own the list yet, so early returns in this loop must free it themselves.
      curl_slist_free_all(list);
      return fail("http client: a request header holds a line break");
    }
    // On failure curl returns null and leaves the old list alone; assigning straight to list would
    // lose the only pointer to it.
    curl_slist* next = curl_slist_append(list, header.c_str());
    if (!next) {
      curl_slist_free_all(list);
      return fail("http client: out of memory");
    }
    list = next;
  }
  // curl would otherwise send "Expect: 100-continue" for larger bodies.
  list = curl_slist_append(list, "Expect:");
  // From here the caller's HeaderList frees the list, after the transfer that reads it.
  headers.reset(list);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  return h;
}

std::string error_text(const Transfer& t, CURLcode code, const char* errbuf) {
  // curl only knows that a callback aborted, so the silence limit needs its own text.
  if (t.silent)
    return "Timeout was reached: no data for " + std::to_string(t.request->idle_timeout.count()) + " seconds";
  std::string text = curl_easy_strerror(code);
  if (errbuf && *errbuf) {
    std::string detail = errbuf;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
    // The buffer often holds more than the general text for the code; it is appended only when it
    // differs, so nothing is said twice.
    if (detail != text) text += ": " + detail;
  }
  return text;
}

}  // namespace

// 404 gives "404 Not Found"; a code without an entry, such as 299, gives just the number.
std::string status_line(int status) {
  const char* phrase = nullptr;
  switch (status) {
    case 100: phrase = "Continue"; break;
    case 101: phrase = "Switching Protocols"; break;
    case 200: phrase = "OK"; break;
    case 201: phrase = "Created"; break;
    case 202: phrase = "Accepted"; break;
    case 204: phrase = "No Content"; break;
    case 206: phrase = "Partial Content"; break;
    case 301: phrase = "Moved Permanently"; break;
    case 302: phrase = "Found"; break;
    case 303: phrase = "See Other"; break;
    case 304: phrase = "Not Modified"; break;
    case 307: phrase = "Temporary Redirect"; break;
    case 308: phrase = "Permanent Redirect"; break;
    case 400: phrase = "Bad Request"; break;
    case 401: phrase = "Unauthorized"; break;
    case 402: phrase = "Payment Required"; break;
    case 403: phrase = "Forbidden"; break;
    case 404: phrase = "Not Found"; break;
    case 405: phrase = "Method Not Allowed"; break;
    case 406: phrase = "Not Acceptable"; break;
    case 408: phrase = "Request Timeout"; break;
    case 409: phrase = "Conflict"; break;
    case 410: phrase = "Gone"; break;
    case 411: phrase = "Length Required"; break;
    case 412: phrase = "Precondition Failed"; break;
    case 413: phrase = "Payload Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 415: phrase = "Unsupported Media Type"; break;
    case 416: phrase = "Range Not Satisfiable"; break;
    case 422: phrase = "Unprocessable Entity"; break;
    case 425: phrase = "Too Early"; break;
    case 426: phrase = "Upgrade Required"; break;
    case 428: phrase = "Precondition Required"; break;
    case 429: phrase = "Too Many Requests"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    case 451: phrase = "Unavailable For Legal Reasons"; break;
    case 500: phrase = "Internal Server Error"; break;
    case 501: phrase = "Not Implemented"; break;
    case 502: phrase = "Bad Gateway"; break;
    case 503: phrase = "Service Unavailable"; break;
    case 504: phrase = "Gateway Timeout"; break;
    case 505: phrase = "HTTP Version Not Supported"; break;
    case 507: phrase = "Insufficient Storage"; break;
    case 511: phrase = "Network Authentication Required"; break;
    default: break;
  }
  std::string line = std::to_string(status);
  if (phrase) line.append(" ").append(phrase);
  return line;
}

// Fails when the request was cancelled or no status ever arrived. If the transfer breaks after a
// status, the response is returned with the part of the body received so far and read_error set,
// so callers must check read_error before relying on the body.
Result<Response> send(const Request& request) {
  Transfer t;
  Response response;
  t.whole = &response.body;
  HeaderList headers;
  // Zeroed so that error_text finds an empty string when curl wrote no detail.
  char errbuf[CURL_ERROR_SIZE] = {0};
  auto handle = prepare(request, t, headers, errbuf);
  if (!handle) return fail(handle.error());
  CURLcode code = curl_easy_perform(handle->get());
  if (t.cancelled) return fail("request cancelled");
  long status = 0;
  curl_easy_getinfo(handle->get(), CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  if (code != CURLE_OK) {
    if (status == 0) return fail(error_text(t, code, errbuf));
    response.read_error = error_text(t, code, errbuf);
  }
  return response;
}

// A failure is returned only if on_head was never called. Cancellation, a receiver returning false
// and a break after the head all come back as a StreamEnd, told apart by cancelled, stopped and
// read_error. Both receivers run on the calling thread before this returns.
Result<StreamEnd> stream(const Request& request, const std::function<bool(const Head& head)>& on_head,
                         const std::function<bool(std::string_view piece)>& on_piece) {
  Transfer t;
  t.on_head = &on_head;
  t.on_piece = &on_piece;
  HeaderList headers;
  char errbuf[CURL_ERROR_SIZE] = {0};
  auto handle = prepare(request, t, headers, errbuf);
  if (!handle) return fail(handle.error());
  // Files: fewer, larger pieces.
  curl_easy_setopt(handle->get(), CURLOPT_BUFFERSIZE, 65536L);
  CURLcode code = curl_easy_perform(handle->get());
  long status = 0;
  curl_easy_getinfo(handle->get(), CURLINFO_RESPONSE_CODE, &status);
  StreamEnd end;
  end.status = static_cast<int>(status);
  end.cancelled = t.cancelled;
  // A refused redirect means no answer from the address that was wanted.
  const bool redirect_refused = code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_TOO_MANY_REDIRECTS;
  if ((status == 0 || redirect_refused) && code != CURLE_OK && !t.cancelled && !t.head_delivered)
    return fail(error_text(t, code, errbuf));
  // An empty body never reached on_body: the head comes now.
  if (!t.cancelled && !t.stopped && status != 0) {
    // A 204 without a body, for instance, still gives the receiver its head here. If on_body
    // already delivered one, deliver_head does nothing and returns true.
    t.status = static_cast<int>(status);
    if (!deliver_head(t)) t.stopped = true;
  }
  end.stopped = t.stopped;
  // Aborting from a callback also leaves an error code in curl, but a wanted end is not a read
  // error.
  if (code == CURLE_OK || t.cancelled || t.stopped) return end;
  end.read_error = error_text(t, code, errbuf);
  return end;
}

// Passes the status along with each piece. on_data is not called for an empty body, so callers
// take the status from the returned StreamEnd in that case.
Result<StreamEnd> stream(const Request& request,
                         const std::function<bool(int status, std::string_view piece)>& on_data) {
  int status = 0;
  return stream(
      request,
      [&](const Head& head) {
        status = head.status;
        return true;
      },
      [&](std::string_view piece) { return on_data(status, piece); });
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A host name or an IPv4 literal: letters, digits, dots and hyphens.
bool is_plain_host(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host)
    if (!(is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-')) return false;
  return true;
}

// "[...]" holding a well-formed IPv6 address.
bool is_ipv6_literal(std::string_view host) {
  // The shortest address in brackets is "[::]", four characters.
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  const std::string address(host.substr(1, host.size() - 2));
  in6_addr parsed{};
  return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

}  // namespace

bool token_may_go(std::string_view url) {
  // Spaces, controls and backslashes are read differently by different URL
  // parsers; an address that holds one is not trusted with a secret.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f || c == '\\') return false;
  auto separator = url.find("://");
  if (separator == std::string_view::npos) return false;
  const std::string scheme = core::text::ascii_lower(url.substr(0, separator));
  if (scheme != "https" && scheme != "http") return false;
  std::string_view rest = url.substr(separator + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // A user name or password in the address would travel along.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  if (host.starts_with('[')) {
    // An IPv6 address holds colons itself, so the port is looked for only after the closing
    // bracket. In "[::1]:80" the host is "[::1]" and the port ":80".
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!is_ipv6_literal(host)) return false;
  } else {
    auto colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon);
      host = host.substr(0, colon);
    }
    if (!is_plain_host(host)) return false;
  }
  if (!port.empty()) {
    // The port still has its colon, so sizes 2 to 6 mean one to five digits and value stays at or
    // below 99999, far from overflow. A lone ":" is refused, as is other text after a bracket.
    if (port.front() != ':' || port.size() < 2 || port.size() > 6) return false;
    unsigned value = 0;
    for (char c : port.substr(1)) {
      if (!is_digit(c)) return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
  }
  if (scheme == "https") return true;
  const std::string name = core::text::ascii_lower(host);
  // Whole names are compared, so "localhost.example.com" does not count as local, nor do other
  // spellings of the loopback address.
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

}  // namespace core::http
