// Reads voiceprint and embedding blobs (little-endian 32-bit floats).
#include "audio/speakers.hpp"

#include <bit>

namespace speakers {

// Rebuilds each float from four bytes, lowest first, whatever the host's byte order; one to three
// bytes left over at the end are dropped, so 10 bytes give 2 values.
std::vector<float> blob_to_embedding(std::span<const std::uint8_t> blob) {
  std::vector<float> values(blob.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint32_t bits = std::uint32_t(blob[4 * i]) | std::uint32_t(blob[4 * i + 1]) << 8 |
                               std::uint32_t(blob[4 * i + 2]) << 16 | std::uint32_t(blob[4 * i + 3]) << 24;
    values[i] = std::bit_cast<float>(bits);
  }
  return values;
}

}  // namespace speakers
