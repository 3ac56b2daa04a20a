// Request decoding, the reply table and the read-answer loop of
// sonvel-apple-llm. The helper never ends on a bad request.
#include "protocol.hpp"

#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "core/json.hpp"
#include "core/text.hpp"

namespace apple_llm_helper {
namespace {

// Turns input lines into requests for the model backend and writes one JSON reply for each. run
// reads a line and hands it to answer, which decodes it, picks the operation and encodes the
// resulting Reply; fields left unset are absent from the JSON. A request that can't be decoded or
// names an unknown op becomes a failure reply, so the loop goes on until input ends or stdout
// can't be written.
struct Reply {
  bool ok = false;
  std::optional<bool> available;
  std::optional<std::string> reason;
  std::optional<std::string> content;
  std::optional<std::string> error;
  std::optional<std::string> code;
};

Reply failure(std::string error, std::string code = "other") {
  return Reply{.ok = false, .error = std::move(error), .code = std::move(code)};
}

constexpr std::string_view kEncodeFailed = R"({"ok":false,"error":"encode failed","code":"other"})";

std::string encode(const Reply& reply) {
  core::Json j = core::Json::object();
  j["ok"] = reply.ok;
  if (reply.available) j["available"] = *reply.available;
  if (reply.reason) j["reason"] = *reply.reason;
  if (reply.content) j["content"] = *reply.content;
  if (reply.error) j["error"] = *reply.error;
  if (reply.code) j["code"] = *reply.code;
  try {
    // Without an indent, dump gives a single line and escapes line feeds inside strings, so a
    // reply can't split in two.
    return j.dump();
  } catch (const core::Json::exception&) {
    return std::string(kEncodeFailed);  // text that is not valid UTF-8
  }
}

struct Request {
  std::string op;
  std::optional<std::string> system;
  std::optional<std::string> user;
};

std::optional<Request> decode(std::string_view text) {
  auto parsed = core::json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  core::json::RecordReader reader(*parsed, "Request");
  auto op = reader.required<std::string>("op");
  auto system = reader.optional<std::string>("system");
  auto user = reader.optional<std::string>("user");
  // These test whether each read worked, not whether a value is there: an absent system or user
  // passes as an empty optional.
  if (!op || !system || !user) return std::nullopt;
  return Request{*op, *system, *user};
}

Reply generate(ModelBackend& backend, const std::string& system, const std::string& user) {
  Response response = backend.respond(system, user);
  if (auto* text = std::get_if<Text>(&response)) return Reply{.ok = true, .content = text->text};
  if (std::holds_alternative<ContextWindowExceeded>(response))
    return failure("context window exceeded", "context_exceeded");
  if (auto* e = std::get_if<GenerationError>(&response)) return failure(e->description);
  if (auto* e = std::get_if<OtherError>(&response)) return failure(e->localized_description);
  // Reached by NoResult; the other four outcomes have returned above.
  return failure("no result");
}

// May take several writes: if 4 of 10 bytes go out, the loop goes on with the other 6. With
// SIGPIPE ignored in main, a closed pipe ends here as false, and run then returns 1.
bool write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      // Interrupted before any byte went out, so the same bytes are tried again.
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string reason_text(UnavailableReason reason) {
  switch (reason) {
    case UnavailableReason::DeviceNotEligible:
      return "This device doesn't support Apple Intelligence";
    case UnavailableReason::AppleIntelligenceNotEnabled:
      return "Turn on Apple Intelligence: System Settings \u2192 Apple Intelligence & Siri, then switch it on. "
             "A multi-GB on-device model downloads afterward.";
    case UnavailableReason::ModelNotReady:
      return "Apple Intelligence is on \u2014 its on-device model is still downloading. This becomes available "
             "once it finishes.";
    case UnavailableReason::Other:
      break;
  }
  return "Apple Intelligence isn't available";
}

std::optional<std::string> answer(std::string_view line, ModelBackend& backend) {
  auto text = core::text::trim_ascii(line);
  if (text.empty()) return std::nullopt;
  auto request = decode(text);
  if (!request) return encode(failure("bad request"));
  if (request->op == "status") {
    auto availability = backend.availability();
    // ok says the request was answered, not that a model exists: without one the reply has ok
    // true, available false and a reason.
    Reply reply{.ok = true, .available = availability.available};
    if (!availability.available) reply.reason = reason_text(availability.reason);
    return encode(reply);
  }
  // A missing system or user reaches the backend as an empty string, not as a bad request.
  if (request->op == "generate")
    return encode(generate(backend, request->system.value_or(""), request->user.value_or("")));
  return encode(failure("unknown op: " + request->op));
}

int run(ModelBackend& backend) {
  std::string line;
  while (std::getline(std::cin, line)) {
    auto reply = answer(line, backend);
    if (!reply) continue;
    // The reply and its line feed as two writes, nothing buffered.
    if (!write_all(*reply) || !write_all("\n")) return 1;
  }
  return 0;
}

}  // namespace apple_llm_helper
