// Client of the outside `sonvel-asr` helper: lookup, request lines, replies,
// the engine listing and the engine that streams chunks to one helper.
#include "audio/asr/sidecar_engine.hpp"

#include <cstdlib>
#include <system_error>

namespace asr::sidecar_engine {
namespace fs = std::filesystem;

namespace {

using SortedJson = nlohmann::json;  // keys in ascending byte order

// The error_code overload keeps a failed lookup, such as a directory that may not be read, from
// throwing; it counts as absent.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

Result<HelperProcess> spawn(const Helpers& helpers) { return HelperProcess::spawn(kHelperName, locate(helpers)); }

}  // namespace

// Only `ok` is required, so this one type reads the replies to the engines, load and transcribe
// requests alike. TRY returns at the first field that fails, so the order of the reads decides
// which error is reported.
Result<Response> Response::from_json(const Json& json) {
  if (!json.is_object()) return core::fail(core::json::invalid_type(json, "struct Response"));
  core::json::RecordReader r(json, "Response");
  Response response;
  response.ok = TRY(r.required<bool>("ok"));
  response.engines = TRY(r.optional<std::vector<std::string>>("engines"));
  response.segments = TRY(r.optional<Segments>("segments"));
  response.error = TRY(r.optional<std::string>("error"));
  return response;
}

// A helper beside the executable wins over the build directory, and there a release build wins
// over a debug one. Each path is returned only if it exists; nullopt means nothing was found.
std::optional<fs::path> locate(const std::optional<fs::path>& beside, const char* build_dir) {
  if (beside && present(*beside)) return beside;
  // getenv gives null for an unset variable. An empty value is treated the same, as it would
  // otherwise turn the candidates into paths relative to the working directory.
  if (!build_dir || !*build_dir) return std::nullopt;
  for (const char* flavour : {"release", "debug"}) {
    fs::path candidate = fs::path(build_dir) / flavour / kHelperName;
    if (present(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> locate(const Helpers& helpers) {
  std::optional<fs::path> beside;
  if (helpers.beside_executable) beside = helpers.beside_executable(kHelperName);
  return locate(beside, std::getenv(std::string(kBuildDirEnv).c_str()));
}

std::string engines_request() { return SortedJson{{"op", "engines"}}.dump(); }

std::string load_request(std::string_view engine) {
  return SortedJson{{"engine", std::string(engine)}, {"op", "load"}}.dump();
}

// The keys come out sorted whatever the order of assignment: bias, offset_ms, op, pcm_b64,
// speaker. dump() without an indent keeps the request on one line, with line breaks inside strings
// escaped. It throws on invalid UTF-8, so `speaker` must be valid.
std::string transcribe_request(std::span<const float> samples, int64_t offset_ms, const std::string& speaker,
                               const EngineBias& bias) {
  SortedJson request;
  request["bias"] = SortedJson::parse(bias.to_json().dump());  // re-sorts the keys
  request["offset_ms"] = offset_ms;
  request["op"] = "transcribe";
  request["pcm_b64"] = pcm_base64(samples);
  request["speaker"] = speaker;
  return request.dump();
}

// Failures collapse into nullopt: no process, no reply in the listing limit, `ok` false, or a
// reply without `engines`. An empty list therefore means that the helper answered and named none.
std::optional<std::vector<std::string>> list_engines(const Helpers& helpers) {
  auto process = spawn(helpers);
  if (!process) return std::nullopt;
  auto response = process->request<Response>(engines_request(), helpers.limits.listing);
  if (!response || !response->ok) return std::nullopt;
  return response->engines;
}

// The engine object is built only after the helper has confirmed the load, and it takes over that
// same process, so transcribe talks to the helper that holds the loaded engine.
Result<std::unique_ptr<SidecarEngine>> SidecarEngine::start(const Helpers& helpers, const std::string& engine) {
  auto process = TRY(spawn(helpers));
  auto response = TRY(process.request<Response>(load_request(engine), helpers.limits.load));
  if (!response.ok) return core::fail(response.error.value_or("engine load failed"));
  return std::unique_ptr<SidecarEngine>(new SidecarEngine(engine, std::move(process), helpers.limits));
}

Result<Segments> SidecarEngine::transcribe(std::span<const float> samples, int64_t offset_ms,
                                           const std::string& speaker, const EngineBias& bias) {
  auto response = TRY(process_.request<Response>(transcribe_request(samples, offset_ms, speaker, bias), limits_.chunk));
  if (!response.ok) return core::fail(response.error.value_or("transcription failed"));
  // A successful reply without `segments` counts as a chunk with no text, not as an error.
  return response.segments.value_or(Segments{});
}

}  // namespace asr::sidecar_engine
