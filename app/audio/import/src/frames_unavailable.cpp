// Builds without the frame image routines read no slides.
#include "import/frames.hpp"

namespace import::frames {

std::vector<SlideImage> extract_slides(const Emit&, const std::optional<std::filesystem::path>&,
                                       const std::filesystem::path&, const std::filesystem::path&,
                                       const std::atomic<bool>&) {
  return {};
}

}  // namespace import::frames
