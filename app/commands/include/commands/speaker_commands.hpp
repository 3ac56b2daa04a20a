// Known speakers (rename, merge, delete, and naming a diarization label of a
// meeting), the vocabulary file "dictionary.md" and the workspace card
// "workspace.md" in the save root. Each command but preview_dictionary holds
// AppState's database lock for its whole work, file work included, and fails
// with "state poisoned" when that lock is poisoned; errors of the store are
// answered unchanged.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "commands/app_state.hpp"
#include "commands/registry.hpp"
#include "storage/meeting_records.hpp"
#include "storage/speakers.hpp"

namespace commands {

[[nodiscard]] Result<std::vector<store::Speaker>> list_speakers(AppState& state);
// Each change answers the whole speaker list read after it.
[[nodiscard]] Result<std::vector<store::Speaker>> rename_speaker(const std::string& id, const std::string& name,
                                                                 AppState& state);
[[nodiscard]] Result<std::vector<store::Speaker>> merge_speakers(const std::string& keep_id,
                                                                 const std::string& merged_id, AppState& state);
[[nodiscard]] Result<std::vector<store::Speaker>> delete_speaker(const std::string& id, AppState& state);

// Names the speaker behind `from_label` in a meeting: finds or creates the
// speaker, enrols the label's newest voice observation, and relabels the
// transcript with the speaker's stored name. All of it or nothing.
[[nodiscard]] Result<store::FullMeeting> label_meeting_speaker(const std::string& meeting_id,
                                                               const std::string& from_label,
                                                               const std::string& name, AppState& state);

[[nodiscard]] Result<std::string> get_dictionary(AppState& state);
// Writes the file, then answers the number of terms in `content`.
[[nodiscard]] Result<std::uint64_t> set_dictionary(const std::string& content, AppState& state);
// The same count without writing or locking anything.
std::uint64_t preview_dictionary(const std::string& content);
[[nodiscard]] Result<std::string> get_workspace_card(AppState& state);
[[nodiscard]] Status set_workspace_card(const std::string& content, AppState& state);

void register_speaker_commands(CommandTable& table);

}  // namespace commands
