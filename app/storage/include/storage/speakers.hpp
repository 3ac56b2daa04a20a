// The speaker library: people with names, aliases and voiceprints, and the
// observations that tie the voice clusters of each meeting to them.
//
// Names and aliases are compared with ASCII case folding only. Voiceprints
// and embeddings are float vectors stored as little-endian BLOBs.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "storage/database.hpp"
#include "storage/meeting_records.hpp"

namespace store {

struct Speaker {
  std::string id;
  std::string name;
  std::vector<std::string> aliases;
  std::optional<std::string> role;
  bool has_voiceprint = false;
  std::int64_t meeting_count = 0;  // existing meetings with its lines or observations
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  Json to_json() const;
};

// One voice cluster of the last recording or import, waiting for its meeting
// to be saved.
struct PendingObservation {
  std::string cluster_label;
  std::vector<float> embedding;
  std::optional<std::string> speaker_id;  // the speaker whose voiceprint matched
  float confidence = 0;                   // 0 when nothing matched
};

struct SpeakerVoiceprint {
  std::string id;
  std::string name;
  std::vector<float> voiceprint;
};

// By name without regard to case.
[[nodiscard]] Result<std::vector<Speaker>> list_speakers(Database& db);
// Meeting id -> the stored names of the people whose name or alias labels
// lines of that meeting (each once, in table order); meetings without any
// are absent.
[[nodiscard]] Result<std::map<std::string, std::vector<std::string>>> speakers_by_meeting(Database& db);
// After `replaced_label` was relabelled to the speaker `kept_id`: the person
// that label named is deleted when nothing refers to it any more (no line
// in any meeting, no observation), so a name the user corrected does not
// linger in the directory. True when one was deleted.
[[nodiscard]] Result<bool> forget_replaced_speaker(Database& db, std::string_view replaced_label,
                                                   std::string_view kept_id);
// The speaker whose name or alias matches the trimmed name, else a new one.
[[nodiscard]] Result<std::string> get_or_create_speaker(Database& db, std::string_view name);
// The old name stays as an alias.
[[nodiscard]] Status rename_speaker(Database& db, std::string_view id, std::string_view new_name);
// Folds `merge_id` (aliases, voiceprint, observations) into `keep_id` and
// deletes it, all or nothing.
[[nodiscard]] Status merge_speakers(Database& db, std::string_view keep_id,
                                    std::string_view merge_id);
// Its observations stay, without a speaker.
[[nodiscard]] Status delete_speaker(Database& db, std::string_view id);
[[nodiscard]] Status record_observations(Database& db, std::string_view meeting_id,
                                         const std::vector<PendingObservation>& observations);
// Links the cluster's newest observation to the speaker and folds its
// embedding into the voiceprint; true when a voiceprint was written.
[[nodiscard]] Result<bool> enroll_speaker_from_meeting(Database& db, std::string_view meeting_id,
                                                       std::string_view cluster_label,
                                                       std::string_view speaker_id);
// Renames a speaker label in the meeting's transcript and observations and
// rewrites the meeting's files.
[[nodiscard]] Result<FullMeeting> relabel_meeting_speaker(Database& db,
                                                          std::string_view meeting_id,
                                                          std::string_view old_label,
                                                          std::string_view new_label,
                                                          const std::filesystem::path& save_root);
// The stored name of the speaker that the name or an alias matches, else the
// name unchanged. Never fails.
std::string canonicalize_speaker_name(Database& db, std::string_view name);
[[nodiscard]] Result<std::vector<SpeakerVoiceprint>> speakers_with_voiceprints(Database& db);
// Every name followed by its aliases, as recognition vocabulary. Never fails.
std::vector<std::string> speaker_bias_names(Database& db);

}  // namespace store
