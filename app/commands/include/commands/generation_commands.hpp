// Generation commands: summarize and stream_generate (routed by model id to
// the on-device helper, the local model server or the cloud router),
// cancel_generate, apple_llm_status, and the local-model status, unload and
// delete commands. setup_generation() is the setup step that registers the
// generation states (LlmState with its idle monitor, the router address) and
// points the on-device client at its helper.
//
// summarize, stream_generate and apple_llm_status run on the dispatcher's
// worker pool; the others on the thread that delivers the request and never
// wait for a running generation.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/apple_llm.hpp"
#include "ai/gateway.hpp"
#include "ai/local_llm.hpp"
#include "commands/app_context.hpp"
#include "commands/app_state.hpp"
#include "commands/registry.hpp"
#include "commands/stream_registry.hpp"

namespace commands {

// What the shell supplies: the helper lookup (sidecar::resolve,
// sidecar::bundled_path) and, once the model cache exists, the shared model
// folder.
struct GenerationHooks {
  std::function<std::optional<std::filesystem::path>(std::string_view)> resolve_sidecar;
  std::function<std::optional<std::filesystem::path>(std::string_view)> bundled_path;
  std::function<std::optional<std::filesystem::path>()> locate_apple_helper;
  std::function<Result<std::filesystem::path>(const std::filesystem::path&)> shared_models_dir;
};

// The cloud router's address: the setting "openrouter_url" when set, else
// the default. Read once at start.
inline constexpr std::string_view kRouterUrlSetting = "openrouter_url";
struct RouterConfig {
  gateway::Router router;
};

// Needs AppState to be managed already (it reads two settings).
void setup_generation(AppContext& app, GenerationHooks hooks);

struct LlmStatus {
  std::string file;
  bool present = false;
  std::uint64_t size_bytes = 0;
  bool running = false;
  Json to_json() const;
};

struct DeletedModel {
  std::uint64_t freed_bytes = 0;
  std::string file;
  Json to_json() const;
};

// The error object of delete_local_model.
struct DeleteModelError {
  std::string code;  // recording_in_progress | outside_model_dir | not_found | failed
  std::optional<std::string> message;
  Json to_json() const;
};

[[nodiscard]] Result<gateway::SummarizeOutput> summarize(AppContext& app, const std::string& transcript, const std::string& prompt,
                                           const std::string& model, const std::string& api_key,
                                           std::optional<std::uint32_t> max_tokens,
                                           const std::optional<std::string>& image);
[[nodiscard]] Result<gateway::SummarizeOutput> stream_generate(AppContext& app, const std::string& id, const std::string& transcript,
                                                 const std::string& prompt, const std::string& model,
                                                 const std::string& api_key, std::optional<std::uint32_t> max_tokens,
                                                 const std::optional<std::string>& image, StreamRegistry& streams);
[[nodiscard]] Result<std::vector<LlmStatus>> local_llm_status(AppContext& app, const std::vector<std::string>& files,
                                                local_llm::LlmState& llm);
[[nodiscard]] Status delete_local_llm(AppContext& app, const std::string& file, local_llm::LlmState& llm);
std::expected<DeletedModel, Json> delete_local_model(AppContext& app, const std::string& path, AppState& state,
                                                     local_llm::LlmState& llm);

void register_generation_commands(CommandTable& table);

}  // namespace commands
