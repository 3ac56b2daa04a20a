// The built pages, embedded as brotli-compressed files keyed by path.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace config::assets {

struct Asset {
  std::string_view path;                        // begins with "/"
  std::span<const unsigned char> compressed;    // brotli
  std::size_t size;                             // bytes after decompression
};

// Every entry, sorted by path.
std::span<const Asset> all();

// Exact lookup; nullptr when absent.
const Asset* find(std::string_view path);

Result<std::string> decompress(const Asset& asset);

}  // namespace config::assets
