// Engine selection: the requested name against what the helpers offer, the
// fall-back notes, and the engine list of the settings.
#include "audio/asr/select.hpp"

#include "audio/asr/apple_engine.hpp"
#include "audio/asr/sidecar_engine.hpp"
#include "audio/asr/whisper.hpp"

namespace asr {
namespace {

std::string_view trim(std::string_view text) {
  const char* blanks = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string not_available_note(std::string_view requested) {
  return "Transcription engine \"" + std::string(requested) +
         "\" isn't available on this device \u2014 using Whisper instead.";
}

// The model file must be in place before the engine can load it. Errors from either step go to the
// caller, since nothing is left to fall back on.
Result<std::unique_ptr<AsrEngine>> whisper_engine(const EngineHost& host, const models::Progress& progress) {
  const auto model = TRY(models::ensure_model(host.models, progress));
  auto engine = TRY(whisper::WhisperEngine::create(model.string()));
  return std::unique_ptr<AsrEngine>(std::move(engine));
}

}  // namespace

// An empty request means the default and is no fall-back, so it brings no note. Names are compared
// exactly after trimming: "Whisper" with a capital still gives whisper, but as an unknown name
// with fell_back set. "apple" is settled before the sidecar ids, so a sidecar of that name is not
// picked.
Choice resolve_choice(std::string_view requested, const std::vector<std::string>& sidecar_ids, bool apple_available) {
  const std::string_view wanted = trim(requested);
  if (wanted.empty() || wanted == "whisper") return {"whisper", false};
  if (wanted == "apple") return apple_available ? Choice{"apple", false} : Choice{"whisper", true};
  for (const auto& id : sidecar_ids)
    if (id == wanted) return {id, false};
  return {"whisper", true};
}

Result<CreatedEngine> create_engine(const EngineHost& host, std::string_view requested,
                                    const models::Progress& progress) {
  // If the sidecars cannot be listed, that counts as having none; a request for one then ends in
  // Whisper with a note.
  const auto ids = sidecar_engine::list_engines(host.helpers).value_or(std::vector<std::string>{});
  const bool apple = apple_engine::available(host.helpers);
  const Choice choice = resolve_choice(requested, ids, apple);

  CreatedEngine made;
  // A fall-back always carries the id "whisper", so this note is not overwritten by the start
  // failures below.
  if (choice.fell_back) made.note = not_available_note(requested);
  if (choice.id == "apple") {
    auto engine = apple_engine::AppleAsrEngine::start(host.helpers);
    if (engine) {
      made.engine = std::move(*engine);
      return made;
    }
    // A failed start is not returned as an error: its text goes into the note and control runs on
    // to the Whisper engine at the end.
    made.note = "Apple Speech couldn't start (" + engine.error() + ") \u2014 using Whisper instead.";
  } else if (choice.id != "whisper") {
    auto engine = sidecar_engine::SidecarEngine::start(host.helpers, choice.id);
    if (engine) {
      made.engine = std::move(*engine);
      return made;
    }
    made.note = "Transcription engine \"" + choice.id + "\" failed to start (" + engine.error() +
                ") \u2014 using Whisper instead.";
  }
  // Reached for a plain Whisper request and after each kind of fall-back; only a failure here
  // makes create_engine fail.
  made.engine = TRY(whisper_engine(host, progress));
  return made;
}

// Whisper is listed unconditionally and is the one default. The others get a row only when they
// are on offer, so every row says available.
std::vector<EngineInfo> list_all_engines(const Helpers& helpers) {
  std::vector<EngineInfo> rows{{"whisper", "Whisper (accuracy \u2014 default)", true, true}};
  if (apple_engine::available(helpers)) rows.push_back({"apple", "Apple Speech (on-device)", true, false});
  // A failed listing just leaves the sidecar rows out.
  if (auto ids = sidecar_engine::list_engines(helpers)) {
    for (const auto& id : *ids) {
      // An id without a label of its own is shown as it is, so a new sidecar appears without a
      // change here.
      std::string label = id == "parakeet" ? "Parakeet (speed)" : id == "granite" ? "Granite (experimental)" : id;
      rows.push_back({id, std::move(label), true, false});
    }
  }
  return rows;
}

}  // namespace asr
