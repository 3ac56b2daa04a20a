// Lookup of the embedded pages (a sorted table generated at build time) and
// brotli decompression when an entry is served.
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

}  // namespace config::assets
