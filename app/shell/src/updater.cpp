// Release manifest, version order, minisign verification, safe unpacking and
// the swap of the program's files.
#include "shell/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "core/http.hpp"
#include "core/text.hpp"

namespace updater {
namespace {

namespace fs = std::filesystem;

Result<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t length = 0;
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
  std::vector<std::string> lines;
  std::size_t at = 0;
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

struct Version {
  std::vector<std::uint64_t> numbers;
  std::string pre;  // empty: a release
};

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  Version v;
  auto dash = text.find_first_of("-+");
  std::string_view core_part = text.substr(0, dash);
  if (dash != std::string_view::npos && text[dash] == '-') {
    auto plus = text.find('+', dash);
    v.pre = std::string(text.substr(dash + 1, plus == std::string_view::npos ? plus : plus - dash - 1));
    if (v.pre.empty()) return std::nullopt;
  }
  std::size_t at = 0;
  while (true) {
    auto dot = core_part.find('.', at);
    auto piece = core_part.substr(at, dot == std::string_view::npos ? dot : dot - at);
    if (piece.empty() || piece.size() > 18 || piece.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    v.numbers.push_back(std::stoull(std::string(piece)));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  if (v.numbers.size() != 3) return std::nullopt;
  return v;
}

std::string text_field(const core::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool safe_entry_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (const auto& part : fs::path(path)) {
    if (part == "..") return false;
  }
  return true;
}

Status write_file(const fs::path& file, const std::string& bytes, bool executable) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) return core::fail("could not write " + file.string());
  out.close();
  std::error_code error;
  fs::permissions(file, executable ? fs::perms(0755) : fs::perms(0644), error);
  return {};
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
  std::vector<std::pair<fs::path, bool>> done;  // target, had an old file
  auto undo = [&] {
    std::error_code ignored;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      fs::rename(it->first, staging / fs::relative(it->first, program_dir), ignored);
      if (it->second) fs::rename(fs::path(it->first.string() + ".old"), it->first, ignored);
    }
  };
  for (const auto& relative : files_under(staging)) {
    const fs::path target = program_dir / relative;
    std::error_code error, absent;
    fs::create_directories(target.parent_path(), error);
    const bool had_old = fs::exists(fs::symlink_status(target, absent));
    error.clear();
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
  for (const auto& [target, had_old] : done)
    if (had_old) fs::remove(target.string() + ".old", ignored);
  return {};
}

// Whether files can be made in `dir`, tried rather than asked: permission
// bits say nothing for root, and a read-only mount says it only on write.
bool writable(const fs::path& dir) {
  std::string probe = (dir / ".sonvel-write-test-XXXXXX").string();
  int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

}  // namespace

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
  auto ours = platforms->find(std::string(kPlatform));
  if (ours == platforms->end() || !ours->is_object())
    return core::fail("bad update manifest: no release for " + std::string(kPlatform));
  release.url = text_field(*ours, "url");
  release.signature = text_field(*ours, "signature");
  if (release.url.empty() || release.signature.empty())
    return core::fail("bad update manifest: the release has no \"url\" or \"signature\"");
  return release;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  if (va->numbers != vb->numbers) return va->numbers < vb->numbers ? -1 : 1;
  if (va->pre == vb->pre) return 0;
  if (va->pre.empty()) return 1;  // a release is newer than its pre-releases
  if (vb->pre.empty()) return -1;
  return va->pre < vb->pre ? -1 : 1;
}

Status verify_signature(std::string_view data, std::string_view signature, std::string_view pubkey) {
  if (sodium_init() < 0) return core::fail("update signature: libsodium failed to start");
  auto key_lines = minisign_lines(pubkey, "the update key");
  if (!key_lines) return core::fail("update signature: " + key_lines.error());
  if (key_lines->size() < 2) return core::fail("update signature: the update key has no key line");
  auto key = from_base64((*key_lines)[1]);
  if (!key || key->size() != 42 || key->substr(0, 2) != "Ed")
    return core::fail("update signature: the update key is not a minisign public key");

  auto sig_lines = minisign_lines(signature, "the signature");
  if (!sig_lines) return core::fail("update signature: " + sig_lines.error());
  if (sig_lines->size() < 4 || !(*sig_lines)[2].starts_with("trusted comment: "))
    return core::fail("update signature: the signature file is incomplete");
  auto sig = from_base64((*sig_lines)[1]);
  if (!sig || sig->size() != 74) return core::fail("update signature: the signature line is malformed");
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return core::fail("update signature: unknown signature algorithm");
  if (sig->substr(2, 8) != key->substr(2, 8)) return core::fail("update signature: signed with another key");

  const auto* public_key = reinterpret_cast<const unsigned char*>(key->data() + 10);
  const auto* signature_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  std::string message(data);
  if (algorithm == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    message.assign(reinterpret_cast<const char*>(hash), sizeof hash);
  }
  if (crypto_sign_verify_detached(signature_bytes, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), public_key) != 0)
    return core::fail("update signature: the file does not match its signature");

  const std::string trusted = (*sig_lines)[2].substr(std::string_view("trusted comment: ").size());
  auto global = from_base64((*sig_lines)[3]);
  if (!global || global->size() != crypto_sign_BYTES)
    return core::fail("update signature: the trusted comment's signature is malformed");
  std::string signed_comment = sig->substr(10, 64) + trusted;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  public_key) != 0)
    return core::fail("update signature: the trusted comment does not match its signature");
  return {};
}

Status unpack(std::string_view bytes, const fs::path& dest) {
  struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
  };
  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return core::fail(std::string("update archive: ") + archive_error_string(reader.get()));
  archive_entry* entry = nullptr;
  int entries = 0;
  for (;;) {
    int got = archive_read_next_header(reader.get(), &entry);
    if (got == ARCHIVE_EOF) break;
    if (got != ARCHIVE_OK) {
      const char* why = archive_error_string(reader.get());
      return core::fail(std::string("update archive: ") + (why ? why : "unreadable"));
    }
    const char* name = archive_entry_pathname(entry);
    std::string path = name ? name : "";
    while (path.starts_with("./")) path.erase(0, 2);
    if (path.empty()) continue;
    if (!safe_entry_path(path)) return core::fail("update archive: refused entry " + path);
    const auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
      return core::fail("update archive: refused entry " + path + " (only files and folders)");
    std::error_code error;
    if (type == AE_IFDIR) {
      fs::create_directories(dest / path, error);
      continue;
    }
    fs::create_directories((dest / path).parent_path(), error);
    std::string content;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while ((got = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK)
      content.append(static_cast<const char*>(block), size);
    if (got != ARCHIVE_EOF) return core::fail(std::string("update archive: ") + archive_error_string(reader.get()));
    TRY_VOID(write_file(dest / path, content, (archive_entry_perm(entry) & 0111) != 0));
    ++entries;
  }
  if (entries == 0) return core::fail("update archive: no files");
  return {};
}

Result<core::Json> Updater::check() {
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
    if (compare_versions(release->version, config_.current_version).value_or(0) <= 0) return core::Json(nullptr);
    found_ = *release;
    return core::Json{{"version", release->version}, {"date", release->date}, {"body", release->notes}};
  }
  return core::fail("update check failed: " + last_error);
}

Status Updater::install(const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& progress) {
  if (!found_) return core::fail("no update available");
  if (!writable(config_.program_dir)) return core::fail(std::string(kPackageManaged));
  if (!core::http::token_may_go(found_->url))
    return core::fail("refused an update address that is not https: " + found_->url);

  std::string archive_bytes;
  std::optional<std::uint64_t> total;
  auto end = core::http::stream(
      {.url = found_->url, .redirects = core::http::Redirects::HttpsOnly},
      [&](const core::http::Head& head) {
        total = head.content_length;
        return head.status == 200;
      },
      [&](std::string_view piece) {
        archive_bytes.append(piece);
        if (progress) progress(archive_bytes.size(), total);
        return true;
      });
  if (!end) return core::fail("update download failed: " + end.error());
  if (end->status != 200) return core::fail("update download failed: " + core::http::status_line(end->status));
  if (end->read_error) return core::fail("update download failed: " + *end->read_error);

  TRY_VOID(verify_signature(archive_bytes, found_->signature, config_.pubkey));

  const fs::path staging = config_.program_dir / ".sonvel-update";
  std::error_code error;
  fs::remove_all(staging, error);
  fs::create_directories(staging, error);
  if (error) return core::fail("could not prepare the update: " + error.message());
  auto unpacked = unpack(archive_bytes, staging);
  if (unpacked) unpacked = swap_in(staging, config_.program_dir);
  fs::remove_all(staging, error);
  if (unpacked) found_.reset();
  return unpacked;
}

}  // namespace updater
