// The import command group: previews of transcript and document files and of
// pasted text, the scan of a folder, storing a previewed import as a meeting,
// the audio and video import (decode, transcribe in spans, separate
// speakers, read slides) and the provenance of an imported meeting.
//
// import_preview and import_audio_file are asynchronous: they run on a
// dispatcher worker, and the file itself is parsed in the sonvel-parse
// helper (import/isolated.hpp), never in this process. import_audio_file
// holds no lock while it decodes and transcribes. It holds `db` twice: to
// build the vocabulary bias, and for the store work at the end, which is one
// transaction (meeting, voice observations, provenance). AppState's
// import_cancel, set by cancel_audio_import from any thread, ends the decode
// (the helper is killed), and is read before each span and during the slide
// extraction.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/asr/select.hpp"
#include "audio/diarize.hpp"
#include "commands/app_context.hpp"
#include "commands/app_state.hpp"
#include "commands/registry.hpp"
#include "commands/voice_matching.hpp"
#include "core/result.hpp"
#include "import/folder_scan.hpp"
#include "import/frames.hpp"
#include "import/isolated.hpp"
#include "import/preview.hpp"
#include "storage/import_sources.hpp"
#include "storage/meeting_records.hpp"

namespace commands {

// What an audio import is built on. The app manages one only in tests;
// without it: engine selection with the models folder, our own speaker
// separation and the sonvel-frames helper beside the executable.
struct ImportSetup {
  std::function<Result<asr::CreatedEngine>(AppContext&, const std::string& engine_id)> create_engine;
  diarize::Factories separation;
  // Unset: looked up beside the executable; set to an empty path: none.
  std::optional<std::filesystem::path> frames_helper;
  // Previews and decoding of the user's files run in this helper. Unset:
  // sonvel-parse beside the executable with the default limits.
  std::optional<import::isolated::Parser> parser;
};

struct AudioImportResult {
  std::vector<store::Segment> segments;  // sorted by start
  std::vector<VoiceSample> voices;       // one per separated speaker, with voiceprints on
  std::int64_t duration_ms = 0;
  std::uint32_t sample_rate = 0;
};

// Decode, transcribe span by span, separate speakers; emits "import://status",
// "import://progress", "import://segment", "asr://fallback" and
// "model://progress". Runs on a worker thread.
[[nodiscard]] Result<AudioImportResult> run_audio_import(AppContext& app, const std::filesystem::path& path,
                                                         const std::string& engine_id, const asr::EngineBias& bias,
                                                         bool voiceprints, const SharedFlag& cancel);

[[nodiscard]] Result<store::FullMeeting> import_audio_file(AppContext& app, const std::string& path,
                                                           const std::optional<std::string>& title,
                                                           const std::optional<std::string>& project_id,
                                                           const std::optional<std::string>& engine,
                                                           const std::optional<bool>& voiceprints, AppState& state);

import::ImportPreview parse_import_text(const std::string& text, const std::string& format, const std::string& title);

// The preview of a file, parsed in the helper; ends early when the app quits.
[[nodiscard]] Result<import::ImportPreview> import_preview(AppContext& app, const std::string& path, AppState& state);

[[nodiscard]] Result<std::vector<import::FolderImportFile>> scan_import_folder(const std::string& path,
                                                                              AppState& state);

[[nodiscard]] Result<store::FullMeeting> save_imported_meeting(const std::string& title,
                                                               const std::optional<std::string>& project_id,
                                                               import::ImportPreview preview,
                                                               const std::string& original_filename,
                                                               AppState& state);

[[nodiscard]] Result<std::optional<store::ImportSource>> get_meeting_import_source(const std::string& meeting_id,
                                                                                  AppState& state);

void register_import_commands(CommandTable& table);

}  // namespace commands
