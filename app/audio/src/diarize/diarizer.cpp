// Who spoke when. Speech regions are cut into windows of about 1.5 s, each
// window gets a voice embedding, and the windows are clustered bottom-up by
// the cosine of their summed embeddings until the closest two clusters are
// farther apart than kClusterDistanceThreshold. A long recording clusters an
// evenly spread sample of its windows and then gives every window the
// nearest cluster, which keeps the cost and the memory flat.
//
// The costly part, the frame analysis of every hop, does not depend on
// where the speech gate ends up: it is done as the recording comes in
// (append), so compute has only sums, the gate and the clustering left.
#include <algorithm>
#include <limits>
#include <numeric>

#include "audio/voice_separation.hpp"
#include "voice_features.hpp"

namespace diarize {
namespace {

using detail::kHop;
using detail::kSampleRate;

constexpr double kWindowSeconds = 1.5;
constexpr std::size_t kMinVoicedHops = 15;       // a window needs 0.15 s of pitch to be judged
constexpr std::size_t kMaxClusteredWindows = 600;  // above this, cluster a spread sample
constexpr float kMergeGapSeconds = 1.0f;         // one speaker's pauses up to this stay one turn

struct Window {
  detail::Span span;
  std::vector<float> embedding;  // empty: too little voice to judge
  std::int32_t cluster = -1;
};

// Windows on whole hops, so that each is a run of the recording's own hops.
std::vector<Window> cut_windows(const std::vector<detail::Span>& regions) {
  const auto target = static_cast<std::size_t>(kWindowSeconds * kSampleRate) / kHop;
  std::vector<Window> windows;
  for (const detail::Span& region : regions) {
    const std::size_t first = region.begin / kHop;
    const std::size_t length = region.end / kHop - first;
    const std::size_t count = std::max<std::size_t>(1, (length + target / 2) / target);
    for (std::size_t i = 0; i < count; ++i)
      windows.push_back({{(first + length * i / count) * kHop, (first + length * (i + 1) / count) * kHop}, {}, -1});
  }
  return windows;
}

// The embedding of a window from the frames of its hops at or above the gate.
std::optional<std::vector<float>> window_embedding(const detail::Span& span, const std::vector<float>& levels,
                                                   float gate, const detail::HopStream::Ended& frames) {
  detail::VoiceSums sums;
  for (std::size_t hop = span.begin / kHop; hop < span.end / kHop; ++hop) {
    if (levels[hop] < gate) continue;
    if (const detail::FrameAnalysis* frame = frames.frame(hop)) sums.add(*frame);
  }
  return sums.embedding(kMinVoicedHops);
}

std::vector<float> normalised(std::vector<float> v) {
  double sum = 0;
  for (float x : v) sum += static_cast<double>(x) * x;
  if (sum > 0) {
    const auto scale = static_cast<float>(1.0 / std::sqrt(sum));
    for (float& x : v) x *= scale;
  }
  return v;
}

float dot(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// Bottom-up clustering of unit vectors with a full similarity table (small
// inputs only). Returns a cluster number per item, numbers dense from 0.
std::vector<std::int32_t> agglomerate(const std::vector<const std::vector<float>*>& items) {
  const std::size_t n = items.size();
  const float min_similarity = 1.0f - kClusterDistanceThreshold;
  std::vector<std::vector<float>> sums;
  std::vector<std::vector<float>> units;
  for (const auto* item : items) {
    sums.push_back(*item);
    units.push_back(normalised(*item));
  }
  std::vector<bool> alive(n, true);
  std::vector<std::size_t> owner(n);
  std::iota(owner.begin(), owner.end(), std::size_t{0});
  constexpr float kNone = -std::numeric_limits<float>::infinity();
  std::vector<float> table(n * n, kNone);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) table[i * n + j] = table[j * n + i] = dot(units[i], units[j]);
  std::vector<std::size_t> best(n, 0);
  auto refresh = [&](std::size_t i) {
    float top = kNone;
    best[i] = i;
    for (std::size_t j = 0; j < n; ++j)
      if (j != i && alive[j] && table[i * n + j] > top) top = table[i * n + j], best[i] = j;
  };
  for (std::size_t i = 0; i < n; ++i) refresh(i);

  for (;;) {
    std::size_t a = n;
    float top = kNone;
    for (std::size_t i = 0; i < n; ++i)
      if (alive[i] && best[i] != i && table[i * n + best[i]] > top) top = table[i * n + best[i]], a = i;
    if (a == n || top < min_similarity) break;
    const std::size_t b = best[a];
    for (std::size_t d = 0; d < sums[a].size(); ++d) sums[a][d] += sums[b][d];
    units[a] = normalised(sums[a]);
    alive[b] = false;
    for (std::size_t k = 0; k < n; ++k) {
      if (owner[k] == b) owner[k] = a;
      if (!alive[k] || k == a) continue;
      table[a * n + k] = table[k * n + a] = dot(units[a], units[k]);
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (!alive[k]) continue;
      if (k == a || best[k] == a || best[k] == b) refresh(k);
      else if (table[k * n + a] > table[k * n + best[k]]) best[k] = a;
    }
  }
  std::vector<std::int32_t> number(n, -1);
  std::int32_t next = 0;
  std::vector<std::int32_t> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (number[owner[i]] < 0) number[owner[i]] = next++;
    out[i] = number[owner[i]];
  }
  return out;
}

// Every judged window goes to the cluster whose summed embedding is closest;
// two rounds, so the centres follow the windows they gather.
void assign_nearest(std::vector<Window*>& judged, std::int32_t clusters) {
  for (int round = 0; round < 2; ++round) {
    std::vector<std::vector<float>> centre(static_cast<std::size_t>(clusters),
                                           std::vector<float>(detail::kEmbeddingSize, 0.0f));
    for (const Window* w : judged)
      if (w->cluster >= 0)
        for (std::size_t d = 0; d < w->embedding.size(); ++d) centre[static_cast<std::size_t>(w->cluster)][d] += w->embedding[d];
    for (auto& c : centre) c = normalised(std::move(c));
    for (Window* w : judged) {
      float top = -2.0f;
      for (std::size_t c = 0; c < centre.size(); ++c) {
        const float s = dot(w->embedding, centre[c]);
        if (s > top) top = s, w->cluster = static_cast<std::int32_t>(c);
      }
    }
  }
}

}  // namespace

VoiceDiarizer::VoiceDiarizer() : hops_(std::make_unique<detail::HopStream>()) {}
VoiceDiarizer::~VoiceDiarizer() = default;

Result<std::unique_ptr<Diarizer>> VoiceDiarizer::create() {
  return std::unique_ptr<Diarizer>(std::make_unique<VoiceDiarizer>());
}

void VoiceDiarizer::append(std::span<const float> samples) { hops_->append(samples); }

Result<std::vector<Turn>> VoiceDiarizer::compute(std::span<const float> samples) {
  // Samples that do not continue what was appended are another recording.
  if (samples.size() < hops_->sample_count()) hops_ = std::make_unique<detail::HopStream>();
  hops_->append(samples.subspan(hops_->sample_count()));
  const detail::HopStream::Ended frames = hops_->end();
  const std::vector<float>& levels = hops_->levels();
  const float gate = detail::speech_gate(levels);
  std::vector<Window> windows = cut_windows(detail::speech_regions(levels, gate));
  if (windows.empty()) return core::fail("diarization failed: no speech found");

  std::vector<Window*> judged;
  for (Window& w : windows) {
    auto embedding = window_embedding(w.span, levels, gate, frames);
    if (!embedding) continue;
    w.embedding = std::move(*embedding);
    judged.push_back(&w);
  }

  if (!judged.empty()) {
    // A spread sample when there are many windows: every n-th one.
    std::vector<Window*> sample;
    const std::size_t stride = (judged.size() + kMaxClusteredWindows - 1) / kMaxClusteredWindows;
    for (std::size_t i = 0; i < judged.size(); i += stride) sample.push_back(judged[i]);
    std::vector<const std::vector<float>*> items;
    for (const Window* w : sample) items.push_back(&w->embedding);
    const std::vector<std::int32_t> numbers = agglomerate(items);
    for (std::size_t i = 0; i < sample.size(); ++i) sample[i]->cluster = numbers[i];
    assign_nearest(judged, *std::max_element(numbers.begin(), numbers.end()) + 1);
  }

  // Windows too unvoiced to judge take the speaker of the nearest judged
  // window in time (all one speaker when none could be judged).
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (windows[i].cluster >= 0 || !windows[i].embedding.empty()) continue;
    std::int32_t chosen = 0;
    std::size_t distance = std::numeric_limits<std::size_t>::max();
    for (std::size_t j = 0; j < windows.size(); ++j) {
      if (windows[j].embedding.empty()) continue;
      const std::size_t d = j > i ? j - i : i - j;
      if (d < distance) distance = d, chosen = windows[j].cluster;
    }
    windows[i].cluster = chosen;
  }

  // Clusters numbered in order of first appearance; neighbouring windows of
  // one speaker become one turn.
  std::vector<std::int32_t> renumber;
  std::vector<Turn> turns;
  for (const Window& w : windows) {
    const auto cluster = static_cast<std::size_t>(w.cluster);
    if (cluster >= renumber.size()) renumber.resize(cluster + 1, -1);
    if (renumber[cluster] < 0)
      renumber[cluster] = static_cast<std::int32_t>(std::count_if(renumber.begin(), renumber.end(), [](auto v) { return v >= 0; }));
    const float start = static_cast<float>(w.span.begin) / kSampleRate;
    const float end = static_cast<float>(w.span.end) / kSampleRate;
    if (!turns.empty() && turns.back().speaker == renumber[cluster] && start - turns.back().end <= kMergeGapSeconds)
      turns.back().end = end;
    else
      turns.push_back({start, end, renumber[cluster]});
  }
  return turns;
}

}  // namespace diarize
