// Voiceprint encoding and blending.
#include "storage/voiceprint.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace speakers {

// Turns voiceprints into bytes and back, four per float with the lowest byte first on any machine,
// and blends a fresh voiceprint into a stored one. For example, 1.0f has the bits 0x3f800000 and
// is written as 00 00 80 3f.
std::vector<std::uint8_t> embedding_to_blob(std::span<const float> values) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size() * 4);
  for (float value : values) {
    auto bits = std::bit_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
  return bytes;
}

std::vector<float> blob_to_embedding(std::span<const std::uint8_t> blob) {
  // The division drops an incomplete last float, so 10 bytes give 2 values.
  std::vector<float> values(blob.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint32_t bits = std::uint32_t(blob[4 * i]) | std::uint32_t(blob[4 * i + 1]) << 8 |
                               std::uint32_t(blob[4 * i + 2]) << 16 | std::uint32_t(blob[4 * i + 3]) << 24;
    values[i] = std::bit_cast<float>(bits);
  }
  return values;
}

std::vector<float> merge_voiceprint(const std::vector<float>& stored,
                                    const std::vector<float>& fresh) {
  if (stored.empty() || stored.size() != fresh.size()) return stored;
  std::vector<float> blend(stored.size());
  double squares = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    blend[i] = 0.7f * stored[i] + 0.3f * fresh[i];
    squares += static_cast<double>(blend[i]) * blend[i];
  }
  double length = std::sqrt(squares);
  // A blend of zero length has no direction, and dividing by it would give NaN.
  if (length == 0) return stored;
  // Scales the blend to length 1: stored {1, 0} and fresh {0, 1} blend to {0.7, 0.3}, which
  // becomes about {0.92, 0.39}.
  for (float& value : blend) value = static_cast<float>(value / length);
  return blend;
}

}  // namespace speakers
