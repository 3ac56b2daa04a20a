// Lookup of the embedded pages (a sorted table generated at build time) with
// the path fallbacks, and brotli decompression when an entry is served.
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <string>

namespace config::assets {

namespace detail {
// Defined in the generated embedded_assets.cpp.
extern const Asset kEntries[];
extern const std::size_t kEntryCount;
}  // namespace detail

std::span<const Asset> all() { return {detail::kEntries, detail::kEntryCount}; }

const Asset* find(std::string_view path) {
  auto entries = all();
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != entries.end() && it->path == path ? &*it : nullptr;
}

const Asset* resolve(std::string_view path) {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (const Asset* a = find(path)) return a;
  if (const Asset* a = find(std::string(path) + ".html")) return a;
  return find("/index.html");
}

Result<std::string> decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  size_t decoded = out.size();
  auto rc = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) {
    return core::fail("asset decompression failed: " + std::string(asset.path));
  }
  return out;
}

std::string_view mime_type(std::string_view path) {
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "png") return "image/png";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/x-icon";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  return "application/octet-stream";
}

}  // namespace config::assets
