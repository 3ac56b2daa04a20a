// Speaker separation and per-cluster embeddings of 60 minutes of two
// espeak-ng voices taking turns (a couple of minutes of distinct lines,
// repeated): time against the audio's duration (target: at most 0.02) and
// the peak memory of the process.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "audio/voice_separation.hpp"
#include "synthetic_speech.hpp"

int main() {
  using namespace test_support;
  auto piece = two_voice_exchange(0.4);
  if (!piece) {
    std::fprintf(stderr, "could not make speech: %s\n", piece.error().c_str());
    return 1;
  }
  constexpr std::size_t kSeconds = 3600;
  std::vector<float> samples;
  // Reserved in full up front: growing step by step would hold an old and a new buffer at once and
  // raise the peak memory reported below.
  samples.reserve(kSeconds * 16000);
  while (samples.size() < kSeconds * 16000) {
    // The last repeat is cut short so the total is exactly 57,600,000 samples, the hour that the
    // time ratio divides by.
    const std::size_t take = std::min(piece->samples.size(), kSeconds * 16000 - samples.size());
    samples.insert(samples.end(), piece->samples.begin(), piece->samples.begin() + static_cast<std::ptrdiff_t>(take));
  }
  // Read once the samples exist, so their memory is already in the baseline. ru_maxrss is a
  // high-water mark in KiB on Linux and does not fall when memory is freed.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);

  // Creating the diarizer and the embedder counts toward the measured time, not just the
  // computing.
  const auto start = std::chrono::steady_clock::now();
  auto diarizer = diarize::VoiceDiarizer::create();
  auto turns = (*diarizer)->compute(samples);
  const auto separated = std::chrono::steady_clock::now();
  if (!turns) {
    std::fprintf(stderr, "%s\n", turns.error().c_str());
    return 1;
  }
  auto embedder = diarize::VoiceEmbedder::create();
  auto embedded = (*embedder)->embed_clusters(samples, *turns);
  const auto done = std::chrono::steady_clock::now();

  // Turns repeat their speaker label, so the set reduces them to the number of distinct voices
  // found.
  std::set<std::int32_t> speakers;
  for (const auto& t : *turns) speakers.insert(t.speaker);
  const double separation_s = std::chrono::duration<double>(separated - start).count();
  const double total_s = std::chrono::duration<double>(done - start).count();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("speaker separation of %zu min of two-voice speech\n", kSeconds / 60);
  std::printf("  separation: %.2f s, embeddings: %.2f s, turns: %zu, speakers: %zu, embeddings: %zu\n", separation_s,
              total_s - separation_s, turns->size(), speakers.size(), embedded.size());
  std::printf("  time / audio duration: %.4f (target <= 0.02)\n", total_s / kSeconds);
  std::printf("  peak memory: %.1f MB; before separating, with the samples (%.1f MB) made: %.1f MB\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0, static_cast<double>(samples.size() * sizeof(float)) / 1e6,
              static_cast<double>(before.ru_maxrss) / 1024.0);
  // Unlike the memory figures, the time target decides the exit status: more than 72 s for the
  // 3600 s of audio fails.
  return total_s / kSeconds <= 0.02 ? 0 : 1;
}
