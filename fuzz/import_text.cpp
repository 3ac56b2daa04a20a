// Imported transcripts and documents: the transcript recogniser, the byte
// decoding of text files and the file previews (txt, md, vtt, DOCX, PDF).
// The first byte picks the path; the rest is the file's content. Segments
// must come out in well-formed times and valid UTF-8.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "import/preview.hpp"
#include "import/transcript_text.hpp"

namespace {
std::string g_folder;

void check(const import::ImportPreview& preview) {
  if (!core::text::is_valid_utf8(preview.text) || !core::text::is_valid_utf8(preview.title)) std::abort();
  for (const auto& s : preview.segments)
    if (!core::text::is_valid_utf8(s.text) || !core::text::is_valid_utf8(s.speaker)) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/sonvel-fuzz-import-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  g_folder = folder;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  static constexpr std::array<const char*, 5> kExtensions = {"txt", "md", "vtt", "docx", "pdf"};
  const unsigned pick = data[0] % 7;
  if (pick == 5) {
    auto parsed = import::parse_transcript(content);
    for (const auto& s : parsed.segments)
      if (s.t0_ms < 0 || s.t1_ms < s.t0_ms) std::abort();
    return 0;
  }
  if (pick == 6) {
    auto text = import::text_from_bytes(std::string(content));
    if (text) check(import::preview_text(*text, "txt", "Fuzz"));
    return 0;
  }
  std::string path = g_folder + "/input." + kExtensions[pick];
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (std::size_t done = 0; done < content.size();) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (auto preview = import::preview_file(path)) check(*preview);
  return 0;
}
