// Names of capture files and image ids: a prefix, a hyphen and nanoseconds
// since the Unix epoch. Within one process the number strictly increases
// (shared with the record ids), so two names made in one clock tick differ.
// Any thread.
//
//   capture::capture_filename_ext("webp")  -> "cap-1735689600000000000.webp"
//   capture::image_id()                    -> "img-1735689600000000001"
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace capture {

std::string capture_filename_ext(std::string_view extension);
std::string image_id();
// Another kind of capture file (the sampler's temporary "sample-...jpg").
std::string capture_filename(std::string_view prefix, std::string_view extension);

}  // namespace capture
