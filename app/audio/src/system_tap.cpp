// The system-audio client: orphan clean-up, the helper's start and header,
// the reader thread (which owns the helper process), and the stop.
#include "audio/system_tap.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "audio/audio.hpp"

namespace system_tap {
namespace {

// Runs a helper process that writes a text header line and then raw interleaved floats to its
// stdout, and gathers them as mono samples in a shared buffer. start() first signals leftover
// helpers, then launches the reader thread and blocks on a promise until that thread has parsed
// the header or given up. Afterwards the stop flag, the pause flag and the buffer link the two
// sides. stop() raises its flag and joins the thread, which ends its child before returning.
constexpr uint32_t kMaxChannels = 64;

// The returned views point into line, so its storage must outlive them. Runs of blanks count as
// one separator: " a  b\n" gives two fields, and a blank line gives none.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "48000x" fails because end stops at the x, while empty text and
  // values above 32 bits come back as an error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "Key:\tvalue ..." from /proc/<pid>/status.
std::optional<long> status_field(const std::filesystem::path& file, std::string_view key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // The colon must follow the key directly, so a longer field name that merely starts with the
    // key does not match. The size test comes first and keeps line[key.size()] in bounds.
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ':') continue;
    std::istringstream rest(line.substr(key.size() + 1));
    long value = 0;
    // Only the first number is taken. A Uid line lists several ids, and the first is the real user
    // id.
    if (rest >> value) return value;
    return std::nullopt;
  }
  return std::nullopt;
}

// Answer passed from the reader thread to start(). An empty header stands for every failure: no
// process, no line in time, or a line that does not parse.
struct HeaderOutcome {
  std::optional<Header> header;
};

}  // namespace

std::optional<Header> parse_header(std::string_view line) {
  auto parts = fields(line);
  // Fields after the third are ignored, so a longer header line is still accepted.
  if (parts.size() < 3 || parts[0] != "SONVEL_AUDIO") return std::nullopt;
  auto rate = parse_u32(parts[1]);
  auto channels = parse_u32(parts[2]);
  if (!rate || !channels || *rate == 0 || *channels == 0) return std::nullopt;
  // A frame wider than this would never complete and only grow the carry.
  if (*channels > kMaxChannels) return std::nullopt;
  return Header{*rate, *channels};
}

// Input may be cut anywhere, so bytes of an unfinished frame wait in carry_ for the next call.
// With 2 channels a frame is 8 bytes: 3 carried plus 18 new make 21, of which 16 are decoded and 5
// kept. channels_ must not be zero, which parse_header() ensures.
std::vector<float> FrameDecoder::decode(std::string_view bytes) {
  carry_.append(bytes);
  const std::size_t frame = static_cast<std::size_t>(channels_) * sizeof(float);
  const std::size_t whole = carry_.size() / frame * frame;
  std::vector<float> interleaved(whole / sizeof(float));
  if (whole > 0) std::memcpy(interleaved.data(), carry_.data(), whole);
  carry_.erase(0, whole);
  return audio::downmix_to_mono(interleaved, channels_);
}

// A process counts as an orphan when its executable is the helper, it belongs to uid, and its
// parent is process 1, which adopts children whose parent has died. If proc cannot be opened the
// result is empty.
std::vector<pid_t> find_orphans(const std::filesystem::path& proc, uid_t uid) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc, error)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed != std::errc() || end != name.data() + name.size() || pid <= 0) continue;

    std::error_code link_error;
    std::string exe = std::filesystem::read_symlink(entry.path() / "exe", link_error).filename().string();
    // The link can be unreadable for another user's process or one that has just exited; such
    // entries are passed over.
    if (link_error) continue;
    const std::string deleted = " (deleted)";
    // Linux adds this suffix once the running binary has been removed or replaced, so without the
    // cut a helper left from before an upgrade would not match.
    if (exe.size() > deleted.size() && exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());
    if (exe != kHelperName) continue;

    auto owner = status_field(entry.path() / "status", "Uid");
    auto parent = status_field(entry.path() / "status", "PPid");
    if (owner && *owner == static_cast<long>(uid) && parent && *parent == 1) found.push_back(pid);
  }
  return found;
}

void terminate_child(core::process::Child& child, std::chrono::milliseconds grace) { child.terminate(grace); }

// Held by shared_ptr on both sides, so the flag stays valid for whichever of the thread and the
// SystemAudio object ends last.
struct SystemAudio::Shared {
  std::atomic<bool> stop{false};
};

namespace {

// All that the thread needs, moved into it, so it never refers back to the SystemAudio object.
struct ReaderArgs {
  std::filesystem::path helper;
  Options options;
  std::shared_ptr<SystemAudio::Shared> shared;
  std::shared_ptr<SampleBuffer> buffer;
  Flag paused;
  std::promise<HeaderOutcome> header;
};

// The reader thread. It spawns the helper itself: the helper's parent-death
// signal follows the spawning thread, and this one lives exactly as long as
// the capture.
void run_reader(ReaderArgs args) {
  pthread_setname_np(pthread_self(), "rec-system");
  namespace process = core::process;
  auto child = process::Child::spawn({.program = args.helper,
                                      .args = {},
                                      .stdin_route = process::Route::Discard,
                                      .stdout_route = process::Route::Pipe,
                                      .stderr_route = process::Route::Discard});
  if (!child) {
    // Every path out of this function must answer the promise first; a promise destroyed
    // unanswered would make get() in start() throw.
    args.header.set_value({});
    return;
  }
  std::string line;
  auto end = child->read_line(line, {.deadline = std::chrono::steady_clock::now() + args.options.header_wait,
                                     .stop = [&] { return args.shared->stop.load(); }});
  std::optional<Header> header;
  if (end && *end == process::ReadEnd::Line) header = parse_header(line);
  if (!header) {
    // The child is ended before the promise is answered, so the join that start() then makes has
    // little left to wait for.
    terminate_child(*child, args.options.term_grace);
    args.header.set_value({});
    return;
  }
  args.header.set_value({header});

  FrameDecoder decoder(header->channels);
  std::string bytes;
  while (!args.shared->stop.load()) {
    bytes.clear();
    auto got = child->read_some(bytes, {.deadline = {}, .stop = [&] { return args.shared->stop.load(); }});
    // An error or any end other than Line leaves the loop. The thread then finishes by itself, but
    // still has to be joined through stop().
    if (!got || *got != process::ReadEnd::Line) break;
    auto mono = decoder.decode(bytes);
    // Paused time is absent; whole frames are still consumed so channels stay aligned.
    if (args.paused->load() || args.shared->stop.load()) continue;
    // If the lock yields nothing, the samples of this read are dropped and the capture goes on.
    if (auto held = args.buffer->lock()) (*held)->insert((*held)->end(), mono.begin(), mono.end());
  }
  terminate_child(*child, args.options.term_grace);
}

}  // namespace

// Blocks until the helper's header is in. Gives nullopt when no helper is set, the thread cannot
// start, or no valid header arrives.
std::optional<std::unique_ptr<SystemAudio>> SystemAudio::start(Flag paused, Options options) {
  if (!options.helper) return std::nullopt;
  // This runs before the new helper is spawned, so the search cannot pick up the process this call
  // is about to create.
  for (pid_t orphan : find_orphans(options.proc, ::getuid())) {
    if (options.end_orphan) options.end_orphan(orphan);
    else ::kill(orphan, SIGTERM);
  }

  std::unique_ptr<SystemAudio> tap(new SystemAudio());
  tap->shared_ = std::make_shared<Shared>();
  tap->buffer_ = std::make_shared<SampleBuffer>();
  std::promise<HeaderOutcome> header;
  auto outcome_future = header.get_future();
  ReaderArgs args{*options.helper, options, tap->shared_, tap->buffer_, std::move(paused), std::move(header)};
  try {
    tap->reader_ = std::thread(run_reader, std::move(args));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // The reader's own deadline bounds this wait.
  auto outcome = outcome_future.get();
  if (!outcome.header) {
    // Joining here matters because destroying a std::thread that is still joinable terminates the
    // program.
    tap->shared_->stop = true;
    tap->reader_.join();
    return std::nullopt;
  }
  tap->sample_rate_ = outcome.header->sample_rate;
  tap->channels_ = outcome.header->channels;
  return tap;
}

SystemAudio::~SystemAudio() { stop(); }

// Can be repeated, since the thread is no longer joinable after the first join. It may block while
// the child is given its grace period, and must not run on the reader thread, which cannot join
// itself.
void SystemAudio::stop() {
  if (!shared_) return;
  shared_->stop = true;
  if (reader_.joinable()) reader_.join();
}

}  // namespace system_tap
