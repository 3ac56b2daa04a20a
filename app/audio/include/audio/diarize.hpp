// Speaker separation: who spoke when in a 16 kHz mono recording, and one
// voice embedding per speaker cluster. The recorder's stop and the audio
// import reach the separation layer only through these interfaces and the
// two factories, so tests can hand in fakes.
//
//   auto diarizer = TRY(factories.diarizer());
//   auto turns = TRY(diarizer->compute(samples_16k));
//   diarize::relabel(segments, turns, "Speaker ", "Me");   // renumbers `turns`
//
// Each object is made for one recording or import and used by one thread
// at a time: a recording appends its audio from the thread that keeps it and
// computes on the thread that stops it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/transcribe/segment.hpp"
#include "core/result.hpp"

namespace diarize {

// One speaker turn: seconds from the start of the samples, 0-based cluster.
struct Turn {
  float start = 0.0f;
  float end = 0.0f;
  int32_t speaker = 0;
  bool operator==(const Turn&) const = default;
};

// One cluster's voice as the embedder returns it (not normalised).
struct ClusterEmbedding {
  int32_t speaker = 0;
  std::vector<float> embedding;
};

class Diarizer {
 public:
  virtual ~Diarizer() = default;
  // The recording so far grows by these samples (in order, pieces of any
  // size). A diarizer may do part of its work here; compute on samples that
  // begin with everything appended gives the same turns as without the
  // appends. Ignored by a diarizer that needs the whole recording at once.
  virtual void append(std::span<const float> samples_16k) { (void)samples_16k; }
  // Turns sorted by start. No turn at all is an error
  // ("diarization failed: ...").
  virtual Result<std::vector<Turn>> compute(std::span<const float> samples_16k) = 0;
};

class SpeakerEmbedder {
 public:
  virtual ~SpeakerEmbedder() = default;
  // Ascending cluster index; clusters with too little audio are left out.
  virtual std::vector<ClusterEmbedding> embed_clusters(std::span<const float> samples_16k,
                                                       std::span<const Turn> turns) = 0;
};

// Errors: "diarization init failed: ..." and "embedding extractor init
// failed: ...". An empty factory counts as a failure to initialise.
struct Factories {
  std::function<Result<std::unique_ptr<Diarizer>>()> diarizer;
  std::function<Result<std::unique_ptr<SpeakerEmbedder>>()> embedder;
};

// Gives every segment labelled `from_label` the label `prefix` + (cluster
// + 1) of the turn holding its midpoint; in a gap, the turn whose own
// midpoint is nearest (the earlier on a tie); with one turn, that turn.
// The clusters are numbered first: in the order those segments meet them,
// then the rest by their first turn. The new numbers are written into
// `turns`, so cluster voices made from them carry the same labels.
void relabel(std::vector<transcribe::Segment>& segments, std::span<Turn> turns, std::string_view prefix,
             std::string_view from_label);

}  // namespace diarize
