// Which imported files are videos (and so may carry slides).
#include <string>

#include "import/frames.hpp"
#include "text_bits.hpp"

namespace import::frames {

bool is_video_path(const std::filesystem::path& path) {
  const std::string ext = detail::lower_extension(path);
  return ext == "mp4" || ext == "mkv" || ext == "webm";
}

}  // namespace import::frames
