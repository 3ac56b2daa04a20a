// Cloud transcription of a finished recording: the WAV written by
// stop_recording_wav goes to the hosted backend's file storage, a signed link
// to it starts a transcription job at the web application, the job is polled
// until it ends, and the stored object is deleted again. The local WAV is
// removed only after a successful job, so a failure can be retried.
//
// Before anything is sent: the backend must be configured (settings
// "hosted_backend_url" and "hosted_backend_key", defaulting to the build's
// values), both addresses must be https (plain http only on the loopback
// host), and the WAV must lie inside the data folder's "cloud" folder. The
// access token and the key never appear in logs or error texts.
//
// transcribe() blocks for the whole job (minutes); run it on a worker.
#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/registry.hpp"
#include "core/result.hpp"
#include "storage/meeting_records.hpp"

namespace cloud {

// How often the job is polled and how long it may run. Tests manage a
// shorter one in the application handle.
struct Timing {
  std::chrono::milliseconds poll_interval{3000};
  std::chrono::milliseconds deadline{900'000};
  std::chrono::seconds request_limit{180};
};

inline constexpr std::string_view kStatusEvent = "cloud://status";
inline constexpr std::string_view kBackendUrlSetting = "hosted_backend_url";
inline constexpr std::string_view kBackendKeySetting = "hosted_backend_key";

// Emits "cloud://status" {"stage": stage} to every window.
void emit_stage(commands::AppContext& app, std::string_view stage);

[[nodiscard]] Result<std::vector<store::Segment>> transcribe(commands::AppContext& app, const std::string& wav_path,
                                                             const std::string& access_token,
                                                             const std::string& endpoint);

}  // namespace cloud

namespace commands {
void register_cloud_commands(CommandTable& table);
}
