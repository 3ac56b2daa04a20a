// Speaker voiceprints as stored: float vectors as little-endian BLOBs (both
// directions), and the blend of a stored voiceprint with a new embedding.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace speakers {

// Four little-endian bytes per value, in order, no header.
std::vector<std::uint8_t> embedding_to_blob(std::span<const float> values);

// Whole groups of four little-endian bytes from the start; 1 to 3 trailing
// bytes are ignored.
std::vector<float> blob_to_embedding(std::span<const std::uint8_t> blob);

// 0.7 x stored + 0.3 x fresh, scaled to unit length. The stored vector comes
// back unchanged when the lengths differ or the blend has length 0; an empty
// stored vector gives an empty result.
std::vector<float> merge_voiceprint(const std::vector<float>& stored,
                                    const std::vector<float>& fresh);

}  // namespace speakers
