// Which speech engine a recording or an import gets. Whisper is the default
// and the engine of last resort: any failure to provide another engine ends
// in whisper with a note for the user ("asr://fallback"); only a failure of
// whisper itself (its model missing and not downloadable, or not loadable)
// is an error.
//
//   asr::EngineHost host = ...;  // helpers and the models folder
//   auto made = TRY(asr::create_engine(host, requested, on_model_progress));
//   if (made.note) emit("asr://fallback", *made.note);
//
// create_engine and list_all_engines block (helper processes, the model
// download): call them from worker threads only.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/asr/engine.hpp"
#include "audio/asr/helpers.hpp"
#include "audio/models/downloads.hpp"

namespace asr {

struct EngineHost {
  Helpers helpers;
  models::ModelHost models;
};

struct Choice {
  std::string id;
  bool fell_back = false;
  bool operator==(const Choice&) const = default;
};

// `requested` trimmed; exact, case-sensitive comparisons.
Choice resolve_choice(std::string_view requested, const std::vector<std::string>& sidecar_ids, bool apple_available);

struct CreatedEngine {
  std::unique_ptr<AsrEngine> engine;
  std::optional<std::string> note;  // at most one fall-back note
};

// `progress` reports the whisper model download, when one is needed.
Result<CreatedEngine> create_engine(const EngineHost& host, std::string_view requested,
                                    const models::Progress& progress);

// Rows: whisper (the default), apple when available, then each engine of
// sonvel-asr in the helper's order. Never fails.
std::vector<EngineInfo> list_all_engines(const Helpers& helpers);

}  // namespace asr
