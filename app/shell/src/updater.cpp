// Release manifest, version order, minisign verification, safe unpacking and
// the swap of the program's files.
#include "shell/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <system_error>

#include "core/http.hpp"
#include "core/text.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;

// Finds a newer release, checks its signature against the configured key and swaps its files into
// the program folder. Updater::check asks the endpoints in turn and keeps a newer offer in found_,
// which install needs, so check comes first. install settles the release's version, platform and
// file name from the signed comment, then downloads, verifies, unpacks and swaps, each step only
// after the one before succeeded. The download and the unpacked files share one staging folder,
// which install removes again after success or failure. Errors travel as Result and Status values.
Result<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  // Decoded bytes are fewer than the characters, so a buffer of the text's size is enough. Spaces
  // and line ends are skipped; with no end pointer given, libsodium fails unless the whole text
  // was consumed.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \r\n\t",
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return core::fail("not base64");
  out.resize(length);
  return out;
}

// A minisign file given as its text, or as base64 of its text.
Result<std::vector<std::string>> minisign_lines(std::string_view given, std::string_view what) {
  std::string text(core::text::trim_ascii(given));
  if (!text.starts_with("untrusted comment:")) {
    auto decoded = from_base64(text);
    if (!decoded) return core::fail(std::string(what) + " is neither a minisign file nor base64 of one");
    text = *decoded;
  }
  // Blank lines are dropped and a trailing carriage return is removed, so callers can index by
  // position: the untrusted comment is 0, the key or signature 1, the trusted comment 2 and its
  // signature 3.
  std::vector<std::string> lines;
  std::size_t at = 0;
  // `at` ends one past the size, which stops the loop. A text ending in a newline gives one last
  // empty line, dropped like the others.
  while (at <= text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    at = end + 1;
  }
  if (lines.empty() || !lines[0].starts_with("untrusted comment:"))
    return core::fail(std::string(what) + " is not a minisign file");
  return lines;
}

// parse_version fills `numbers` with exactly three values, so comparing the vectors compares
// major, then minor, then patch. Build metadata is checked but not kept, as it has no part in the
// order.
struct Version {
  std::vector<std::uint64_t> numbers;
  std::vector<std::string> pre;  // dot-separated identifiers; none: a release
};

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A numeric identifier: digits, no leading zero (but "0" itself), small
// enough to compare as a number.
bool numeric_identifier(std::string_view s) {
  // Eighteen digits always fit in 64 bits, so the std::stoull calls on accepted parts cannot
  // overflow and throw.
  return all_digits(s) && s.size() <= 18 && (s.size() == 1 || s.front() != '0');
}

// Refusing the empty string is what rejects "1.2.3-" and "1.2.3-a..b".
bool identifier_chars(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                           std::string_view::npos;
}

// Semantic versions: MAJOR.MINOR.PATCH, an optional "-" pre-release and
// "+" build metadata; numbers and numeric pre-release parts without leading
// zeros.
std::optional<Version> parse_version(std::string_view text) {
  // "v1.2.0-rc.1+build.5" gives numbers 1, 2, 0 and pre-release parts "rc" and "1".
  if (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  // Build metadata comes off first because it may contain a dash: in "1.2.3+a-b" the dash must not
  // start a pre-release.
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (std::size_t at = 0;;) {
      auto dot = build.find('.', at);
      if (!identifier_chars(build.substr(at, dot == std::string_view::npos ? dot : dot - at))) return std::nullopt;
      if (dot == std::string_view::npos) break;
      at = dot + 1;
    }
    text = text.substr(0, plus);
  }
  // Only the first dash splits; later ones belong to the pre-release. With no dash, substr takes
  // the whole text.
  auto dash = text.find('-');
  std::string_view core_part = text.substr(0, dash);
  if (dash != std::string_view::npos) {
    std::string_view pre = text.substr(dash + 1);
    for (std::size_t at = 0;;) {
      auto dot = pre.find('.', at);
      auto piece = pre.substr(at, dot == std::string_view::npos ? dot : dot - at);
      // "1.0.0-01" is refused for its leading zero, while "1.0.0-0a" passes because it is not all
      // digits.
      if (!identifier_chars(piece) || (all_digits(piece) && !numeric_identifier(piece))) return std::nullopt;
      v.pre.emplace_back(piece);
      if (dot == std::string_view::npos) break;
      at = dot + 1;
    }
  }
  for (std::size_t at = 0;;) {
    auto dot = core_part.find('.', at);
    auto piece = core_part.substr(at, dot == std::string_view::npos ? dot : dot - at);
    if (!numeric_identifier(piece)) return std::nullopt;
    v.numbers.push_back(std::stoull(std::string(piece)));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  if (v.numbers.size() != 3) return std::nullopt;
  return v;
}

// Pre-release precedence: identifier by identifier, numbers as numbers and
// below words, words in ASCII order; a longer list wins when all before match.
int compare_pre_releases(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // "rc.2" is below "rc.10" because 2 and 10 compare as numbers. "rc" is below "rc.1": the loop
  // finds no difference and the length decides.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool na = all_digits(a[i]), nb = all_digits(b[i]);
    if (na && nb) {
      auto x = std::stoull(a[i]), y = std::stoull(b[i]);
      if (x != y) return x < y ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// An absent key and a value that is not a string both read as empty, so callers need only one
// test.
std::string text_field(const core::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Absolute paths are refused because joining one to a folder with `/` would discard the folder.
// The check for ".." is by path component: "a/../b" fails, "a..b" passes.
bool safe_entry_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (const auto& part : fs::path(path)) {
    if (part == "..") return false;
  }
  return true;
}

// Every regular file under `root`, relative to it.
std::vector<fs::path> files_under(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root));
  }
  return out;
}

// Moves the staged files over the program's, keeping the old ones until all
// are in; any failure puts back what was already swapped.
Status swap_in(const fs::path& staging, const fs::path& program_dir) {
  // A target is listed only after both of its renames succeeded. With files a, b and c, a failure
  // at c restores c directly, then undo puts back b and a.
  std::vector<std::pair<fs::path, bool>> done;  // target, had an old file
  auto undo = [&] {
    std::error_code ignored;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      // The new file must leave the target before the old one can take its name again, and it goes
      // back to staging.
      fs::rename(it->first, staging / fs::relative(it->first, program_dir), ignored);
      if (it->second) fs::rename(fs::path(it->first.string() + ".old"), it->first, ignored);
    }
  };
  // The list is complete before the first rename, so the walk does not run over a tree that is
  // changing.
  for (const auto& relative : files_under(staging)) {
    const fs::path target = program_dir / relative;
    std::error_code error, absent;
    fs::create_directories(target.parent_path(), error);
    // symlink_status looks at the link itself, so a link at the target, even a dangling one, is
    // moved aside like a file.
    const bool had_old = fs::exists(fs::symlink_status(target, absent));
    // A failure to create the folder is not judged here; if the folder is really missing, the
    // rename below fails and reports it.
    error.clear();
    // Renaming leaves the data of a running program untouched under its new name, where writing
    // into the file would change it. Both names must be on one file system, which is why staging
    // sits inside the program folder.
    if (had_old) fs::rename(target, target.string() + ".old", error);
    if (!error) fs::rename(staging / relative, target, error);
    if (error) {
      if (had_old) {
        std::error_code ignored;
        fs::rename(target.string() + ".old", target, ignored);
      }
      undo();
      return core::fail("could not replace " + target.string() + ": " + error.message());
    }
    done.emplace_back(target, had_old);
  }
  std::error_code ignored;
  // Old copies go only once all the new files are in place; until then undo needs them. A copy
  // that cannot be removed does not fail the update.
  for (const auto& [target, had_old] : done)
    if (had_old) fs::remove(target.string() + ".old", ignored);
  return {};
}

// Whether files can be made in `dir`, tried rather than asked: permission
// bits say nothing for root, and a read-only mount says it only on write.
bool writable(const fs::path& dir) {
  std::string probe = (dir / ".sonvel-write-test-XXXXXX").string();
  // mkstemp writes the chosen name into `probe`, which is the name unlinked below.
  int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace

// The version, notes and date stand at the top level; the address and signature stand under
// "platforms" in the entry for this platform. Notes and date may be empty, the others may not.
Result<Release> parse_manifest(std::string_view text) {
  auto json = core::json::parse(text);
  if (!json) return core::fail("bad update manifest: " + json.error());
  if (!json->is_object()) return core::fail("bad update manifest: not an object");
  Release release;
  release.version = text_field(*json, "version");
  release.notes = text_field(*json, "notes");
  release.date = text_field(*json, "date");
  if (!parse_version(release.version)) return core::fail("bad update manifest: no valid \"version\"");
  auto platforms = json->find("platforms");
  if (platforms == json->end() || !platforms->is_object())
    return core::fail("bad update manifest: no \"platforms\"");
  // Entries for other platforms are not looked at, so a mistake in one does not spoil this
  // release.
  auto ours = platforms->find(std::string(kPlatform));
  if (ours == platforms->end() || !ours->is_object())
    return core::fail("bad update manifest: no release for " + std::string(kPlatform));
  release.url = text_field(*ours, "url");
  release.signature = text_field(*ours, "signature");
  if (release.url.empty() || release.signature.empty())
    return core::fail("bad update manifest: the release has no \"url\" or \"signature\"");
  return release;
}

// Gives -1, 0 or 1, or nothing when either text is not a version; callers pick a fallback that
// means refusal. "1.10.0" against "1.9.3" gives 1, and "1.2.0+a" against "1.2.0" gives 0.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  if (va->numbers != vb->numbers) return va->numbers < vb->numbers ? -1 : 1;
  if (va->pre.empty() || vb->pre.empty()) {
    if (va->pre.empty() && vb->pre.empty()) return 0;
    return va->pre.empty() ? 1 : -1;  // a release is newer than its pre-releases
  }
  return compare_pre_releases(va->pre, vb->pre);
}

namespace {

// A minisign signature whose key id matches the key and whose trusted
// comment is verified; the signature over the file is still to be checked.
struct CheckedSignature {
  bool prehashed = false;
  // libsodium takes the key and signature as bare pointers and reads 32 and 64 bytes, so these
  // lengths must hold. check_signature_file tests the decoded sizes before it fills them.
  std::string public_key;  // 32 bytes
  std::string file_signature;  // 64 bytes
  std::string trusted_comment;
};

Result<CheckedSignature> check_signature_file(std::string_view signature, std::string_view pubkey) {
  // sodium_init returns 1 when the library is already running, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) return core::fail("update signature: libsodium failed to start");
  auto key_lines = minisign_lines(pubkey, "the update key");
  if (!key_lines) return core::fail("update signature: " + key_lines.error());
  if (key_lines->size() < 2) return core::fail("update signature: the update key has no key line");
  auto key = from_base64((*key_lines)[1]);
  // The 42 bytes are a 2-byte algorithm, an 8-byte key id and the 32-byte key. The size is tested
  // first so that the slices below stay in range.
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed")
    return core::fail("update signature: the update key is not a minisign public key");

  auto sig_lines = minisign_lines(signature, "the signature");
  if (!sig_lines) return core::fail("update signature: " + sig_lines.error());
  if (sig_lines->size() < 4 || !(*sig_lines)[2].starts_with("trusted comment: "))
    return core::fail("update signature: the signature file is incomplete");
  auto sig = from_base64((*sig_lines)[1]);
  // Here the 74 bytes are the algorithm, the key id and a 64-byte signature.
  if (!sig || sig->size() != 74) return core::fail("update signature: the signature line is malformed");
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return core::fail("update signature: unknown signature algorithm");
  // The id only tells which key was meant and gives a clearer error; the proof is in the signature
  // checks.
  if (sig->substr(2, 8) != key->substr(2, 8)) return core::fail("update signature: signed with another key");

  CheckedSignature checked{.prehashed = algorithm == "ED",
                           .public_key = key->substr(10, 32),
                           .file_signature = sig->substr(10, 64),
                           .trusted_comment = (*sig_lines)[2].substr(std::string_view("trusted comment: ").size())};
  auto global = from_base64((*sig_lines)[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return core::fail("update signature: the trusted comment's signature is malformed");
  // The second signature covers the file's signature followed by the comment, without its "trusted
  // comment: " prefix. That ties the comment to this file: it cannot be taken from one release and
  // put on another.
  const std::string signed_text = checked.file_signature + checked.trusted_comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size(),
                                  reinterpret_cast<const unsigned char*>(checked.public_key.data())) != 0)
    return core::fail("update signature: the trusted comment does not match its signature");
  return checked;
}

// `message`: the file itself for a plain signature, its BLAKE2b-512 for a
// prehashed one.
Status verify_message(const CheckedSignature& checked, std::string_view message) {
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(checked.file_signature.data()),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  reinterpret_cast<const unsigned char*>(checked.public_key.data())) != 0)
    return core::fail("update signature: the file does not match its signature");
  return {};
}

// unique_ptr holds a pointer, so the descriptor is kept in a small heap integer. This closes the
// descriptor and frees that integer on whichever path the function returns.
struct FileCloser {
  void operator()(const int* fd) const {
    ::close(*fd);
    delete fd;
  }
};

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The last path segment of a URL, without query or fragment.
std::string url_file_name(std::string_view url) {
  // The query goes first, since it may hold slashes of its own: "dl/app.tar.gz?from=a/b" gives
  // "app.tar.gz".
  url = url.substr(0, url.find_first_of("?#"));
  auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// The signed release against the running version and the offer. The
// running version comes first: a downgrade is refused as such whatever the
// manifest claimed.
Status matches_offer(const SignedRelease& signed_release, const Release& offer, std::string_view running) {
  // A version that cannot be read counts as not newer here, and as a mismatch in the next test, so
  // both fallbacks refuse.
  if (compare_versions(signed_release.version, running).value_or(0) <= 0) return core::fail(std::string(kNotNewer));
  if (compare_versions(signed_release.version, offer.version).value_or(1) != 0)
    return core::fail("update signature: the signed version " + signed_release.version +
                      " is not the offered version " + offer.version);
  // Platform and file name must match as exact text, unlike the versions, where "v1.2.0" equals
  // "1.2.0".
  if (signed_release.platform != kPlatform)
    return core::fail("update signature: the release is signed for " + signed_release.platform + ", not " +
                      std::string(kPlatform));
  if (signed_release.file != url_file_name(offer.url))
    return core::fail("update signature: the signed file " + signed_release.file + " is not the offered " +
                      url_file_name(offer.url));
  return {};
}

// Streams the release to `file` (created new), at most `cap` bytes.
Status download_to(const std::string& url, const fs::path& file, std::uint64_t cap,
                   const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress) {
  // O_EXCL fails if the name is already taken, even by a link, so nothing that exists is written
  // over. Only the owner can read the file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return core::fail("could not prepare the update: " + errno_text(errno));
  std::unique_ptr<const int, FileCloser> owned(new int(fd));
  const std::string too_large = "update download failed: the update is larger than " +
                                std::to_string(cap / (1024 * 1024)) + " MiB";
  // Holds the reason when a callback below stops the transfer. It is read before the status and
  // the length, so that the real cause is the one reported.
  std::optional<std::string> failure;
  std::optional<std::uint64_t> total;
  std::uint64_t count = 0;
  auto end = core::http::stream(
      {.url = url, .redirects = core::http::Redirects::HttpsOnly},
      [&](const core::http::Head& head) {
        total = head.content_length;
        // A declared length over the cap ends the download before its body is read.
        if (head.status == 200 && total && *total > cap) {
          failure = too_large;
          return false;
        }
        return head.status == 200;
      },
      [&](std::string_view piece) {
        // The body is counted too, as the length may be absent or wrong. `count` never exceeds
        // `cap`, so the subtraction cannot wrap: with a cap of 100 and 90 written, a piece of 10
        // passes and one of 11 stops.
        if (piece.size() > cap - count) {
          failure = too_large;
          return false;
        }
        // write may take only part of a piece; the loop continues with the rest and retries when a
        // signal interrupts it.
        while (!piece.empty()) {
          const ssize_t wrote = ::write(fd, piece.data(), piece.size());
          if (wrote < 0 && errno == EINTR) continue;
          if (wrote < 0) {
            failure = "update download failed: " + errno_text(errno);
            return false;
          }
          piece.remove_prefix(static_cast<std::size_t>(wrote));
          count += static_cast<std::uint64_t>(wrote);
        }
        if (progress) progress(count, total);
        return true;
      });
  if (!end) return core::fail("update download failed: " + end.error());
  if (failure) return core::fail(*failure);
  if (end->status != 200) return core::fail("update download failed: " + core::http::status_line(end->status));
  if (end->read_error) return core::fail("update download failed: " + *end->read_error);
  // Can be told only when a length was declared.
  if (total && count != *total)
    return core::fail("update download failed: incomplete (" + std::to_string(count) + " of " +
                      std::to_string(*total) + " bytes)");
  return {};
}

}  // namespace

// The comment is returned only after its own signature was verified. The release file is not
// needed for that, which lets install call this before downloading.
Result<std::string> signed_comment(std::string_view signature, std::string_view pubkey) {
  return TRY(check_signature_file(signature, pubkey)).trusted_comment;
}

// Reads words split by spaces or tabs, in any order, and skips those with other prefixes.
// "version:1.4.0 file:app.tar.gz" fails because the platform is missing. A value cannot contain a
// space.
Result<SignedRelease> parse_signed_release(std::string_view comment) {
  SignedRelease release;
  // The three arrays run in parallel by index, so a new field needs an entry in each and a higher
  // loop bound.
  std::string* fields[] = {&release.version, &release.platform, &release.file};
  constexpr std::string_view names[] = {"version:", "platform:", "file:"};
  bool seen[3] = {false, false, false};
  std::size_t at = 0;
  while (at < comment.size()) {
    const auto start = comment.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    auto end = comment.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view word = comment.substr(start, end - start);
    at = end;
    for (int i = 0; i < 3; ++i) {
      if (!word.starts_with(names[i])) continue;
      // A repeated field is refused rather than letting the first or last one win. The message
      // drops the colon from the name.
      if (seen[i]) return core::fail("the trusted comment names its " + std::string(names[i].substr(0, names[i].size() - 1)) + " twice");
      seen[i] = true;
      *fields[i] = std::string(word.substr(names[i].size()));
    }
  }
  // A bare "version:" leaves its field empty and counts as missing.
  if (release.version.empty() || release.platform.empty() || release.file.empty())
    return core::fail("the trusted comment does not name the version, platform and file");
  return release;
}

Status verify_signature(std::string_view data, std::string_view signature, std::string_view pubkey) {
  const auto checked = TRY(check_signature_file(signature, pubkey));
  if (!checked.prehashed) return verify_message(checked, data);
  // The largest size of libsodium's generic hash is 64 bytes, which is BLAKE2b-512 when no key is
  // given, as prehashed signatures need.
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  return verify_message(checked, std::string_view(reinterpret_cast<const char*>(hash), sizeof hash));
}

// Gives the same verdict as verify_signature, but reads from disk so that a large release need not
// be held in memory.
Status verify_file_signature(const fs::path& file, std::string_view signature, std::string_view pubkey) {
  const auto checked = TRY(check_signature_file(signature, pubkey));
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return core::fail("update signature: could not read the download: " + errno_text(errno));
  std::unique_ptr<const int, FileCloser> owned(new int(fd));
  struct stat st{};
  if (::fstat(fd, &st) != 0) return core::fail("update signature: could not read the download: " + errno_text(errno));
  const auto size = static_cast<std::size_t>(st.st_size);

  if (!checked.prehashed) {
    // A plain signature covers the message itself: mapped, not copied, so
    // the pages stay file cache the system can drop.
    if (size == 0) return verify_message(checked, {});
    // mmap refuses a length of zero, which is why the empty file is handled above.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return core::fail("update signature: could not read the download: " + errno_text(errno));
    // The view points into the mapping, so verification has to finish before it is unmapped.
    auto verified = verify_message(checked, std::string_view(static_cast<const char*>(mapped), size));
    ::munmap(mapped, size);
    return verified;
  }
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::string block(64 * 1024, '\0');
  // Hashes block by block, so memory use stays at 64 KiB whatever the file's size. A short read
  // adds just the bytes it got, and zero means the end.
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return core::fail("update signature: could not read the download: " + errno_text(errno));
    if (got == 0) break;
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()), static_cast<std::size_t>(got));
  }
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, hash, sizeof hash);
  return verify_message(checked, std::string_view(reinterpret_cast<const char*>(hash), sizeof hash));
}

// Writes regular files and folders below `dest` and stops at the first entry of another kind. What
// was already written stays; install clears it with the staging folder.
Status unpack(const fs::path& archive_file, const fs::path& dest) {
  struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
  };
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), archive_file.c_str(), 64 * 1024) != ARCHIVE_OK)
    return core::fail(std::string("update archive: ") + archive_error_string(reader.get()));
  archive_entry* entry = nullptr;
  int entries = 0;
  for (;;) {
    int got = archive_read_next_header(reader.get(), &entry);
    if (got == ARCHIVE_EOF) break;
    // Warnings from libarchive also end the unpacking, since only ARCHIVE_OK goes on.
    if (got != ARCHIVE_OK) {
      const char* why = archive_error_string(reader.get());
      return core::fail(std::string("update archive: ") + (why ? why : "unreadable"));
    }
    const char* name = archive_entry_pathname(entry);
    std::string path = name ? name : "";
    while (path.starts_with("./")) path.erase(0, 2);
    // The archive's own root, "./", becomes empty once its prefix is removed and needs no folder.
    if (path.empty()) continue;
    if (!safe_entry_path(path)) return core::fail("update archive: refused entry " + path);
    const auto type = archive_entry_filetype(entry);
    // Links are refused because a later entry could be written through one to a place outside
    // `dest`, although its own path looks harmless.
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
      return core::fail("update archive: refused entry " + path + " (only files and folders)");
    std::error_code error;
    if (type == AE_IFDIR) {
      fs::create_directories(dest / path, error);
      continue;
    }
    fs::create_directories((dest / path).parent_path(), error);
    const fs::path target = dest / path;
    // An archive that names the same file twice fails at the second, as O_EXCL demands a new file.
    // The final mode is set only after the contents are written.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return core::fail("could not write " + target.string() + ": " + errno_text(errno));
    std::unique_ptr<const int, FileCloser> owned(new int(fd));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // Each block comes with its offset, as sparse files skip their holes. pwrite puts the data
    // where it belongs and leaves zeros between.
    while ((got = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (::pwrite(fd, block, size, offset) != static_cast<ssize_t>(size))
        return core::fail("could not write " + target.string() + ": " + errno_text(errno));
    }
    if (got != ARCHIVE_EOF) return core::fail(std::string("update archive: ") + archive_error_string(reader.get()));
    // A hole at the end yields no block, so the file would stay too short. If data ends at 4,096
    // bytes in a file of 1 MiB, this extends it to the full size.
    if (archive_entry_size_is_set(entry) && ::ftruncate(fd, archive_entry_size(entry)) != 0)
      return core::fail("could not write " + target.string() + ": " + errno_text(errno));
    ::fchmod(fd, (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644);
    // Folders do not count, so an archive holding nothing else is refused below.
    ++entries;
  }
  if (entries == 0) return core::fail("update archive: no files");
  return {};
}

// Null means there is nothing to offer: no endpoint or key is configured, or the release is not
// newer. An error means that no endpoint gave a usable manifest, and it carries the last reason.
Result<core::Json> Updater::check() {
  // Cleared first, so a failed check cannot leave an earlier offer for install to use.
  found_.reset();
  if (config_.endpoints.empty() || config_.pubkey.empty()) return core::Json(nullptr);
  std::string last_error = "no endpoint answered";
  for (const auto& endpoint : config_.endpoints) {
    if (!core::http::token_may_go(endpoint)) {
      last_error = "refused a manifest address that is not https: " + endpoint;
      continue;
    }
    auto got = core::http::send({.url = endpoint, .connect_timeout = std::chrono::seconds(15),
                                 .idle_timeout = std::chrono::seconds(30)});
    if (!got) {
      last_error = got.error();
      continue;
    }
    if (got->status != 200) {
      last_error = "the manifest address answered " + core::http::status_line(got->status);
      continue;
    }
    auto release = parse_manifest(got->body);
    if (!release) {
      last_error = release.error();
      continue;
    }
    // The first valid manifest decides; later endpoints are asked only when those before them
    // failed.
    if (compare_versions(release->version, config_.current_version).value_or(0) <= 0) return core::Json(nullptr);
    found_ = *release;
    return core::Json{{"version", release->version}, {"date", release->date}, {"body", release->notes}};
  }
  return core::fail("update check failed: " + last_error);
}

// Needs an offer from check. The tests that cost no download come first: the folder, the address,
// then the signed comment against the offer.
Status Updater::install(const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress) {
  if (!found_) return core::fail("no update available");
  if (!writable(config_.program_dir)) return core::fail(std::string(kPackageManaged));
  if (!core::http::token_may_go(found_->url))
    return core::fail("refused an update address that is not https: " + found_->url);

  // The trusted comment is signed on its own, so what the release is can be
  // settled before a byte of it is fetched.
  const std::string comment = TRY(signed_comment(found_->signature, config_.pubkey));
  auto signed_release = parse_signed_release(comment);
  if (!signed_release) return core::fail("update signature: " + signed_release.error());
  TRY_VOID(matches_offer(*signed_release, *found_, config_.current_version));

  const fs::path staging = config_.program_dir / ".sonvel-update";
  std::error_code error;
  // Clears what an interrupted run may have left, because mkdir fails when the folder exists. The
  // new folder is open to its owner only.
  fs::remove_all(staging, error);
  if (::mkdir(staging.c_str(), 0700) != 0) return core::fail("could not prepare the update: " + errno_text(errno));
  // The archive sits beside "files", not in it, so swap_in does not install it with the program.
  const fs::path archive_file = staging / "release";
  const fs::path files = staging / "files";
  // TRY_VOID returns from this lambda, not from install, so the staging folder is removed after a
  // failure as well.
  auto installed = [&]() -> Status {
    TRY_VOID(download_to(found_->url, archive_file, config_.max_download_bytes, progress));
    // Must come before unpack, so that the archive is parsed only once its signature has matched.
    TRY_VOID(verify_file_signature(archive_file, found_->signature, config_.pubkey));
    if (::mkdir(files.c_str(), 0700) != 0) return core::fail("could not prepare the update: " + errno_text(errno));
    TRY_VOID(unpack(archive_file, files));
    return swap_in(files, config_.program_dir);
  }();
  fs::remove_all(staging, error);
  // A failed install keeps the offer and can be tried again; after success a new check is needed.
  if (installed) found_.reset();
  return installed;
}

}  // namespace updater
