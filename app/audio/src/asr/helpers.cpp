// Outside speech helpers: start, one line out and one line in under a time
// limit enforced by a watchdog (a helper that stops reading would otherwise
// block the write of a large chunk as surely as a silent one blocks the read).
#include "audio/asr/helpers.hpp"

#include <signal.h>

#include <condition_variable>
#include <cstring>
#include <thread>

namespace asr {
namespace {

// Kills the child when the deadline passes before the exchange is over.
class Watchdog {
 public:
  Watchdog(core::process::Child& child, std::chrono::seconds limit) {
    // The deadline is fixed in the calling thread, so a slow thread start does not extend the
    // limit. The thread holds references to this object and to the child, so both must stay in
    // place until stop() has joined it.
    thread_ = std::thread([this, &child, deadline = std::chrono::steady_clock::now() + limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      // The wait checks done_ before sleeping and after each wake-up, so a stop() that comes
      // before the thread starts waiting is not missed, and a stray wake-up does not kill the
      // child.
      if (!changed_.wait_until(lock, deadline, [this] { return done_; })) {
        fired_ = true;
        // Killing the child breaks its pipes, which is what releases a write or read blocked in
        // exchange.
        child.signal(SIGKILL);
      }
    });
  }
  // Destroying a std::thread that is still joinable ends the program, so leaving the scope must
  // join it too. A second stop() finds nothing to join and is harmless.
  ~Watchdog() { stop(); }
  // True when the limit passed and the child was killed.
  bool stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Read without the lock: the only thread that writes it has been joined.
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace

// Encodes the samples as 32-bit floats, low byte first, in padded base64. The sample 1.0 has the
// bits 3F800000, hence the bytes 00 00 80 3F and the text "AACAPw==".
std::string pcm_base64(std::span<const float> samples) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  bytes.reserve(samples.size() * 4);
  for (float sample : samples) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &sample, sizeof bits);
    // Shifting fixes the byte order whatever the order of the machine.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((bits >> shift) & 0xFF));
  }
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                            (static_cast<std::uint8_t>(bytes[i + 1]) << 8) | static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  // One left-over byte gives two characters and "==", two give three characters and "=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<HelperProcess> HelperProcess::spawn(std::string_view name, const std::optional<std::filesystem::path>& program) {
  const std::string label(name);
  if (!program) return core::fail(label + " helper not found");
  core::process::Spec spec{.program = *program};
  auto child = core::process::Child::spawn(spec);
  if (!child) return core::fail("could not start " + label + ": " + child.error());
  if (!child->has_stdin()) return core::fail(label + " stdin unavailable");
  if (!child->has_stdout()) return core::fail(label + " stdout unavailable");
  return HelperProcess(label, std::move(*child));
}

// One request line out, one reply line back. The watchdog is started before the write so that a
// single limit covers both directions.
Result<std::string> HelperProcess::exchange(std::string_view line, std::chrono::seconds limit) {
  Watchdog watchdog(child_, limit);
  std::string request(line);
  request.push_back('\n');
  auto wrote = child_.write_all(request);
  std::string reply;
  // A placeholder that is not reported: if the write failed, the function returns before looking
  // at it.
  Result<core::process::ReadEnd> read = core::process::ReadEnd::EndOfStream;
  if (wrote) read = child_.read_line(reply);
  // Asked first, because the kill also makes the write or read fail and would otherwise be
  // reported as that. A reply that arrived just as the limit passed is dropped too, since its
  // process has been killed.
  if (watchdog.stop()) {
    child_.kill();
    return core::fail(name_ + " did not answer within " + std::to_string(limit.count()) + " s");
  }
  if (!wrote) return core::fail(name_ + " write failed: " + wrote.error());
  if (!read) return core::fail(name_ + " read failed: " + read.error());
  if (*read != core::process::ReadEnd::Line) return core::fail(name_ + " exited unexpectedly");
  return reply;
}

// Any reply is ignored, and so is a failed write, as the helper may already be gone.
void HelperProcess::send_last(std::string_view line, std::chrono::milliseconds grace) {
  std::string request(line);
  request.push_back('\n');
  (void)child_.write_all(request);
  // Closing the pipe gives the helper an end of input to leave on.
  child_.close_stdin();
  const auto until = std::chrono::steady_clock::now() + grace;
  // Polls about every 10 ms, so a helper that exits early does not cost the full grace.
  while (!child_.try_reap() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  child_.kill();
}

}  // namespace asr
