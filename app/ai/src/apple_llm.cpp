// On-device model client: the helper slot and its JSON-lines exchange, the
// cached status, and the condensing of inputs that are too long for the
// on-device model's context. Every shrinking step must lower the word count,
// so the halving always ends.
#include "ai/apple_llm.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

#include <unistd.h>

#include <mutex>

namespace apple_llm {
namespace fs = std::filesystem;

namespace {

// Longest input, in words, that generate() sends in one piece; 2000 words still go whole, 2001 are
// condensed first.
constexpr std::size_t kWholeLimit = 2000;
// Chunk size for condensing, kept below kWholeLimit so that a chunk is itself short enough to be
// sent whole.
constexpr std::size_t kCondenseChunk = 1800;
// An overflowing text of this many words or fewer is given up instead of being halved again.
constexpr std::size_t kIrreducible = 200;
constexpr std::string_view kIrreducibleText =
    "Apple's on-device model ran out of context and the text couldn't be reduced further";
constexpr std::string_view kNoSplitText = "Apple's on-device model ran out of context";

using core::text::is_white_space;

// Decodes one UTF-8 character at `i`; a malformed byte counts as one
// character that is not white space.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
  // continuation byte matches no pattern and gets 0.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // The length test keeps the loop below from reading past the view when a character is cut off at
  // the end. Moving on by one byte guarantees progress.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Keeps only the payload bits of the lead byte; each continuation byte then adds six. For C2 A0
  // that is 2, then 2 << 6 | 0x20 = 0xA0, the no-break space.
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh. In E2
    // 20 41 the space still separates words.
    if ((cont & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  i += len;
  return c;
}

// The words are views into `text`, which must outlive them. `start` is npos while the scan is
// between words.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    // Taken before next_char moves `i`, so a word ends ahead of a white space character of several
    // bytes, not inside it.
    const std::size_t at = i;
    const bool space = is_white_space(next_char(text, i));
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

bool is_blank(std::string_view text) { return count_words(text) == 0; }

std::string join_blocks(const std::vector<std::string>& parts) {
  std::string joined;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) joined += "\n\n";
    joined += parts[k];
  }
  return joined;
}

std::optional<fs::path> default_locate() { return core::process::find_helper(kHelperName); }

// Guards configured_locate(), which configure() writes and the lookup inside shared() reads,
// possibly on different threads.
std::mutex& locate_mutex() {
  static std::mutex m;
  return m;
}
// A function-local static is built on first use, so configure() works even when called during the
// static initialisation of another file.
std::function<std::optional<fs::path>()>& configured_locate() {
  static std::function<std::optional<fs::path>()> locate = default_locate;
  return locate;
}

}  // namespace

Json AppleLlmStatus::to_json() const {
  Json j = Json::object();
  j["available"] = available;
  // The key is left out, not set to null, when there is no reason.
  if (reason) j["reason"] = *reason;
  return j;
}

Result<HelperReply> HelperReply::from_json(const Json& j) {
  if (!j.is_object()) return core::fail(core::json::invalid_type(j, "struct HelperReply"));
  core::json::RecordReader reader(j, "HelperReply");
  HelperReply r;
  // Only `ok` must be present; the fields after it may be missing, and the callers choose the
  // fallback for each.
  r.ok = TRY(reader.required<bool>("ok"));
  r.content = TRY(reader.optional<std::string>("content"));
  r.available = TRY(reader.optional<bool>("available"));
  r.error = TRY(reader.optional<std::string>("error"));
  r.reason = TRY(reader.optional<std::string>("reason"));
  r.code = TRY(reader.optional<std::string>("code"));
  return r;
}

std::size_t count_words(std::string_view text) { return words_of(text).size(); }

// Packs whole lines into chunks of at most max_words and cuts only a line that is longer by
// itself. With a limit of 5, lines of 3, 2 and 4 words give chunks of 5 and 4; a line of 12 words
// gives 5, 5 and 2.
std::vector<std::string> split_words(std::string_view text, std::size_t max_words) {
  // A step of 0 would keep the cutting loop below from ever advancing.
  if (max_words == 0) max_words = 1;
  std::vector<std::string> chunks;
  std::string current;
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto newline = text.find('\n', pos);
    // The line feed stays with its line, so packed chunks keep their line breaks.
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline + 1;
    std::string_view line = text.substr(pos, end - pos);
    pos = end;
    auto words = words_of(line);
    const std::size_t n = words.size();
    // Requiring a counted word keeps leading blank lines from being closed off as a chunk of their
    // own.
    if (count >= 1 && count + n > max_words) {
      chunks.push_back(std::move(current));
      current.clear();
      count = 0;
    }
    if (n > max_words) {
      // Any counted words were flushed just above, so what is left here is blank lines; the
      // erase_if at the end drops them.
      if (!current.empty()) chunks.push_back(std::move(current));
      current.clear();
      count = 0;
      for (std::size_t k = 0; k < n; k += max_words) {
        std::string group;
        for (std::size_t w = k; w < std::min(n, k + max_words); ++w) {
          // Words of a cut line are rejoined with single spaces, so its original spacing is lost.
          if (w > k) group += ' ';
          group.append(words[w]);
        }
        chunks.push_back(std::move(group));
      }
    } else {
      current.append(line);
      count += n;
    }
  }
  if (!is_blank(current)) chunks.push_back(std::move(current));
  std::erase_if(chunks, [](const std::string& c) { return is_blank(c); });
  // Blank input yields one chunk holding the text itself, so callers get at least one chunk.
  if (chunks.empty()) chunks.emplace_back(text);
  return chunks;
}

Outcome interpret(const HelperReply& reply) {
  // `ok` decides first: a successful reply without content is an empty text, not an error, and its
  // code is not looked at.
  if (reply.ok) return reply.content.value_or("");
  if (reply.code && *reply.code == "context_exceeded") return ContextExceeded{};
  return Failure{reply.error.value_or("apple generation failed")};
}

Client::Client(std::function<std::optional<fs::path>()> locate) : locate_(std::move(locate)) {}

Result<transport::AppleProc> Client::spawn() {
  auto path = locate_ ? locate_() : std::nullopt;
  if (!path) return core::fail("Apple Intelligence helper not available");
  core::process::Spec spec{.program = *path};
  // Nothing in this client reads the helper's error output.
  spec.stderr_route = core::process::Route::Discard;
  auto child = core::process::Child::spawn(spec);
  if (!child) return core::fail("could not start sonvel-apple-llm: " + child.error());
  if (!child->has_stdin()) return core::fail("apple helper stdin unavailable");
  if (!child->has_stdout()) return core::fail("apple helper stdout unavailable");
  return transport::AppleProc{std::move(*child)};
}

Result<HelperReply> Client::request(transport::AppleProc& helper, const Json& message,
                                    std::optional<std::chrono::milliseconds> limit) {
  // Compact JSON escapes line feeds inside strings, so the one added here is the only one and ends
  // the message. With `replace`, invalid UTF-8 in a transcript becomes replacement characters
  // instead of throwing.
  auto written = helper.child.write_all(message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
  if (!written) return core::fail("apple helper write failed: " + written.error());
  core::process::Wait wait;
  // Without a limit no deadline is set: a generation may take as long as it needs.
  if (limit) wait.deadline = std::chrono::steady_clock::now() + *limit;
  std::string line;
  auto end = helper.child.read_line(line, wait);
  if (!end) return core::fail("apple helper read failed: " + end.error());
  if (*end == core::process::ReadEnd::TimedOut) return core::fail("apple helper read failed: no answer in time");
  if (*end != core::process::ReadEnd::Line) return core::fail("apple helper exited unexpectedly");
  auto parsed = core::json::parse(line);
  if (!parsed) return core::fail("apple helper bad response: " + parsed.error());
  auto reply = HelperReply::from_json(*parsed);
  if (!reply) return core::fail("apple helper bad response: " + reply.error());
  return reply;
}

std::optional<AppleLlmStatus> Client::status_probe() {
  if (!locate_ || !locate_()) return AppleLlmStatus{};
  auto held = slot_.try_lock();
  // A generation may hold the slot for a long time, so the probe reports busy instead of waiting.
  if (!held || !held->has_value()) return std::nullopt;  // busy or unusable
  auto& slot = ***held;
  if (!slot) {
    auto helper = spawn();
    if (!helper) return AppleLlmStatus{};
    slot = std::move(*helper);
  }
  auto reply = request(*slot, Json{{"op", "status"}}, probe_limit);
  if (!reply) {
    // After a timeout the late answer could still arrive and be read as the reply to the next
    // request, so the helper is not kept.
    slot.reset();  // kills the helper; the next probe starts a new one
    return AppleLlmStatus{};
  }
  // A reply that lacks the field counts as unavailable.
  return AppleLlmStatus{reply->available.value_or(false), reply->reason};
}

std::optional<AppleLlmStatus> Client::cached_status() {
  auto held = cache_.lock();
  // An unusable cache looks the same to callers as one that was never filled.
  if (!held) return std::nullopt;
  return **held;
}

AppleLlmStatus Client::status() {
  auto cached = cached_status();
  // Only a positive answer is served from the cache. A negative one is probed again, so a model
  // that becomes available later is noticed.
  if (cached && cached->available) return *cached;
  // Gate first, then slot, the same order as in generate(). While a generation runs, the last
  // known status is returned, or unavailable if there is none.
  auto gate = gate_.try_lock();
  if (!gate || !gate->has_value()) return cached.value_or(AppleLlmStatus{});
  auto answer = status_probe();
  // Busy says nothing about the model, so it is not stored.
  if (!answer) return cached.value_or(AppleLlmStatus{});
  if (auto held = cache_.lock()) **held = *answer;
  return *answer;
}

Outcome Client::generate_call(const std::string& system, const std::string& user) {
  // Held through the whole exchange, so that no other request can put its line between this
  // message and its reply.
  auto held = slot_.lock();
  if (!held) return Failure{"apple llm state poisoned"};
  auto& slot = **held;
  if (!slot) {
    auto helper = spawn();
    if (!helper) return Failure{helper.error()};
    slot = std::move(*helper);
  }
  const Json message{{"op", "generate"}, {"system", system}, {"user", user}};
  auto reply = request(*slot, message, std::nullopt);
  // The kept helper may have died since its last use, so a failed exchange is repeated once with a
  // new process. A readable reply with `ok` false is not repeated; interpret() turns it into an
  // outcome.
  if (!reply) {
    slot.reset();
    auto helper = spawn();
    if (!helper) return Failure{helper.error()};
    slot = std::move(*helper);
    reply = request(*slot, message, std::nullopt);
    if (!reply) return Failure{reply.error()};
  }
  return interpret(*reply);
}

Result<std::string> Client::generate_one(const std::string& system, const std::string& user) {
  Outcome outcome = generate_call(system, user);
  if (auto* text = std::get_if<std::string>(&outcome)) return std::move(*text);
  if (auto* failure = std::get_if<Failure>(&outcome)) return core::fail(std::move(failure->text));
  // Only a context overflow gets here. A text of 1000 words is split into chunks of at most 500,
  // each condensed by this same method and halved again if it overflows too.
  const std::size_t words = count_words(user);
  if (words <= kIrreducible) return core::fail(std::string(kIrreducibleText));
  auto chunks = split_words(user, std::max<std::size_t>(words / 2, 1));
  // A single chunk would be the same text again, and the recursion would not end.
  if (chunks.size() < 2) return core::fail(std::string(kNoSplitText));
  std::vector<std::string> condensed;
  // The first chunk that fails ends the whole call, and the notes made so far are dropped.
  for (const auto& chunk : chunks) condensed.push_back(TRY(generate_one(std::string(kCondensingInstruction), chunk)));
  std::string joined = join_blocks(condensed);
  // Notes no shorter than what overflowed would only overflow again.
  if (count_words(joined) >= words) return core::fail(std::string(kIrreducibleText));
  // The caller's own instructions are applied to the joined notes; the chunks saw only the
  // condensing instruction.
  return generate_one(system, joined);
}

Result<std::string> Client::generate(const std::string& system, const std::string& user) {
  // Held across all the condensing calls, while the slot is taken anew for each one, so two long
  // inputs cannot interleave.
  auto gate = gate_.lock();
  if (!gate) return core::fail("apple llm gate poisoned");
  if (count_words(user) <= kWholeLimit) return generate_one(system, user);
  std::string current = user;
  std::string joined;
  for (;;) {
    std::vector<std::string> condensed;
    for (const auto& chunk : split_words(current, kCondenseChunk))
      condensed.push_back(TRY(generate_one(std::string(kCondensingInstruction), chunk)));
    joined = join_blocks(condensed);
    const std::size_t words = count_words(joined);
    // Another round runs only if the notes are still too long and did shrink. 5000 words condensed
    // to 2400 go round again; at 900 the loop ends. Notes that did not shrink go to generate_one,
    // which halves them if they overflow.
    if (words > kWholeLimit && words < count_words(current)) {
      current = joined;
      continue;
    }
    break;
  }
  return generate_one(system, joined);
}

Client& shared() {
  static Client client([] {
    std::function<std::optional<fs::path>()> locate;
    {
      std::lock_guard<std::mutex> lock(locate_mutex());
      // Copied under the lock and called after its release, so a slow lookup does not block
      // configure(). Being read at every lookup, a replaced function also reaches a client that
      // already exists.
      locate = configured_locate();
    }
    return locate ? locate() : std::nullopt;
  });
  return client;
}

void configure(std::function<std::optional<fs::path>()> locate) {
  std::lock_guard<std::mutex> lock(locate_mutex());
  configured_locate() = std::move(locate);
}

AppleLlmStatus status() { return shared().status(); }

Result<std::string> generate(const std::string& system, const std::string& user) {
  return shared().generate(system, user);
}

}  // namespace apple_llm
