// JSON forms of the speech engine records.
#include "audio/asr/engine.hpp"

namespace asr {

Json BiasTerm::to_json() const {
  Json j = Json::object();
  j["term"] = term;
  j["weight"] = weight;
  j["sounds_like"] = sounds_like;
  return j;
}

// Reads in field order, which is also the positional order of the array form.
Result<BiasTerm> BiasTerm::from_json(const Json& json) {
  core::json::RecordReader r(json, "BiasTerm");
  // A value that is no readable record is refused before any field is looked up.
  if (!r.ok()) return core::fail(r.error());
  BiasTerm t;
  t.term = TRY(r.required<std::string>("term"));
  // Only the term itself is required: a record with just "term" reads as weight 1.0 with no
  // spellings, the same as a bare dictionary bullet.
  t.sounds_like = TRY(r.with_default<std::vector<std::string>>("sounds_like", {}));
  t.weight = TRY(r.with_default<float>("weight", 1.0f));
  return t;
}

Json EngineBias::to_json() const {
  Json j = Json::object();
  // An absent prompt is written as an explicit null, so the key is present in every record.
  j["initial_prompt"] = initial_prompt ? Json(*initial_prompt) : Json(nullptr);
  Json list = Json::array();
  for (const auto& t : terms) list.push_back(t.to_json());
  j["terms"] = std::move(list);
  return j;
}

Result<EngineBias> EngineBias::from_json(const Json& json) {
  core::json::RecordReader r(json, "EngineBias");
  if (!r.ok()) return core::fail(r.error());
  EngineBias b;
  // Keep terms before initial_prompt: as with BiasTerm, the order of the reads is the positional
  // order, although to_json sets these keys the other way round.
  b.terms = TRY(r.with_default<std::vector<BiasTerm>>("terms", {}));
  b.initial_prompt = TRY(r.optional<std::string>("initial_prompt"));
  return b;
}

Json EngineInfo::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["label"] = label;
  j["available"] = available;
  j["is_default"] = is_default;
  return j;
}

// No field has a default, so the first missing one fails the whole record.
Result<EngineInfo> EngineInfo::from_json(const Json& json) {
  core::json::RecordReader r(json, "EngineInfo");
  if (!r.ok()) return core::fail(r.error());
  EngineInfo e;
  e.id = TRY(r.required<std::string>("id"));
  e.label = TRY(r.required<std::string>("label"));
  e.available = TRY(r.required<bool>("available"));
  e.is_default = TRY(r.required<bool>("is_default"));
  return e;
}

}  // namespace asr
