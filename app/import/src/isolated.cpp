// Both sides of the parse helper: the child (serve), which limits itself,
// gives up the network and answers in frames, and the callers here, which
// bound what they wait for and what they read. A frame is one tag byte, a 4-byte little-endian
// length and the payload:
//   'P' preview JSON | 'E' error text            (preview)
//   'H' {"seconds":n} | 'S' floats | 'D' {"sample_rate":n} | 'E' error text   (decode)
#include "import/isolated.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/process.hpp"
#include "core/sandbox.hpp"
#include "core/text.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Tested in serve, which leaves the address space limit off in such a build. GCC announces the
// sanitizer with a macro, Clang through __has_feature, hence the two branches.
#define SONVEL_PARSE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SONVEL_PARSE_ASAN 1
#endif
#endif

namespace import::isolated {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kHeaderBytes = 5;
// Samples go out in blocks of 16384 floats; anything bigger is not ours.
constexpr std::size_t kMaxSampleFrame = 1u << 20;
// Covers every tag other than 'P' and 'S', unknown ones included.
constexpr std::size_t kMaxSmallFrame = 64u << 10;

// ---- the child's side ----

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A pipe may take only part of the bytes, so the loop sends the rest. An interrupted call is
    // repeated, while a result of 0 counts as failure so that the loop cannot spin without
    // progress.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_frame(char tag, std::string_view payload) {
  const auto size = static_cast<std::uint32_t>(payload.size());
  // The length goes out lowest byte first, whatever the machine's own order: 65536 bytes of
  // samples give 00 00 01 00. FrameReader::next puts it together the same way.
  const char header[kHeaderBytes] = {tag, static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                                     static_cast<char>((size >> 16) & 0xFF), static_cast<char>(size >> 24)};
  return write_all(STDOUT_FILENO, std::string_view(header, kHeaderBytes)) && write_all(STDOUT_FILENO, payload);
}

// The whole text has to be digits: "", "-1", "12x" and values beyond 64 bits all give none.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit value{soft, hard};
  (void)::setrlimit(resource, &value);
}

// The exit code tells whether an answer was written, not whether the file could be read: an 'E'
// frame that got out also ends with 0. Running into the memory limit surfaces as bad_alloc and is
// answered with a frame too.
int serve_preview(const fs::path& path) {
  try {
    auto preview = import::preview_file(path);
    if (!preview) return write_frame('E', preview.error()) ? 0 : 1;
    // Text from a document's own bytes may not be UTF-8 (a DOCX run).
    const std::string json = preview->to_json().dump(-1, ' ', false, Json::error_handler_t::replace);
    return write_frame('P', json) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    return write_frame('E', kTooComplex) ? 0 : 1;
  }
}

int serve_decode(const fs::path& path) {
  try {
    audio::DecodeSink sink{
        .expect = [](std::int64_t seconds) { write_frame('H', Json{{"seconds", seconds}}.dump()); },
        .samples = [](std::span<const float> block) -> Status {
          if (!write_frame('S', std::string_view(reinterpret_cast<const char*>(block.data()),
                                                  block.size() * sizeof(float))))
            return core::fail("the app stopped reading");
          return {};
        }};
    auto rate = audio::decode_audio_stream(path, nullptr, sink);
    if (!rate) return write_frame('E', rate.error()) ? 0 : 1;
    // Sent after the last samples as the mark of a complete decode. The caller takes a stream that
    // closes without it as a failure, so a child that dies midway never passes for a short
    // recording.
    return write_frame('D', Json{{"sample_rate", *rate}}.dump()) ? 0 : 1;
  } catch (const std::bad_alloc&) {
    return write_frame('E', kDecoderFailed) ? 0 : 1;
  }
}

// ---- the caller's side ----

struct Frame {
  char tag;
  std::string payload;
};

// Frames out of the child's stdout; a frame longer than its tag allows ends
// the read (the child is then ended by the caller).
class FrameReader {
 public:
  // Keeps only a reference to the child, so the child must outlive the reader.
  explicit FrameReader(core::process::Child& child, std::uint64_t answer_limit)
      : child_(child), answer_limit_(answer_limit) {}

  enum class End { Frame, Closed, TimedOut, Stopped, TooLarge, Broken };

  // Returns the next whole frame, reading from the child only when the buffer does not hold one
  // yet. Several frames may arrive in one read; the later ones stay buffered and are handed out by
  // the following calls. A frame cut off by the end of the stream is dropped and reported as
  // Closed.
  End next(Frame& frame, const core::process::Wait& wait) {
    for (;;) {
      if (buffer_.size() - at_ >= kHeaderBytes) {
        const auto* h = reinterpret_cast<const unsigned char*>(buffer_.data() + at_);
        // The top byte is widened before its shift: as a plain int, a value of 128 or more shifted
        // by 24 would not fit.
        const std::uint64_t size = h[1] | (h[2] << 8) | (h[3] << 16) | (static_cast<std::uint64_t>(h[4]) << 24);
        const char tag = static_cast<char>(h[0]);
        const std::uint64_t allowed = tag == 'P' ? answer_limit_ : tag == 'S' ? kMaxSampleFrame : kMaxSmallFrame;
        // Judged from the header alone, before the payload is awaited, so a huge announced length
        // never makes the buffer grow to match it.
        if (size > allowed) return tag == 'P' ? End::TooLarge : End::Broken;
        if (buffer_.size() - at_ >= kHeaderBytes + size) {
          frame.tag = tag;
          frame.payload.assign(buffer_, at_ + kHeaderBytes, size);
          at_ += kHeaderBytes + size;
          if (at_ == buffer_.size()) {
            buffer_.clear();
            at_ = 0;
          }
          return End::Frame;
        }
      }
      // Used bytes are cut off only when more input is needed. Erasing after each frame would move
      // the remaining bytes once per frame.
      if (at_ > 0) {
        buffer_.erase(0, at_);
        at_ = 0;
      }
      auto got = child_.read_some(buffer_, wait);
      if (!got) return End::Broken;
      switch (*got) {
        case core::process::ReadEnd::Line: break;
        case core::process::ReadEnd::EndOfStream: return End::Closed;
        case core::process::ReadEnd::TimedOut: return End::TimedOut;
        case core::process::ReadEnd::Stopped: return End::Stopped;
      }
    }
  }

 private:
  core::process::Child& child_;
  std::uint64_t answer_limit_;
  std::string buffer_;
  std::size_t at_ = 0;
};

Result<core::process::Child> start(const Parser& parser, std::string_view mode, const fs::path& path,
                                   const Limits& limits) {
  if (parser.program.empty()) return core::fail("could not start sonvel-parse: the helper is not installed");
  core::process::Spec spec{.program = parser.program,
                           .args = {std::string(mode), path.string(), std::to_string(limits.memory_bytes),
                                    std::to_string(limits.cpu_seconds)},
                           .stdin_route = core::process::Route::Discard,
                           .stdout_route = core::process::Route::Pipe,
                           .stderr_route = core::process::Route::Discard};
  auto child = core::process::Child::spawn(spec);
  if (!child) return core::fail("could not start sonvel-parse: " + child.error());
  return child;
}

// Ended by its CPU limit (SIGXCPU at the soft limit, SIGKILL at the hard one).
bool out_of_time(int status) { return status == 128 + SIGXCPU || status == 128 + SIGKILL; }

// The child's message may quote bytes of the file, so it is made valid UTF-8 before it goes to the
// caller.
std::string error_text(const std::string& payload) { return core::text::lossy_utf8(payload); }

}  // namespace

// Exit code 2 means the arguments were wrong and no frame was written; otherwise the code comes
// from the serving function.
int serve(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string_view mode = argv[1];
  const auto memory = number(argv[3]);
  const auto cpu = number(argv[4]);
  if ((mode != "preview" && mode != "decode") || !memory || !cpu) return 2;
  // Limits first: nothing of the file is read before they hold.
  limit(RLIMIT_CORE, 0, 0);
  // The hard limit lies one second above the soft one, so 30 gives 30 and 31. Zero sets no limit
  // here, and the same goes for memory below.
  if (*cpu > 0) limit(RLIMIT_CPU, static_cast<rlim_t>(*cpu), static_cast<rlim_t>(*cpu + 1));
#ifndef SONVEL_PARSE_ASAN
  // The address sanitizer reserves terabytes of shadow memory up front.
  if (*memory > 0) limit(RLIMIT_AS, static_cast<rlim_t>(*memory), static_cast<rlim_t>(*memory));
#endif
  // No file read here needs the network; a media file that names an address
  // must not reach it even if a demuxer tried (falls back to nothing where
  // the kernel allows no filter).
  (void)core::sandbox::refuse_network();
  const fs::path path = argv[2];
  return mode == "preview" ? serve_preview(path) : serve_decode(path);
}

// Reads exactly one frame, since a preview is a single answer. Each way the read can end has its
// own error text, and the child is ended on all of them.
Result<ImportPreview> preview_file(const Parser& parser, const fs::path& path, const std::function<bool()>& stop) {
  auto child = start(parser, "preview", path, parser.preview);
  if (!child) return core::fail("could not read file: " + child.error());
  const core::process::Wait wait{.deadline = std::chrono::steady_clock::now() + parser.preview.wall, .stop = stop};
  FrameReader reader(*child, parser.preview_answer_bytes);
  Frame frame;
  const auto end = reader.next(frame, wait);
  switch (end) {
    case FrameReader::End::Frame: break;
    case FrameReader::End::TimedOut: child->kill(); return core::fail(std::string(kTookTooLong));
    case FrameReader::End::Stopped: child->kill(); return core::fail(std::string(kPreviewCancelled));
    case FrameReader::End::TooLarge: child->kill(); return core::fail(std::string(kTooLarge));
    case FrameReader::End::Broken: child->kill(); return core::fail(std::string(kTooComplex));
    case FrameReader::End::Closed:
      // The stream closed without a full answer, so the exit status has to explain why. This works
      // only because no kill was sent on this path: a SIGKILL from here would look the same as the
      // one from the hard CPU limit.
      return core::fail(std::string(out_of_time(child->wait()) ? kTookTooLong : kTooComplex));
  }
  // The answer is complete in the frame, so the child's own exit no longer matters.
  child->kill();
  if (frame.tag == 'E') return core::fail(error_text(frame.payload));
  if (frame.tag != 'P') return core::fail(std::string(kTooComplex));
  auto json = core::json::parse(frame.payload);
  if (!json) return core::fail(std::string(kTooComplex));
  // The child's JSON is checked like any other input: a missing or mistyped field ends in an
  // error, not in a half-filled preview.
  auto preview = ImportPreview::from_json(*json);
  if (!preview) return core::fail(std::string(kTooComplex));
  return preview;
}

Result<audio::DecodedAudio> decode_audio_file(const Parser& parser, const fs::path& path,
                                              const std::atomic<bool>* cancel) {
  auto child = start(parser, "decode", path, parser.decode);
  if (!child) return core::fail("error decoding audio: " + child.error());
  std::function<bool()> stop;
  if (cancel) stop = [cancel] { return cancel->load(); };
  // Worked out once, before the loop, so the limit covers the whole decode and does not start anew
  // with each frame.
  const core::process::Wait wait{.deadline = std::chrono::steady_clock::now() + parser.decode.wall, .stop = stop};
  // No 'P' frame belongs in a decode: with a limit of 0, one with a payload ends as TooLarge, and
  // an empty one falls to the last branch below.
  FrameReader reader(*child, 0);
  audio::DecodedAudio result;
  auto fail_and_end = [&](std::string_view text) {
    child->kill();
    return core::fail(std::string(text));
  };
  Frame frame;
  for (;;) {
    switch (reader.next(frame, wait)) {
      case FrameReader::End::Frame: break;
      case FrameReader::End::TimedOut: return fail_and_end(kDecodeTookTooLong);
      case FrameReader::End::Stopped: return fail_and_end(audio::kImportCancelled);
      case FrameReader::End::TooLarge:
      case FrameReader::End::Broken: return fail_and_end(kDecoderFailed);
      case FrameReader::End::Closed:
        return core::fail(std::string(out_of_time(child->wait()) ? kDecodeTookTooLong : kDecoderFailed));
    }
    if (frame.tag == 'S') {
      if (frame.payload.size() % sizeof(float) != 0) return fail_and_end(kDecoderFailed);
      const std::size_t count = frame.payload.size() / sizeof(float);
      // Checked before the resize, so the total over all blocks stays within the cap however many
      // frames the child sends.
      if (result.samples.size() + count > audio::kMaxOutputSamples) return fail_and_end(audio::kTooLong);
      const std::size_t at = result.samples.size();
      result.samples.resize(at + count);
      // Copied bytewise because the payload is a character buffer, which need not be aligned for
      // floats.
      std::memcpy(result.samples.data() + at, frame.payload.data(), frame.payload.size());
    } else if (frame.tag == 'H') {
      auto json = core::json::parse(frame.payload);
      // The object test comes first, as looking up a key in another kind of value would throw. A
      // missing key reads as null and is refused like -1 or 2.5.
      if (!json || !json->is_object() || !(*json)["seconds"].is_number_unsigned())
        return fail_and_end(kDecoderFailed);
      constexpr std::uint64_t kMaxSeconds = audio::kMaxOutputSamples / 16000;
      // The announced length only reserves memory, and the samples that arrive decide the result.
      // It is capped before the multiplication, so a wild value can neither overflow nor reserve
      // more than the longest allowed recording: 90 seconds reserves 1,440,000 floats.
      const auto seconds = std::min((*json)["seconds"].get<std::uint64_t>(), kMaxSeconds);
      result.samples.reserve(static_cast<std::size_t>(seconds) * 16000);
    } else if (frame.tag == 'D') {
      auto json = core::json::parse(frame.payload);
      if (!json || !json->is_object() || !(*json)["sample_rate"].is_number_unsigned())
        return fail_and_end(kDecoderFailed);
      child->kill();
      result.sample_rate = static_cast<std::uint32_t>((*json)["sample_rate"].get<std::uint64_t>());
      // The duration follows from the samples received at 16000 a second, not from the announced
      // seconds. Multiplying first keeps the fraction: 24000 samples give 1500 ms, where dividing
      // first would give 1000.
      result.duration_ms = static_cast<std::int64_t>(result.samples.size()) * 1000 / 16000;
      return result;
    } else if (frame.tag == 'E') {
      child->kill();
      return core::fail(error_text(frame.payload));
    } else {
      return fail_and_end(kDecoderFailed);
    }
  }
}

}  // namespace import::isolated
