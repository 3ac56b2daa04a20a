// Model downloads: the plain and the resumable downloader, the part file
// that becomes the model only by one rename after fsync, and the per-process
// rule that one destination has at most one download running.
#include "audio/models/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <variant>

#include "../transcribe/model_file.hpp"
#include "core/http.hpp"
#include "core/log.hpp"
#include "core/ownership.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"

namespace models {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kReportEvery = 2 * 1024 * 1024;
constexpr std::size_t kBlock = 64 * 1024;
constexpr std::string_view kLog = "[models] ";

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Looks at the name itself without following a link, so a dangling symlink counts as existing and
// no download replaces it. A failed lookup counts as absent.
bool exists_any(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Destinations with a download running in this process.
class Destinations {
 public:
  // Keeps a destination busy for its lifetime, so every return from a downloader releases it.
  // Copying is deleted because a second copy would release the key twice.
  class Hold {
   public:
    Hold(Destinations& owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    ~Hold() { owner_.release(key_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Destinations& owner_;
    std::string key_;
  };

  // Waits while another thread downloads to the same destination.
  std::unique_ptr<Hold> acquire(const fs::path& destination) {
    std::error_code ec;
    // Resolves relative parts and links so that two spellings of one path share a key.
    // weakly_canonical accepts a file that doesn't exist yet; if resolving fails, the path as
    // given is the key.
    std::string key = fs::weakly_canonical(fs::absolute(destination, ec), ec).string();
    if (key.empty()) key = destination.string();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !busy_.contains(key); });
    busy_.insert(key);
    return std::make_unique<Hold>(*this, std::move(key));
  }

 private:
  void release(const std::string& key) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_.erase(key);
    }
    // Wakes all waiters, since they may wait for different keys: waking one could pick a thread
    // whose destination is still busy, and the right one would sleep on.
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> busy_;
};

Destinations& destinations() {
  static Destinations instance;
  return instance;
}

// The part file being written. Never follows a link at its name; the final
// rename happens only after fsync and only while the name still is this file.
class PartWriter {
 public:
  enum class Mode { Truncate, Append };

  static Result<PartWriter> open(const fs::path& path, Mode mode) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (mode == Mode::Append ? O_APPEND : O_TRUNC);
    // Never writable by others, whatever the umask: a model is code's input.
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return core::fail(system_text(errno));
    return PartWriter(fd, path);
  }

  // Leaves -1 behind so that the moved-from object's destructor doesn't close the descriptor this
  // one now owns.
  PartWriter(PartWriter&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), unflushed_(other.unflushed_) {}
  PartWriter& operator=(PartWriter&&) = delete;
  // Closes the file but leaves it on disk. That is what a later resumable attempt continues from;
  // callers that want it gone remove it themselves.
  ~PartWriter() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The system may accept fewer bytes than offered, so this loops until all are written. An
  // interrupted call is repeated, not reported as an error.
  Status write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return core::fail(system_text(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
      unflushed_ += static_cast<std::uint64_t>(n);
    }
    // Start writing back while the body still arrives, so the fsync before
    // the rename waits for the last few MiB only, not the whole model.
    if (unflushed_ >= kWritebackEvery) {
      ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
      unflushed_ = 0;
    }
    return {};
  }

  // fsync, check that the part name still is this file, rename, sync the folder.
  Status move_to(const fs::path& destination) {
    // Without this, a crash after the rename could leave the model's name on a file whose data
    // never reached the disk.
    if (::fsync(fd_) != 0) return core::fail(system_text(errno));
    struct stat mine{}, named{};
    if (::fstat(fd_, &mine) != 0) return core::fail(system_text(errno));
    // Inode and device together identify a file. If the part was deleted or replaced while the
    // transfer ran, the rename would put some other file in the model's place.
    if (::lstat(path_.c_str(), &named) != 0 || mine.st_ino != named.st_ino || mine.st_dev != named.st_dev)
      return core::fail("the partial download was removed during the transfer");
    ::close(std::exchange(fd_, -1));
    // The part file sits in the destination's own folder, so the rename replaces the name in one
    // step and readers see no half-written model.
    if (::rename(path_.c_str(), destination.c_str()) != 0) return core::fail(system_text(errno));
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    // Syncing the folder makes the new name itself last through a crash. The model is already in
    // place, so a failure here isn't reported.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return {};
  }

 private:
  PartWriter(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  static constexpr std::uint64_t kWritebackEvery = 8 * 1024 * 1024;
  int fd_ = -1;
  fs::path path_;
  std::uint64_t unflushed_ = 0;
};

// Shared by both downloaders, so timeouts, redirect rule and cancellation are the same for each;
// the resumable one adds its range afterwards.
core::http::Request download_request(const std::string& url, const Tuning& tuning) {
  core::http::Request request;
  request.url = url;
  request.connect_timeout = tuning.connect_timeout;
  request.idle_timeout = tuning.silence_limit;
  request.redirects = core::http::Redirects::HttpsOnly;
  request.keepalive = std::chrono::seconds(30);
  request.ca_file = tuning.ca_file;
  request.cancel = tuning.cancel;
  return request;
}

// Reports at most once per 2 MiB of growth.
class Reporter {
 public:
  // `start` is the size already on disk, so a resumed download counts growth from there. The
  // callback is held by reference and must outlive the reporter.
  Reporter(const Progress& progress, std::uint64_t start) : progress_(progress), last_(start) {}
  void report(std::uint64_t done, std::uint64_t total) {
    last_ = done;
    if (progress_) progress_(done, total);
  }
  void maybe(std::uint64_t done, std::uint64_t total) {
    // After a report at 5 MiB the next comes with the first piece that reaches 7 MiB.
    if (done - last_ >= kReportEvery) report(done, total);
  }

 private:
  const Progress& progress_;
  std::uint64_t last_;
};

std::string incomplete(std::uint64_t got, std::uint64_t total) {
  return "download incomplete: " + std::to_string(got) + "/" + std::to_string(total) + " bytes";
}

// A body that is empty, or short of a stated length, is never a model.
bool whole(std::uint64_t got, std::uint64_t total) { return got > 0 && (total == 0 || got == total); }

}  // namespace

Json ProgressEvent::to_json() const { return Json{{"downloaded", downloaded}, {"total", total}}; }

// Swaps the last extension only: "ggml-base.en.bin" gives "ggml-base.en.part".
fs::path part_file(fs::path destination) { return destination.replace_extension("part"); }

// Makes a single attempt from byte zero; a leftover part is truncated, not resumed. The two
// callbacks open and fill the part, then the checks run in order, and the file gets its final name
// last.
Status download_if_missing(const std::string& url, const fs::path& destination, const Progress& progress,
                           const Tuning& tuning, const Verify& verify) {
  if (exists_any(destination)) return core::check_private_entry(destination, "the model file");
  auto hold = destinations().acquire(destination);
  // Asked again because another thread may have finished this very download while acquire waited.
  if (exists_any(destination)) return core::check_private_entry(destination, "the model file");

  const fs::path part = part_file(destination);
  std::optional<PartWriter> writer;
  // The callbacks can return just true or false, so the reason they stopped the stream is kept
  // here and read after it ends.
  std::optional<std::string> failure;
  std::uint64_t total = 0;
  std::uint64_t count = 0;
  Reporter reporter(progress, 0);

  auto on_head = [&](const core::http::Head& head) {
    // Checked before the part is opened, so the body of an error page is never written to it.
    if (head.status < 200 || head.status > 299) {
      failure = "download failed: HTTP " + core::http::status_line(head.status);
      return false;
    }
    // 0 stands for an unstated length; `whole` then accepts any body that isn't empty.
    total = head.content_length.value_or(0);
    auto opened = PartWriter::open(part, PartWriter::Mode::Truncate);
    if (!opened) {
      failure = opened.error();
      return false;
    }
    writer.emplace(std::move(*opened));
    return true;
  };
  auto on_piece = [&](std::string_view piece) {
    if (auto wrote = writer->write(piece); !wrote) {
      failure = wrote.error();
      return false;
    }
    count += piece.size();
    reporter.maybe(count, total);
    return true;
  };
  auto end = core::http::stream(download_request(url, tuning), on_head, on_piece);
  // Order matters here: a callback's own failure is returned before a read error, and the length
  // is judged once neither is present.
  if (!end) return core::fail("download failed: " + end.error());
  if (end->cancelled) return core::fail("download cancelled");
  if (failure) return core::fail(*failure);
  if (end->read_error) return core::fail(*end->read_error);
  if (!writer || !whole(count, total)) return core::fail(incomplete(count, total));
  if (verify) {
    // Runs on the part file, so a model that fails the check never appears under its final name.
    // The part is removed because its content is of no use.
    if (auto verified = verify(part); !verified) {
      writer.reset();
      std::error_code ignored;
      fs::remove(part, ignored);
      core::log::line(kLog, "model download discarded (" + url + "): " + verified.error());
      return verified;
    }
  }
  TRY_VOID(writer->move_to(destination));
  // The last report goes out whatever the step size. With an unstated length the total becomes the
  // count, so 150 bytes end as 150/150.
  reporter.report(count, std::max(count, total));
  return {};
}

namespace {

// A failure that may pass, such as a dropped connection or HTTP 503: the part stays for the next
// attempt to build on.
struct Retryable {
  std::string text;
};
// A failure that ends the download at once, such as HTTP 404 or a full disk.
struct Permanent {
  std::string text;
};
using AttemptEnd = std::variant<std::monostate, Retryable, Permanent>;

// Hashes the file in blocks of 64 KiB, so a large model is never held in memory whole.
Status feed_existing(core::Sha256& digest, const fs::path& part) {
  const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return core::fail(system_text(errno));
  std::string block(kBlock, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return core::fail(system_text(error));
    }
    if (n == 0) break;
    digest.update(std::string_view(block.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return {};
}

// A file that can't be examined counts as 0 bytes. For a resume that means starting from the
// beginning.
std::uint64_t size_of(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// One attempt of the resumable download.
AttemptEnd download_attempt(const std::string& url, const fs::path& destination,
                            const std::optional<std::string>& sha256, const Progress& progress,
                            const Tuning& tuning) {
  const fs::path part = part_file(destination);
  // Whatever an earlier attempt or run left in the part file is the offset to go on from.
  std::uint64_t resume = exists_any(part) ? size_of(part) : 0;

  enum class Verdict { Append, Scratch, Restart, Stop };
  AttemptEnd outcome;
  std::optional<PartWriter> writer;
  std::optional<core::Sha256> digest;
  std::uint64_t total = 0;
  std::uint64_t count = 0;
  std::optional<Reporter> reporter;

  // With bytes on disk, 206 appends, while a plain 200 carries the whole file and starts from
  // scratch. 429 and 5xx come before the restart rule, so a busy server doesn't cost the bytes
  // already there. Another status, such as 416, drops the part and restarts. With offset 0 a
  // restart can't be chosen, so it happens once per attempt at most.
  auto judge = [&](int status, std::uint64_t offset) {
    const bool success = status >= 200 && status <= 299;
    if (offset > 0 && status == 206) return Verdict::Append;
    if (offset > 0 && success) return Verdict::Scratch;
    if (status == 429 || (status >= 500 && status <= 599)) {
      outcome = Retryable{"HTTP " + core::http::status_line(status)};
      return Verdict::Stop;
    }
    if (offset > 0) return Verdict::Restart;
    if (success) return Verdict::Scratch;
    outcome = Permanent{"download failed: HTTP " + core::http::status_line(status)};
    return Verdict::Stop;
  };

  bool restart = false;
  auto on_head = [&](const core::http::Head& head) {
    const Verdict verdict = judge(head.status, resume);
    if (verdict == Verdict::Stop) return false;
    if (verdict == Verdict::Restart) {
      restart = true;
      return false;
    }
    const bool append = verdict == Verdict::Append;
    if (!append) resume = 0;
    // A 206 states the length of the remainder only: with 3 MiB on disk and 7 MiB to come, the
    // total is 10 MiB. For a full body `resume` was just set to 0.
    total = head.content_length.value_or(0) + resume;
    if (sha256) {
      digest.emplace();
      if (append) {
        // The checksum covers the whole file, but on_piece sees new bytes only, so those already
        // on disk are hashed first.
        if (auto fed = feed_existing(*digest, part); !fed) {
          outcome = Permanent{fed.error()};
          return false;
        }
      }
    }
    auto opened = PartWriter::open(part, append ? PartWriter::Mode::Append : PartWriter::Mode::Truncate);
    if (!opened) {
      outcome = Permanent{opened.error()};
      return false;
    }
    writer.emplace(std::move(*opened));
    count = resume;
    reporter.emplace(progress, resume);
    // Sent at once, so a resumed download shows its starting point and not zero.
    reporter->report(resume, std::max(resume, total));
    return true;
  };
  auto on_piece = [&](std::string_view piece) {
    if (auto wrote = writer->write(piece); !wrote) {
      outcome = Permanent{wrote.error()};
      return false;
    }
    if (digest) digest->update(piece);
    count += piece.size();
    reporter->maybe(count, std::max(count, total));
    return true;
  };

  auto request = download_request(url, tuning);
  if (resume > 0) request.range_from = resume;
  auto end = core::http::stream(request, on_head, on_piece);
  // The callbacks hold `resume` by reference, so setting it to 0 here also changes how the second
  // response is judged. No writer is open yet, as on_head stopped before that step.
  if (end && restart) {
    // The server refused the range: start over within this attempt.
    std::error_code ignored;
    fs::remove(part, ignored);
    resume = 0;
    request.range_from.reset();
    end = core::http::stream(request, on_head, on_piece);
  }
  if (!end) return Retryable{"request failed: " + end.error()};
  // Permanent, so the retry loop doesn't carry on after a cancel. The part file is kept.
  if (end->cancelled) return Permanent{"download cancelled"};
  // Empty means that no callback recorded a reason to stop; what follows judges the transfer
  // itself.
  if (!std::holds_alternative<std::monostate>(outcome)) return outcome;
  if (!writer) return Retryable{incomplete(count, total)};
  if (end->read_error)
    return Retryable{"body read failed at " + std::to_string(count) + "/" + std::to_string(total) +
                     " bytes: " + *end->read_error};
  if (!whole(count, total)) return Retryable{incomplete(count, total)};
  if (digest) {
    const std::string got = digest->hex();
    // Hex case is ignored. The part is removed, since a resume would keep the same wrong bytes and
    // fail again.
    if (!core::text::ascii_fold_equal(*sha256, got)) {
      writer.reset();
      std::error_code ignored;
      fs::remove(part, ignored);
      return Permanent{"checksum mismatch (expected " + *sha256 + ", got " + got + ") \u2014 download discarded"};
    }
  }
  if (auto moved = writer->move_to(destination); !moved) return Permanent{moved.error()};
  reporter->report(count, std::max(count, total));
  return std::monostate{};
}

}  // namespace

// Repeats download_attempt until it succeeds, fails for good or runs out of attempts. The
// destination stays held through the pauses too, so other threads wanting it wait for the final
// outcome.
Status download_resumable(const std::string& url, const fs::path& destination,
                          const std::optional<std::string>& sha256, const Progress& progress,
                          const Tuning& tuning) {
  std::optional<std::string> expected;
  // An empty digest means no checksum is checked; a malformed one is refused before any network
  // use.
  if (sha256 && !sha256->empty()) {
    if (!core::is_sha256_hex(*sha256)) return core::fail("invalid SHA-256 digest");
    expected = *sha256;
  }
  if (exists_any(destination)) return {};
  if (destination.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return core::fail(ec.message());
  }
  auto hold = destinations().acquire(destination);
  // True when another thread completed the model while this one waited for the hold.
  if (exists_any(destination)) return {};

  for (int attempt = 1;; ++attempt) {
    AttemptEnd end = download_attempt(url, destination, expected, progress, tuning);
    if (std::holds_alternative<std::monostate>(end)) return {};
    if (auto* permanent = std::get_if<Permanent>(&end)) {
      core::log::line(kLog, "model download failed permanently (" + url + "): " + permanent->text);
      return core::fail(permanent->text);
    }
    const auto& retry = std::get<Retryable>(end);
    core::log::line(kLog, "model download interrupted (" + url + "), attempt " + std::to_string(attempt) + "/" +
                              std::to_string(kAttempts) + ": " + retry.text);
    // Tested before the pause, so the last failure is returned without a wait.
    if (attempt == kAttempts) return core::fail(std::string(kInterrupted));
    // Doubles each time: 2 s after the first attempt, 4 s after the second, 8 s after the third.
    const std::chrono::seconds pause(1LL << attempt);
    if (tuning.sleep) tuning.sleep(pause);
    else std::this_thread::sleep_for(pause);
  }
}

// Goes from cheap to costly: the size needs one lookup, the checksum reads the whole file. Size
// and checksum are each skipped when not given, but the model format check always runs. The caller
// removes the part on failure.
Status verify_whisper_download(const fs::path& part, std::optional<std::uint64_t> size, std::string_view sha256) {
  if (size) {
    const std::uint64_t got = size_of(part);
    if (got != *size)
      return core::fail("the downloaded model has " + std::to_string(got) + " bytes, not " + std::to_string(*size) +
                        " \u2014 download discarded");
  }
  if (!sha256.empty()) {
    core::Sha256 digest;
    TRY_VOID(feed_existing(digest, part));
    const std::string got = digest.hex();
    if (!core::text::ascii_fold_equal(sha256, got))
      return core::fail("checksum mismatch (expected " + std::string(sha256) + ", got " + got +
                        ") \u2014 download discarded");
  }
  if (!transcribe::check_model_file(part.string())) return core::fail(std::string(kNotAWhisperModel));
  return {};
}

// Returns the model's path, downloading it first if needed. The size, checksum and format checks
// apply to a new download; a file already there goes through check_private_entry alone.
Result<fs::path> ensure_model(const ModelHost& host, const Progress& progress) {
  if (!host.models_dir) return core::fail("models folder unknown");
  const fs::path destination = TRY(host.models_dir()) / kWhisperModelFile;
  TRY_VOID(download_if_missing(host.whisper_url, destination, progress, host.tuning, [&](const fs::path& part) {
    return verify_whisper_download(part, host.whisper_size, host.whisper_sha256);
  }));
  return destination;
}

}  // namespace models
