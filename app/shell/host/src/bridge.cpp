// The wire form shared by the WebKit bridge and the browser host: answers,
// embedded page lookup with its fallbacks, and local file URLs.
#include "host/bridge.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/text.hpp"

namespace host {

// Turns a request path into the answer a page receives, and shapes the JSON that command results
// and events travel in. answer_page_request splits on kFilePrefix: a local path is
// percent-decoded, resolved, checked against the scope and then read, while other paths go to the
// embedded lookup with its fallbacks. Failures travel as values and end up as plain-text 403 or
// 404 answers. Nothing is kept between calls; the lookup and scope callbacks passed in decide what
// exists and what may be served.
std::string not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Result<EmitRequest> parse_emit(const Json& args) {
  // A value of the wrong type counts as missing: {"event": 5} yields an empty name and is refused
  // below, and a target that is no string becomes "", which means every page.
  auto text = [&](const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // The contains() test must come first, because a const object cannot gain a missing key; without
  // a payload the pages get null.
  EmitRequest request{text("event"), args.contains("payload") ? args["payload"] : Json(nullptr), text("target")};
  if (request.event.empty()) return core::fail("emit needs an event name");
  return request;
}

Json wire_answer(const Answer& answer) {
  Json out = Json::object();
  out["ok"] = answer.ok;
  // Just one of the two keys is written, so a reader can pick the branch by "ok" alone.
  out[answer.ok ? "value" : "error"] = answer.value;
  return out;
}

std::optional<Asset> serve_asset(const AssetLookup& lookup, std::string_view path) {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  std::string p(path);
  if (p.empty() || p == "/") p = "/index.html";
  if (p.front() != '/') p.insert(p.begin(), '/');
  // "/settings?tab=1" arrives here as "/settings", then tries "/settings.html", then the index
  // page, so nullopt comes back only when the index itself is absent.
  if (auto a = lookup(p)) return a;
  if (auto a = lookup(p + ".html")) return a;
  return lookup("/index.html");
}

std::string_view mime_for(std::string_view path) {
  // The size is written out: a new row needs a higher count, or the array does not compile.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".m4a", "audio/mp4"},
      {".mp4", "video/mp4"},
      {".pdf", "application/pdf"},
  }};
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  // Takes everything from the last dot, so "photo.JPG" becomes ".jpg", while "/a.b/c" gives
  // ".b/c", which matches no row and falls through to the binary type.
  const std::string ext = core::text::ascii_lower(path.substr(dot));
  for (auto& [e, m] : kTypes)
    if (e == ext) return m;
  return "application/octet-stream";
}

std::string percent_encode_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned matters: a negative char would be invalid for isalnum and would index outside kHex.
  // Bytes are encoded one by one, so a UTF-8 "é" becomes "%C3%A9".
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  constexpr auto hex = core::text::hex_digit_value;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: in "a%4" the sign is at 1 and 1 + 2 reaches the size
    // 3, so it is refused, while "%41" passes and gives "A".
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string file_url_path(const std::filesystem::path& absolute) {
  // Drops the prefix's last slash because the absolute path brings its own: "/home/a b" becomes
  // "/__file/home/a%20b".
  return std::string(kFilePrefix.substr(0, kFilePrefix.size() - 1)) +
         percent_encode_path(absolute.string());
}

namespace {

std::unexpected<FileError> file_error(FileError::Kind kind, std::string text) {
  return std::unexpected(FileError{kind, std::move(text)});
}

// Types outside these two groups, such as PDF, text and video, are sent as attachments by
// local_file_answer.
bool shown_inline(std::string_view mime) { return mime.starts_with("image/") || mime.starts_with("audio/"); }

PageAnswer text_answer(int status, std::string text) { return {status, std::move(text), "text/plain; charset=utf-8", {}}; }

PageAnswer local_file_answer(std::string_view encoded, const FileScope& scope) {
  auto decoded = percent_decode(encoded);
  if (!decoded) return text_answer(403, "file not allowed: bad path");
  auto file = read_local_file(*decoded, scope);
  // Only a missing file gives 404; refused and unreadable ones both give 403, told apart by their
  // text.
  if (!file) return text_answer(file.error().kind == FileError::Kind::kNotFound ? 404 : 403, file.error().text);
  PageAnswer answer{200, std::move(file->body), std::move(file->mime), {}};
  answer.headers.emplace_back("Content-Security-Policy", kLocalFilePolicy);
  if (!shown_inline(answer.type)) answer.headers.emplace_back("Content-Disposition", "attachment");
  return answer;
}

}  // namespace

std::expected<Asset, FileError> read_local_file(std::string_view decoded_path, const FileScope& scope) {
  namespace fs = std::filesystem;
  using Kind = FileError::Kind;
  fs::path requested(decoded_path);
  if (!requested.is_absolute()) return file_error(Kind::kNotAllowed, "file not allowed: not an absolute path");
  // c_str() ends at the first NUL, so the system would otherwise see a shorter path than the one
  // given here.
  if (decoded_path.find('\0') != std::string_view::npos) return file_error(Kind::kNotAllowed, "file not allowed: bad path");
  std::error_code ec;
  // Symlinks and ".." are resolved first so the scope sees where the file
  // really is.
  fs::path real = fs::canonical(requested, ec);
  if (ec) return file_error(Kind::kNotFound, "file not found");
  // An empty scope function refuses every file.
  if (!scope || !scope(real)) return file_error(Kind::kNotAllowed, "file not allowed: outside the allowed folders");
  // `real` has no links left, so O_NOFOLLOW fails only if its last part was replaced by a symlink
  // after it was resolved.
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return file_error(Kind::kNotReadable, std::string("file not readable: ") + std::strerror(errno));
  struct stat st {};
  // Asks the open descriptor rather than the path, so the type and size belong to the very file
  // that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return file_error(Kind::kNotReadable, "file not readable: not a regular file");
  }
  Asset asset;
  // Uses the resolved name, so a symlink gets the type of its target's extension.
  asset.mime = std::string(mime_for(real.string()));
  asset.body.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  // read() may return fewer bytes than asked, hence the loop; growth after fstat is ignored.
  while (done < asset.body.size()) {
    ssize_t n = ::read(fd, asset.body.data() + done, asset.body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // Trims the zero bytes left over when the file shrank while being read.
  asset.body.resize(done);
  return asset;
}

std::optional<std::string> service_origin(std::string_view url) {
  std::string_view rest;
  bool https = url.starts_with("https://");
  if (https) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // Refuses user info before a host, as well as blanks, quotes and semicolons, which would end a
  // source or a directive once the origin is joined into a policy.
  if (authority.empty() || authority.find_first_of("@ \t\r\n;'\"") != std::string_view::npos) return std::nullopt;
  auto host = authority.substr(0, authority.find(':'));
  if (host.empty()) return std::nullopt;
  if (!https && host != "127.0.0.1") return std::nullopt;
  return std::string(https ? "https://" : "http://") + core::text::ascii_lower(authority);
}

std::string content_security_policy(const ServiceOrigins& origins) {
  // Appends each origin once, in order of first appearance; `seen` holds views into `more`, which
  // outlives it.
  auto joined = [](std::string base, const std::vector<std::string>& more) {
    std::vector<std::string_view> seen;
    for (const auto& o : more) {
      if (std::find(seen.begin(), seen.end(), o) != seen.end()) continue;
      seen.push_back(o);
      base += " " + o;
    }
    return base;
  };
  // With both lists empty this equals kContentSecurityPolicy, so a change to a fixed directive
  // belongs in both places.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob:; " +
         joined("media-src 'self' data: blob:", origins.media) + "; font-src 'self' data:; " +
         joined("connect-src 'self'", origins.connect) +
         "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
}

PageAnswer answer_page_request(std::string_view path, const AssetLookup& assets, const FileScope& scope,
                               std::string_view policy) {
  // Must precede the asset lookup, whose index fallback would answer for a file path too. The cut
  // keeps the prefix's last slash, so "/__file/tmp/x" passes on "/tmp/x", absolute as
  // read_local_file requires.
  if (path.starts_with(kFilePrefix)) return local_file_answer(path.substr(kFilePrefix.size() - 1), scope);
  auto asset = assets ? serve_asset(assets, path) : std::nullopt;
  if (!asset) return text_answer(404, "not found");
  PageAnswer answer{200, std::move(asset->body), std::move(asset->mime), {}};
  if (answer.type.starts_with("text/html"))
    answer.headers.emplace_back("Content-Security-Policy", std::string(policy));
  return answer;
}

}  // namespace host
