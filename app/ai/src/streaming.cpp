// Streamed generation: the registry of cancel flags and the routing of one
// request to the on-device helper, the local server or the cloud router.
#include "ai/streaming.hpp"

namespace streaming {

// Sends a prompt to one of three backends, chosen by the prefix of the model name, and lets
// another thread cancel it by id. The registry shares a flag with the request: cancel looks it up
// and sets it, and whoever runs the request passes the same flag to run_stream. Registering an id
// again replaces its flag.
CancelFlag StreamRegistry::register_request(const std::string& id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  if (auto held = flags_.lock()) (**held)[id] = flag;
  return flag;
}

// Only the registry's share is dropped; a holder of the flag can go on using it.
void StreamRegistry::done(const std::string& id) {
  if (auto held = flags_.lock()) (*held)->erase(id);
}

void StreamRegistry::cancel(const std::string& id) {
  auto held = flags_.lock();
  if (!held) return;
  // An id that is unknown or already done is ignored.
  auto found = (*held)->find(id);
  if (found != (*held)->end()) found->second->store(true);
}

Route route_for(std::string_view model) {
  if (model.size() >= 6 && model.starts_with("apple:")) return Route::OnDevice;
  if (model.size() >= 6 && model.starts_with("local:")) return Route::Local;
  return Route::Cloud;
}

// Expects a name that route_for sent to Local, whose prefix is six characters: "local:a.gguf"
// gives "a.gguf".
std::string local_file(std::string_view model) { return std::string(model.substr(6)); }

Result<gateway::SummarizeOutput> run_stream(const Backends& backends, const std::string& id,
                                            const gateway::Prompt& prompt, const std::atomic<bool>& cancel) {
  auto emit = [&](std::string_view piece) {
    if (backends.events) backends.events->emit("llm://delta", Json{{"id", id}, {"delta", piece}});
  };
  switch (route_for(prompt.model)) {
    case Route::OnDevice: {
      // This client takes no cancel flag, so the flag is tested once beforehand, and the text goes
      // out as a single delta.
      if (cancel.load()) return gateway::SummarizeOutput{};
      apple_llm::Client& client = backends.apple ? *backends.apple : apple_llm::shared();
      auto text = TRY(client.generate(prompt.system, prompt.transcript));
      if (!text.empty()) emit(text);
      return gateway::SummarizeOutput{std::move(text), std::nullopt};
    }
    case Route::Local: {
      if (!backends.llm) return core::fail("local model state is not available");
      // generate_stream emits its own deltas under this id; calling emit here too would send the
      // text twice.
      auto text = TRY(local_llm::generate_stream(*backends.llm, local_file(prompt.model), prompt.system,
                                                 prompt.transcript, prompt.max_tokens, cancel, id));
      return gateway::SummarizeOutput{std::move(text), std::nullopt};
    }
    case Route::Cloud:
      return gateway::summarize_stream(backends.router, prompt, cancel, emit);
  }
  return core::fail("unknown route");
}

void cancel_generate(StreamRegistry& streams, const std::string& id) { streams.cancel(id); }

}  // namespace streaming
