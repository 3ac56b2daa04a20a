// Which imported files are videos (and so may carry slides).
#include <string>

#include "import/frames.hpp"

namespace import::frames {

bool is_video_path(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".mp4" || ext == ".mkv" || ext == ".webm";
}

}  // namespace import::frames
