// Cloud router requests: body rules per model id, the whole answer, and the
// server-sent event stream read line by line with refusal detection.
// Never logs: the key, the prompt and the answer are the user's.
#include "ai/gateway.hpp"

#include "core/http.hpp"
#include "core/text.hpp"

namespace gateway {
namespace {

// Returned for blank input before any request is made.
constexpr std::string_view kBlankKey = "No API key set. Add your OpenRouter key in Settings.";
constexpr std::string_view kBlankTranscript = "Nothing to summarize \u2014 the transcript is empty.";

bool starts_with_any(std::string_view model, std::initializer_list<std::string_view> prefixes) {
  // Prefixes, not whole ids, so a model id with a suffix after the listed name still matches.
  for (auto p : prefixes)
    if (model.starts_with(p)) return true;
  return false;
}

// Models whose small token limits are raised to 1024 and paired with low reasoning effort. The
// list is narrower than the one in temperature_for, which also holds the opus id.
bool limit_family(std::string_view model) {
  return starts_with_any(model, {"anthropic/claude-haiku-5", "anthropic/claude-sonnet-5"});
}

// A key goes into a request header as given: anything but visible ASCII
// (and blanks around it) could end the header and add others.
bool plain_key(std::string_view key) {
  // Inside the key not even a space is allowed; blanks around it are left to the second loop.
  for (unsigned char c : core::text::trim_ascii(key))
    if (c < 0x21 || c > 0x7e) return false;
  // Looks at the untrimmed key, because that is what goes into the header. Outer spaces pass, but
  // a trailing line feed (0x0a) is refused here even if trimming hid it from the first loop.
  for (unsigned char c : key)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

// Runs before a request is built. A refused key is not repeated in the error text, and a blank
// transcript is refused even when an image is given.
Status check_inputs(const Prompt& prompt) {
  if (core::text::is_blank(prompt.api_key)) return core::fail(std::string(kBlankKey));
  if (!plain_key(prompt.api_key)) return core::fail("invalid API key");
  if (core::text::is_blank(prompt.transcript)) return core::fail(std::string(kBlankTranscript));
  return {};
}

Result<core::http::Request> make_request(const Router& router, const Prompt& prompt, bool streamed) {
  // A key must never travel in clear to a host of the network.
  if (!core::http::token_may_go(router.base_url))
    return core::fail("model router address must use https: " + router.base_url);
  std::string base = router.base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  core::http::Request request;
  request.method = "POST";
  request.url = base + std::string(kCompletionsPath);
  request.idle_timeout = router.idle_timeout;
  request.headers = {
      "Authorization: Bearer " + prompt.api_key,
      "HTTP-Referer: " + std::string(kReferer),
      "X-Title: Sonvel",
      "Content-Type: application/json",
  };
  if (streamed) request.headers.push_back("Accept: text/event-stream");
  request.body = request_body(prompt, streamed).dump();
  return request;
}

std::string provider_error(int status, const std::string& body) {
  // The provider's own body is passed on, since it usually says more than the status does.
  return "model provider error (" + core::http::status_line(status) + "): " + body;
}

// The fields of a stream chunk that matter; unreadable chunks are skipped.
struct Chunk {
  // All fields are optional because a stream spreads them over its chunks: text in many, a finish
  // reason or the token count in others.
  std::optional<std::string> content;
  std::optional<std::string> finish_reason;
  std::optional<std::string> native_finish_reason;
  std::optional<std::uint64_t> total_tokens;
};

Result<std::optional<std::uint64_t>> read_usage(const Json& object) {
  auto usage = object.find("usage");
  // A missing or null usage means no count was reported; a usage of another type is an error.
  if (usage == object.end() || usage->is_null()) return std::optional<std::uint64_t>{};
  if (!usage->is_object()) return core::fail(core::json::invalid_type(*usage, "struct Usage"));
  core::json::RecordReader reader(*usage, "Usage");
  return reader.optional<std::uint64_t>("total_tokens");
}

Result<Chunk> read_chunk(std::string_view data) {
  auto parsed = TRY(core::json::parse(data));
  if (!parsed.is_object()) return core::fail("not an object");
  Chunk chunk;
  // Read before the choices, because the chunk that carries the usage may have an empty list of
  // choices and the returns below must still deliver the count.
  chunk.total_tokens = TRY(read_usage(parsed));
  auto choices = parsed.find("choices");
  if (choices == parsed.end() || choices->is_null()) return chunk;
  if (!choices->is_array()) return core::fail("choices is not a list");
  // Every choice must be an object, although only the first one is used.
  for (const auto& choice : *choices)
    if (!choice.is_object()) return core::fail("choice is not an object");
  if (choices->empty()) return chunk;
  const Json& first = choices->front();
  core::json::RecordReader reader(first, "StreamChoice");
  chunk.finish_reason = TRY(reader.optional<std::string>("finish_reason"));
  chunk.native_finish_reason = TRY(reader.optional<std::string>("native_finish_reason"));
  auto delta = first.find("delta");
  // A chunk without a delta is valid: it may bring only a finish reason.
  if (delta != first.end() && !delta->is_null()) {
    if (!delta->is_object()) return core::fail("delta is not an object");
    core::json::RecordReader delta_reader(*delta, "StreamDelta");
    chunk.content = TRY(delta_reader.optional<std::string>("content"));
  }
  return chunk;
}

// Stricter than read_chunk: here a missing list of choices or a missing content is an error,
// because no later piece could supply it.
Result<SummarizeOutput> read_response(const std::string& body) {
  auto parsed = TRY(core::json::parse(body));
  if (!parsed.is_object()) return core::fail(core::json::invalid_type(parsed, "struct ChatResponse"));
  auto choices_it = parsed.find("choices");
  if (choices_it == parsed.end()) return core::fail("missing field `choices`");
  if (!choices_it->is_array()) return core::fail(core::json::invalid_type(*choices_it, "a sequence"));
  std::vector<std::string> contents;
  for (const auto& choice : *choices_it) {
    if (!choice.is_object()) return core::fail(core::json::invalid_type(choice, "struct Choice"));
    auto message = choice.find("message");
    if (message == choice.end()) return core::fail("missing field `message`");
    if (!message->is_object()) return core::fail(core::json::invalid_type(*message, "struct ChoiceMessage"));
    core::json::RecordReader reader(*message, "ChoiceMessage");
    // Checked for every choice, so a malformed second choice fails the answer even though only the
    // first is returned.
    contents.push_back(TRY(reader.required<std::string>("content")));
  }
  SummarizeOutput out;
  out.tokens = TRY(read_usage(parsed));
  // summarize() compares against this exact text to pass it on without the parse prefix; change
  // both together.
  if (contents.empty()) return core::fail("the model returned no content");
  out.content = std::move(contents.front());
  return out;
}

}  // namespace

Json SummarizeOutput::to_json() const {
  Json j = Json::object();
  j["content"] = content;
  // Unlike an absent field, an explicit null tells the pages that no count was reported.
  j["tokens"] = tokens ? Json(*tokens) : Json(nullptr);
  return j;
}

// Tells whether a temperature may be sent at all; request_body leaves the field out for the listed
// models.
bool temperature_for(std::string_view model) {
  return !starts_with_any(model,
                          {"anthropic/claude-haiku-5", "anthropic/claude-sonnet-5", "anthropic/claude-opus-5"});
}

std::optional<Json> reasoning_for(std::string_view model, std::optional<std::uint32_t> max_tokens) {
  // Strictly below 1024: a limit of 500 gives low effort, while 1024 or no limit gives none.
  if (max_tokens && *max_tokens < 1024 && limit_family(model)) return Json{{"effort", "low"}};
  return std::nullopt;
}

Json user_content(const std::string& text, const std::optional<std::string>& image) {
  // Without an image the content is a plain string; with one it becomes a list of a text part and
  // an image part.
  if (!image || image->empty()) return text;
  return Json::array({Json{{"type", "text"}, {"text", text}},
                      Json{{"type", "image_url"}, {"image_url", Json{{"url", *image}}}}});
}

bool is_refusal_reason(const std::optional<std::string>& reason) {
  if (!reason || reason->empty()) return false;
  // The comparison ignores ASCII case, so "Content_Filter" counts as well.
  return core::text::ascii_fold_equal(*reason, "refusal") ||
         core::text::ascii_fold_equal(*reason, "content_filter");
}

Json request_body(const Prompt& prompt, bool streamed) {
  Json body = Json::object();
  body["model"] = prompt.model;
  if (streamed) {
    body["stream"] = true;
    // Asks for the token count, which a streamed answer otherwise does not include.
    body["stream_options"] = Json{{"include_usage", true}};
  }
  body["messages"] = Json::array({Json{{"role", "system"}, {"content", prompt.system}},
                                  Json{{"role", "user"}, {"content", user_content(prompt.transcript, prompt.image)}}});
  if (temperature_for(prompt.model)) body["temperature"] = 0.3;
  // Gets the limit as requested, not as raised below; a limit already lifted to 1024 would never
  // select low effort.
  if (auto reasoning = reasoning_for(prompt.model, prompt.max_tokens)) body["reasoning"] = *reasoning;
  if (prompt.max_tokens) {
    std::uint32_t limit = *prompt.max_tokens;
    // For this family 300 becomes 1024 and 1500 stays; for other models 300 is sent as it is.
    if (limit_family(prompt.model) && limit <= 1024) limit = 1024;
    body["max_tokens"] = limit;
  }
  return body;
}

Result<SummarizeOutput> summarize(const Router& router, const Prompt& prompt) {
  TRY_VOID(check_inputs(prompt));
  auto request = TRY(make_request(router, prompt, false));
  auto response = core::http::send(request);
  if (!response) return core::fail("request failed: " + response.error());
  // Tested before the status and the parsing, since the body may be incomplete after a read error.
  if (response->read_error) return core::fail(*response->read_error);
  if (response->status < 200 || response->status > 299)
    return core::fail(provider_error(response->status, response->body));
  auto out = read_response(response->body);
  if (!out) {
    // This text already makes sense to the user; the other errors are details of the format and
    // get a prefix.
    if (out.error() == "the model returned no content") return out;
    return core::fail("could not parse response: " + out.error());
  }
  return out;
}

Result<SummarizeOutput> summarize_stream(const Router& router, const Prompt& prompt,
                                         const std::atomic<bool>& cancel,
                                         const std::function<void(std::string_view)>& on_delta) {
  TRY_VOID(check_inputs(prompt));
  auto request = TRY(make_request(router, prompt, true));
  // The transfer reads the caller's flag directly, so a cancel can also take effect while no data
  // arrives.
  request.cancel = &cancel;

  SummarizeOutput out;
  bool refused = false;
  bool finished = false;  // "[DONE]" seen
  bool cancelled = false;
  // Pieces end anywhere, even inside a JSON string or a UTF-8 character, so bytes wait here until
  // their line feed comes.
  std::string pending;     // bytes of a line not yet complete
  std::string error_body;  // body of a failed request

  auto take_line = [&](std::string_view raw) {
    auto line = core::text::trim_ascii(raw);
    // Other lines of an event stream, such as comments, event names and the blank lines between
    // events, carry no text.
    if (!line.starts_with("data:")) return;
    auto data = core::text::trim_ascii(line.substr(5));
    // The end marker is not JSON and has to be caught before the parsing.
    if (data == "[DONE]") {
      finished = true;
      return;
    }
    auto chunk = read_chunk(data);
    // One unreadable chunk is passed over so that it does not cost the rest of the answer.
    if (!chunk) return;
    // Only noted here; text may still follow, and the note is added once after the stream has
    // ended.
    if (is_refusal_reason(chunk->finish_reason) || is_refusal_reason(chunk->native_finish_reason)) refused = true;
    if (chunk->content && !chunk->content->empty()) {
      // Appended and handed on together, so the pieces joined in order equal the final content.
      out.content += *chunk->content;
      on_delta(*chunk->content);
    }
    if (chunk->total_tokens) out.tokens = chunk->total_tokens;
  };

  // Cancelled before the start: an empty success, and no request goes out.
  if (cancel.load()) return out;
  auto end = core::http::stream(request, [&](int status, std::string_view piece) {
    // A failed request answers with an error body, not with events, so it is collected for the
    // message and not read as lines.
    if (status < 200 || status > 299) {
      error_body.append(piece);
      return true;
    }
    pending.append(piece);
    std::size_t start = 0;
    for (;;) {
      auto newline = pending.find('\n', start);
      if (newline == std::string::npos) break;
      take_line(std::string_view(pending).substr(start, newline - start));
      start = newline + 1;
      // Returning false ends the transfer, so the call does not wait for the server to close the
      // connection.
      if (finished) return false;
      if (cancel.load()) {
        cancelled = true;
        return false;
      }
    }
    // Handled lines are removed once per piece, not once per line, which would shift the remaining
    // bytes each time.
    pending.erase(0, start);
    return true;
  });
  if (!end) return core::fail("request failed: " + end.error());
  if (end->status < 200 || end->status > 299) return core::fail(provider_error(end->status, error_body));
  // Comes before the read error, so that a cancelled call returns what arrived as a success,
  // without the note.
  if (cancelled || end->cancelled) return out;
  if (end->read_error) {
    // What already arrived is kept: the pages have shown it piece by piece,
    // and losing it to a broken connection would throw away the user's wait.
    if (out.content.empty()) return core::fail("stream read failed: " + *end->read_error);
    // Takes the same path as a refusal, so the partial text ends with the note.
    refused = true;
  } else if (!finished && !pending.empty()) {
    // Skipped after the end marker: leaving the callback early also skips the erase, so `pending`
    // would still begin with lines already handled.
    take_line(pending);  // a last line without its line feed
  }
  if (refused) {
    out.content += kStoppedEarlyNote;
    // Also sent as a piece, so that pages showing the pieces end up with the same text as the
    // result.
    on_delta(kStoppedEarlyNote);
  }
  return out;
}

}  // namespace gateway
