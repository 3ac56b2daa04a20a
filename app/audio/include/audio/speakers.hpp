// Voiceprints on the audio side: reading the stored blob back into a vector.
// Writing and blending (`speakers::embedding_to_blob`,
// `speakers::merge_voiceprint`) live with storage, which owns the columns.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "storage/voiceprint.hpp"

namespace speakers {

// Whole groups of four little-endian bytes from the start; 1 to 3 trailing
// bytes are ignored.
std::vector<float> blob_to_embedding(std::span<const std::uint8_t> blob);

}  // namespace speakers
