// Client of the outside `sonvel-apple-asr` helper: the availability probe and
// the engine that begins one stream per speaker label and feeds it chunks.
#include "audio/asr/apple_engine.hpp"

#include <system_error>

namespace asr::apple_engine {
namespace fs = std::filesystem;

namespace {

using SortedJson = nlohmann::json;  // keys in ascending byte order

// The helper's segment order is kept, and the same default speaker goes to each segment that names
// none.
Segments convert(const std::vector<HelperSeg>& segs, const std::string& default_speaker) {
  Segments out;
  out.reserve(segs.size());
  for (const auto& seg : segs) out.push_back(seg.to_segment(default_speaker));
  return out;
}

}  // namespace

// Only the object form is accepted. The check comes before RecordReader because that reader also
// takes positional arrays, as it does for BiasTerm.
Result<HelperSeg> HelperSeg::from_json(const Json& json) {
  if (!json.is_object()) return core::fail(core::json::invalid_type(json, "struct HelperSeg"));
  core::json::RecordReader r(json, "HelperSeg");
  HelperSeg seg;
  seg.t0_ms = TRY(r.required<int64_t>("t0_ms"));
  seg.t1_ms = TRY(r.required<int64_t>("t1_ms"));
  seg.text = TRY(r.required<std::string>("text"));
  // A missing speaker stays empty here, since only the caller knows which label was fed;
  // to_segment fills it in.
  seg.speaker = TRY(r.optional<std::string>("speaker"));
  return seg;
}

transcribe::Segment HelperSeg::to_segment(const std::string& default_speaker) const {
  transcribe::Segment segment;
  // The start is raised to 0 first and the end is then held against the corrected start, so a
  // segment never runs backwards: -50..-10 becomes 0..0, and 500..300 becomes 500..500.
  segment.t0_ms = std::max<int64_t>(t0_ms, 0);
  segment.t1_ms = std::max<int64_t>(t1_ms, segment.t0_ms);
  segment.text = text;
  // Only an absent speaker takes the default; an empty string sent by the helper is kept as it is.
  segment.speaker = speaker.value_or(default_speaker);
  return segment;
}

// One shape serves the replies to all four operations, so only "ok" is required. Each caller
// decides what a missing "available", "segments" or "error" means to it.
Result<Reply> Reply::from_json(const Json& json) {
  if (!json.is_object()) return core::fail(core::json::invalid_type(json, "struct Reply"));
  core::json::RecordReader r(json, "Reply");
  Reply reply;
  reply.ok = TRY(r.required<bool>("ok"));
  reply.available = TRY(r.optional<bool>("available"));
  reply.segments = TRY(r.optional<std::vector<HelperSeg>>("segments"));
  reply.error = TRY(r.optional<std::string>("error"));
  return reply;
}

std::string status_request() { return SortedJson{{"op", "status"}}.dump(); }
std::string begin_request(std::string_view stream) {
  return SortedJson{{"op", "begin"}, {"stream", std::string(stream)}}.dump();
}
// The samples travel as base64 text inside the JSON. Called without an indent, dump() writes no
// line breaks and escapes those within strings, so even a label containing one keeps the request
// to the single line that HelperProcess::exchange needs.
std::string feed_request(std::span<const float> samples, int64_t offset_ms, std::string_view stream) {
  return SortedJson{{"offset_ms", offset_ms}, {"op", "feed"}, {"pcm", pcm_base64(samples)}, {"stream", std::string(stream)}}
      .dump();
}
std::string finish_request() { return SortedJson{{"op", "finish"}}.dump(); }

namespace transport {

// A helper beside the executable wins over the build path. nullopt is not an error yet:
// HelperProcess::spawn turns it into "helper not found".
std::optional<fs::path> locate(const Helpers& helpers) {
  if (helpers.beside_executable)
    if (auto beside = helpers.beside_executable(kHelperName)) return beside;
  // With the error_code overload a path that cannot be examined counts as absent instead of
  // throwing.
  std::error_code ec;
  if (!helpers.apple_build_path.empty() && fs::exists(helpers.apple_build_path, ec)) return helpers.apple_build_path;
  return std::nullopt;
}

Result<HelperProcess> spawn(const Helpers& helpers) { return HelperProcess::spawn(kHelperName, locate(helpers)); }

Result<Reply> request(HelperProcess& process, const std::string& line, std::chrono::seconds limit) {
  return process.request<Reply>(line, limit);
}

bool probe(const Helpers& helpers) {
  auto process = spawn(helpers);
  if (!process) return false;
  auto reply = request(*process, status_request(), helpers.limits.probe);
  // "available" is optional, and comparing it with true makes a missing field count as no. A
  // failed exchange or a refusal gives the same answer, so the probe has no error of its own.
  return reply && reply->ok && reply->available == true;
}

}  // namespace transport

// Without an apple_probe object each call starts a helper process and may wait as long as
// limits.probe for its answer.
bool available(const Helpers& helpers) {
  if (!helpers.apple_probe) return transport::probe(helpers);
  return helpers.apple_probe->get([&] { return transport::probe(helpers); });
}

// The "Me" stream is begun here rather than at the first chunk, so that a helper unable to start a
// stream fails while create_engine can still switch to Whisper.
Result<std::unique_ptr<AppleAsrEngine>> AppleAsrEngine::start(const Helpers& helpers) {
  auto process = TRY(transport::spawn(helpers));
  auto reply = TRY(transport::request(process, begin_request("Me"), helpers.limits.load));
  if (!reply.ok) return core::fail(reply.error.value_or("Apple Speech begin failed"));
  return std::unique_ptr<AppleAsrEngine>(new AppleAsrEngine(std::move(process), helpers.limits));
}

// This covers an engine dropped without finish(). The helper is told to end, but its reply is not
// read, so segments it still held are lost; call finish() first to get them.
AppleAsrEngine::~AppleAsrEngine() {
  // A short grace lets the helper see the farewell; it gets no more.
  if (!finished_) process_.send_last(finish_request(), std::chrono::milliseconds(500));
}

Result<Segments> AppleAsrEngine::transcribe(std::span<const float> samples, int64_t offset_ms,
                                            const std::string& speaker, const EngineBias&) {
  if (finished_) return core::fail("Apple Speech engine already finished");
  // Streams are begun on the first chunk of each label, under the load limit instead of the chunk
  // limit. The label is recorded only after an accepted begin, so a failed one is tried again with
  // the next chunk.
  if (!began_.contains(speaker)) {
    auto reply = TRY(transport::request(process_, begin_request(speaker), limits_.load));
    if (!reply.ok) return core::fail(reply.error.value_or("Apple Speech begin failed"));
    began_.insert(speaker);
  }
  auto reply = TRY(transport::request(process_, feed_request(samples, offset_ms, speaker), limits_.chunk));
  if (!reply.ok) return core::fail(reply.error.value_or("Apple Speech feed failed"));
  // A reply without segments is normal and gives an empty list.
  return convert(reply.segments.value_or(std::vector<HelperSeg>{}), speaker);
}

Result<Segments> AppleAsrEngine::finish() {
  if (finished_) return Segments{};
  // Set before the request, so a finish that fails is not sent again: a later call returns an
  // empty list and the destructor skips its farewell.
  finished_ = true;
  auto reply = TRY(transport::request(process_, finish_request(), limits_.chunk));
  if (!reply.ok) return core::fail(reply.error.value_or("Apple Speech finish failed"));
  // The finish request names no stream, so there is no label to fall back on as in transcribe;
  // segments without a speaker become "Me".
  return convert(reply.segments.value_or(std::vector<HelperSeg>{}), "Me");
}

}  // namespace asr::apple_engine
