// Cloud chat-completions router: one request answered whole (summarize) or as
// server-sent events handed to a callback piece by piece (summarize_stream).
// Both block the calling thread for the whole request; run them on the
// blocking pool. No state is shared between calls.
//
//   gateway::Router router;                       // address from the settings
//   gateway::Prompt prompt{.transcript = t, .system = s, .model = m, .api_key = k};
//   auto out = gateway::summarize(router, prompt);
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace gateway {

// The result of every generation backend as the pages receive it.
struct SummarizeOutput {
  std::string content;
  std::optional<std::uint64_t> tokens;  // only the cloud router reports it

  Json to_json() const;
};

inline constexpr std::string_view kDefaultRouterUrl = "https://openrouter.ai";
inline constexpr std::string_view kReferer = "https://sonvel.app";
inline constexpr std::string_view kCompletionsPath = "/api/v1/chat/completions";

struct Router {
  // Scheme and host (and port); the key goes only here, and only over https
  // (plain http is accepted for the loopback address, which tests use).
  std::string base_url = std::string(kDefaultRouterUrl);
  std::chrono::seconds idle_timeout{120};
};

struct Prompt {
  std::string transcript;  // the user text, sent unchanged
  std::string system;
  std::string model;
  std::string api_key;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::string> image;  // a data URL, forwarded unchanged
};

// Appended (and passed on as one more piece) when the model refused, was
// filtered or the connection broke off after text had arrived.
inline constexpr std::string_view kStoppedEarlyNote =
    "\n\n\u2014 The model stopped early, so this answer may be cut short. Try again or pick another model.";

bool temperature_for(std::string_view model);
std::optional<Json> reasoning_for(std::string_view model, std::optional<std::uint32_t> max_tokens);
Json user_content(const std::string& text, const std::optional<std::string>& image);
bool is_refusal_reason(const std::optional<std::string>& reason);

// The JSON body that goes out (exposed for tests of its shape).
Json request_body(const Prompt& prompt, bool streamed);

[[nodiscard]] Result<SummarizeOutput> summarize(const Router& router, const Prompt& prompt);

// `on_delta` runs on the calling thread, in order, once per text piece (and
// once for the note). Setting `cancel` ends the call with what arrived.
[[nodiscard]] Result<SummarizeOutput> summarize_stream(const Router& router, const Prompt& prompt,
                                         const std::atomic<bool>& cancel,
                                         const std::function<void(std::string_view)>& on_delta);

}  // namespace gateway
