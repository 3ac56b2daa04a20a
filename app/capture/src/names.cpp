// Capture file names and image ids on the record ids' strictly increasing
// nanosecond counter.
#include "capture/names.hpp"

#include "storage/ids.hpp"

namespace capture {

std::string capture_filename(std::string_view prefix, std::string_view extension) {
  std::string name = store::gen_id(prefix);
  name += '.';
  name += extension;
  return name;
}

std::string capture_filename_ext(std::string_view extension) { return capture_filename("cap", extension); }

std::string image_id() { return store::gen_id("img"); }

}  // namespace capture
