// Writes the seeds that are generated rather than kept in fuzz/corpus: the
// files known to have hurt the parsers (a paragraph nested 100,000 deep, a
// PDF page repeating one text operation 40,000 times, a WAV declaring 1 Hz),
// each behind the selector byte its target reads first.
//   fuzz_seeds OUTDIR   -> OUTDIR/<target>/<seed>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "import_fixtures.hpp"

namespace fs = std::filesystem;

namespace {

void seed(const fs::path& out, const std::string& target, const std::string& name, char selector,
          const fs::path& made) {
  std::ifstream in(made, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::create_directories(out / target);
  std::ofstream(out / target / name, std::ios::binary) << selector << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUTDIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path work = out / "made";
  fs::create_directories(work);
  import_fixtures::write_deep_docx(work / "deep.docx", 100000);
  import_fixtures::write_repeated_text_pdf(work / "slow.pdf", 40000);
  import_fixtures::write_wav(work / "one-hertz.wav", 1, 1, 10000);
  import_fixtures::write_wav(work / "many-channels.wav", 16000, 65, 100);
  import_fixtures::write_wav(work / "ok.wav", 16000, 1, 1600);

  // import_text: selector % 7 picks txt, md, vtt, docx, pdf, ... (3: docx).
  seed(out, "import_text", "deep-docx", 3, work / "deep.docx");
  // import_isolated: selector % 5 picks txt, docx, pdf, wav, mp3.
  seed(out, "import_isolated", "deep-docx", 1, work / "deep.docx");
  seed(out, "import_isolated", "slow-pdf", 2, work / "slow.pdf");
  seed(out, "import_isolated", "one-hertz-wav", 3, work / "one-hertz.wav");
  // audio_decode: selector % 4 picks wav, mp3, flac, ogg.
  seed(out, "audio_decode", "one-hertz-wav", 0, work / "one-hertz.wav");
  seed(out, "audio_decode", "many-channels-wav", 0, work / "many-channels.wav");
  seed(out, "audio_decode", "ok-wav", 0, work / "ok.wav");
  fs::remove_all(work);
  return 0;
}
