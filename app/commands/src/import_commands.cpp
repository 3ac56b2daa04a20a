// The import commands: previews, the folder scan, saving a previewed import,
// and the audio/video import with its events, speaker separation, slides and
// provenance. Every store step of one import is one transaction.
#include "commands/import_commands.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "audio/asr/biasing.hpp"
#include "audio/audio.hpp"
#include "audio/voice_separation.hpp"
#include "commands/model_commands.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "import/audio_file.hpp"
#include "storage/meeting_identity.hpp"
#include "storage/meetings.hpp"
#include "storage/projects.hpp"
#include "storage/speakers.hpp"

namespace commands {
namespace fs = std::filesystem;

namespace {

// Samples per second, used to turn sample positions into milliseconds: 480000 * 1000 / 16000 =
// 30000.
constexpr std::size_t kRate = 16000;

// Copies the managed ImportSetup, if there is one, and fills the gaps with the real parts, so
// whatever was supplied wins. It runs anew for each command that needs it.
ImportSetup setup_of(AppContext& app) {
  ImportSetup setup;
  if (auto* given = app.state<ImportSetup>()) setup = *given;
  if (!setup.create_engine) {
    setup.create_engine = [](AppContext& a, const std::string& engine_id) {
      return asr::create_engine(engine_host(a), engine_id, model_progress_events(a));
    };
  }
  // Replaced only when both factories are missing. A setup with a diarizer alone is kept, and
  // separation then yields labels without voices.
  if (!setup.separation.diarizer && !setup.separation.embedder) setup.separation = diarize::own_factories();
  // After this the optional has a value, but the path is empty when no helper was found, so users
  // must test for both.
  if (!setup.frames_helper) setup.frames_helper = core::process::find_helper("sonvel-frames").value_or(fs::path());
  if (!setup.parser) setup.parser = import::isolated::Parser{core::process::find_helper("sonvel-parse").value_or(fs::path())};
  return setup;
}

Json status(std::string_view state, std::string_view message) {
  return Json{{"state", state}, {"message", message}};
}

// What the provenance and the default title read from the file name.
struct FileNames {
  std::string format;             // the extension, ASCII-lowercased; empty when none
  std::string original_filename;  // the last component, else the whole path
  // Absent when the stem is empty or not valid UTF-8; the default title then falls back to a fixed
  // text.
  std::optional<std::string> stem;
};

// For "Weekly.MP3" the format is "mp3", the original name "Weekly.MP3" and the stem "Weekly".
// Invalid UTF-8 leaves the format empty, while the original name is converted with losses.
FileNames names_of(const fs::path& path) {
  FileNames names;
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (core::text::is_valid_utf8(ext)) names.format = core::text::ascii_lower(ext);
  const std::string file = path.filename().string();
  names.original_filename =
      !file.empty() && core::text::is_valid_utf8(file) ? file : core::text::lossy_utf8(path.string());
  const std::string stem = path.stem().string();
  if (!stem.empty() && core::text::is_valid_utf8(stem)) names.stem = stem;
  return names;
}

// Root mean square of the samples: 0.3 and -0.3 give 0.3, where a plain mean would give 0. The
// span must not be empty, since the sum is divided by its size.
double level_of(std::span<const float> samples) {
  double sum = 0.0;
  for (float s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// Speaker separation is best effort: a failure keeps "Speaker 1" (or the
// relabelled segments when only the embedder fails) and yields no voices.
std::vector<VoiceSample> separate(const diarize::Factories& factories, std::span<const float> samples,
                                  std::vector<store::Segment>& segments, bool voiceprints) {
  std::vector<VoiceSample> voices;
  if (!factories.diarizer) return voices;
  auto diarizer = factories.diarizer();
  // Two ways to have no diarizer: the factory failed, or it succeeded with a null pointer.
  if (!diarizer || !*diarizer) return voices;
  const std::vector<float> copy(samples.begin(), samples.end());
  auto turns = (*diarizer)->compute(copy);
  if (!turns) return voices;
  std::set<std::int32_t> clusters;
  for (const auto& turn : *turns) clusters.insert(turn.speaker);
  // With fewer than two distinct speakers the labels given during transcription stay, and no
  // voices are computed.
  if (clusters.size() < 2) return voices;
  diarize::relabel(segments, *turns, "Speaker ", "Speaker 1");
  // Comes after the relabelling, so speakers are told apart even when voiceprints are off.
  if (!voiceprints || !factories.embedder) return voices;
  auto embedder = factories.embedder();
  if (!embedder || !*embedder) return voices;
  for (auto& cluster : (*embedder)->embed_clusters(samples, *turns))
    voices.push_back({"Speaker " + std::to_string(cluster.speaker + 1), std::move(cluster.embedding)});
  // Each label is the cluster number plus one, so cluster 0 is "Speaker 1". match_voices later
  // receives these voices along with the segments.
  return voices;
}

// Slide files that were not stored with a meeting are removed.
void remove_files(const std::vector<import::frames::SlideImage>& slides) {
  std::error_code ec;
  for (const auto& slide : slides) fs::remove(slide.path, ec);
}

}  // namespace

// Decodes, transcribes span by span, collects the engine's tail, separates the speakers and sorts
// by time. Nothing is stored here. The cancel flag is handed to the decoder and tested again after
// decoding and before each span.
Result<AudioImportResult> run_audio_import(AppContext& app, const fs::path& path, const std::string& engine_id,
                                           const asr::EngineBias& bias, bool voiceprints, const SharedFlag& cancel) {
  const ImportSetup setup = setup_of(app);
  auto emit = [&app](std::string_view event, const Json& payload) { app.events().emit(event, payload); };
  const auto cancelled = [&] { return cancel->load(); };
  const std::string cancelled_text(import::audio::kImportCancelled);

  emit("import://status", status("decoding", "Decoding audio…"));
  auto decoded = TRY(import::isolated::decode_audio_file(*setup.parser, path, cancel.get()));
  if (cancelled()) return core::fail(cancelled_text);

  auto created = TRY(setup.create_engine(app, engine_id));
  // Creation can succeed without an engine, so the pointer is tested as well as the Result.
  if (!created.engine) return core::fail("no speech engine is available");
  if (created.note) emit("asr://fallback", Json(*created.note));
  std::unique_ptr<asr::AsrEngine> engine = std::move(created.engine);

  emit("import://status", status("transcribing", "Transcribing…"));
  AudioImportResult result;
  // Emits each segment before moving it into the result; the other way round would send an emptied
  // segment.
  auto keep = [&](asr::Segments segments) {
    for (auto& segment : segments) {
      emit("import://segment", segment.to_json());
      result.segments.push_back(std::move(segment));
    }
  };
  // Only a view: decoded must stay alive until separate has run.
  const std::span<const float> samples(decoded.samples);
  // start and end are sample positions, not times.
  for (auto [start, end] : import::audio::chunk_spans(samples, 30, 10)) {
    if (cancelled()) return core::fail(cancelled_text);
    auto span = samples.subspan(start, end - start);
    // Quiet spans never reach the engine, though progress is still reported for them. The empty
    // test must come first, as level_of would divide by zero.
    if (!span.empty() && level_of(span) >= static_cast<double>(::audio::kSpeechThreshold)) {
      // Multiplied before dividing to keep the fraction: position 8000 gives 500 ms, while 8000 /
      // 16000 in whole numbers would give 0.
      const auto offset_ms = static_cast<std::int64_t>(start * 1000 / kRate);
      // A failure here ends the import, and the segments collected so far are dropped with it.
      keep(TRY(engine->transcribe(span, offset_ms, "Speaker 1", bias)));
    }
    emit("import://progress", Json{{"processed_ms", static_cast<std::int64_t>(end * 1000 / kRate)},
                                   {"total_ms", decoded.duration_ms}});
  }
  // What the engine still holds back belongs to the transcript too; a failure
  // here loses only that tail.
  if (auto tail = engine->finish()) keep(std::move(*tail));
  else core::log::line("import", "the speech engine failed to finish: " + tail.error());
  // Released before separation starts, so the speech engine is not held while the diarizer is
  // loaded. It must come after finish.
  engine.reset();

  // Tested only after finish, since the tail may hold the only segments.
  if (result.segments.empty()) return core::fail("no speech was detected in this recording");
  emit("import://status", status("diarizing", "Separating speakers…"));
  result.voices = separate(setup.separation, samples, result.segments, voiceprints);
  // The engine may hand over segments out of time order, at the latest from finish. A stable sort
  // keeps the order of arrival for equal start times.
  std::stable_sort(result.segments.begin(), result.segments.end(),
                   [](const auto& a, const auto& b) { return a.t0_ms < b.t0_ms; });
  result.duration_ms = decoded.duration_ms;
  result.sample_rate = decoded.sample_rate;
  return result;
}

// Takes the database lock twice, briefly: once to gather the bias and once to store. Decoding,
// transcription and slide reading run between the two without it.
Result<store::FullMeeting> import_audio_file(AppContext& app, const std::string& path,
                                             const std::optional<std::string>& title,
                                             const std::optional<std::string>& project_id,
                                             const std::optional<std::string>& engine,
                                             const std::optional<bool>& voiceprints, AppState& state) {
  asr::EngineBias bias;
  {
    auto db = TRY(state.lock_db(kStatePoisoned));
    const fs::path root = state.save_root(*db);
    bias = asr::biasing::bias_from_sources(store::read_dictionary_md(root), store::read_workspace_md(root),
                                           store::speaker_bias_names(*db), {});
  }
  // Shares the flag with AppState and clears it, or a cancel left from an earlier import would end
  // this one at its first test.
  const SharedFlag cancel = state.import_cancel;
  cancel->store(false);

  auto imported = TRY(run_audio_import(app, path, engine.value_or("whisper"), bias, voiceprints.value_or(false),
                                       cancel));

  std::vector<import::frames::SlideImage> slides;
  if (import::frames::is_video_path(path) && !cancel->load()) {
    const fs::path live = state.captures_dir() / "live";
    // If this folder cannot be created, the import goes on without slides.
    if (core::create_private_folders(live)) {
      const ImportSetup setup = setup_of(app);
      std::optional<fs::path> helper;
      // An empty path means that no helper was found and is turned into an absent one.
      if (setup.frames_helper && !setup.frames_helper->empty()) helper = setup.frames_helper;
      auto emit = [&app](std::string_view event, const Json& payload) { app.events().emit(event, payload); };
      slides = import::frames::extract_slides(emit, helper, path, live, *cancel);
    }
  }
  // A cancel that came while the slides were read still ends the import.
  if (cancel->load()) {
    // The slides are already on disk but belong to no meeting yet, so they are removed here.
    remove_files(slides);
    return core::fail(std::string(import::audio::kImportCancelled));
  }

  const FileNames names = names_of(path);
  store::SaveMeetingInput input;
  // A blank title counts as none: "  " with standup.m4a gives "standup".
  if (title && !core::text::is_blank(*title)) input.title = *title;
  else input.title = names.stem.value_or("Imported recording");
  input.project_id = project_id;
  for (const auto& slide : slides) input.images.push_back({slide.path, slide.text, slide.t_ms});

  // Wrapped in a lambda so that a failing TRY ends only this step. A direct return would leave the
  // function without removing the slides.
  auto stored = [&]() -> Result<store::FullMeeting> {
    auto db = TRY(state.lock_db(kStatePoisoned));
    // Must come before the segments are moved into input, as it would otherwise be given an
    // emptied list.
    auto observations = match_voices(*db, imported.segments, std::move(imported.voices));
    input.segments = std::move(imported.segments);
    const store::NewImportSource source{"audio", names.format, names.original_filename, "verified-audio",
                                        imported.duration_ms, static_cast<std::int64_t>(imported.sample_rate)};
    // The callback gets the new meeting, whose id the observations and the provenance need; its
    // error is returned to insert_meeting.
    return store::insert_meeting(*db, input, state.save_root(*db), state.captures_dir(),
                                 [&](const store::FullMeeting& meeting) -> Status {
                                   if (!observations.empty())
                                     TRY_VOID(store::record_observations(*db, meeting.id, observations));
                                   return store::record_import_source(*db, meeting.id, source);
                                 });
  }();
  // After a failed store no meeting refers to the slide files.
  if (!stored) remove_files(slides);
  return stored;
}

Result<import::ImportPreview> import_preview(AppContext& app, const std::string& path, AppState& state) {
  const ImportSetup setup = setup_of(app);
  // The lambda holds its own copy of the shared flag. A preview stops when the app quits; the
  // import's cancel flag has no effect on it.
  const SharedFlag quitting = state.quitting;
  return import::isolated::preview_file(*setup.parser, path, [quitting] { return quitting->load(); });
}

import::ImportPreview parse_import_text(const std::string& text, const std::string& format, const std::string& title) {
  auto preview = import::preview_text(text, format, title);
  // Marks text that parsed as a transcript, whatever preview_text had detected.
  // save_imported_meeting turns this mark into "external-ai-structured".
  if (preview.kind == "transcript") preview.detected = "ai-structured";
  return preview;
}

Result<std::vector<import::FolderImportFile>> scan_import_folder(const std::string& path, AppState& state) {
  std::set<std::string, std::less<>> imported;
  {
    // The lock covers only the query for known names; the folder is scanned after its release.
    auto db = TRY(state.lock_db());
    for (auto& name : TRY(store::list_import_filenames(*db))) imported.insert(std::move(name));
  }
  return import::scan_folder(path, imported);
}

Result<store::FullMeeting> save_imported_meeting(const std::string& title, const std::optional<std::string>& project_id,
                                                 import::ImportPreview preview, const std::string& original_filename,
                                                 AppState& state) {
  // Held to the end, so the speaker names are settled and the meeting is inserted against the same
  // state of the database.
  auto db = TRY(state.lock_db(kStatePoisoned));
  const fs::path root = state.save_root(*db);
  for (auto& segment : preview.segments) segment.speaker = store::canonicalize_speaker_name(*db, segment.speaker);

  store::SaveMeetingInput input;
  input.title = title;
  input.project_id = project_id;
  std::string kind = "document";
  // A transcript without segments is stored as a document, with its text as notes, so the text is
  // kept and the recorded kind matches the content.
  if (preview.kind == "transcript" && !preview.segments.empty()) {
    kind = "transcript";
    input.segments = std::move(preview.segments);
  } else {
    input.notes = preview.text;
  }
  // Only the mark "ai-structured" selects the first origin; all other values count as unverified.
  // Duration and sample rate stay empty, as no audio is involved.
  const store::NewImportSource source{
      kind, preview.format, original_filename,
      preview.detected == "ai-structured" ? "external-ai-structured" : "external-unverified", std::nullopt,
      std::nullopt};
  return store::insert_meeting(*db, input, root, state.captures_dir(), [&](const store::FullMeeting& meeting) {
    return store::record_import_source(*db, meeting.id, source);
  });
}

// An empty optional is a success without a recorded source, distinct from an error.
Result<std::optional<store::ImportSource>> get_meeting_import_source(const std::string& meeting_id, AppState& state) {
  auto db = TRY(state.lock_db(kStatePoisoned));
  return store::get_import_source(*db, store::resolve_meeting_id(*db, meeting_id));
}

void register_import_commands(CommandTable& table) {
  using OptText = std::optional<std::string>;
  table.add("scan_import_folder", scan_import_folder, arg<std::string>("path"), state<AppState>());
  table.add_async("import_preview", "could not read file: ", import_preview, app(), arg<std::string>("path"),
                  state<AppState>());
  // The only command here without app or state: it works on the given text alone.
  table.add("parse_import_text", parse_import_text, arg<std::string>("text"), arg<std::string>("format"),
            arg<std::string>("title"));
  table.add("save_imported_meeting", save_imported_meeting, arg<std::string>("title"), arg<OptText>("projectId"),
            arg<import::ImportPreview>("preview"), arg<std::string>("originalFilename"), state<AppState>());
  // All but the path may be absent; import_audio_file then supplies a title, the "whisper" engine
  // and no voiceprints.
  table.add_async("import_audio_file", "import task failed: ", import_audio_file, app(), arg<std::string>("path"),
                  arg<OptText>("title"), arg<OptText>("projectId"), arg<OptText>("engine"),
                  arg<std::optional<bool>>("voiceprints"), state<AppState>());
  table.add("get_meeting_import_source", get_meeting_import_source, arg<std::string>("meetingId"), state<AppState>());
}

}  // namespace commands
