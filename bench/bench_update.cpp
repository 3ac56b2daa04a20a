// Memory of an update install: a 256 MiB signed release served from a
// loopback server (a child process sending the file from disk) is
// downloaded, verified, unpacked and swapped in; the peak resident memory
// of this process must stay flat, not grow with the release.
#include <arpa/inet.h>
#include <archive.h>
#include <archive_entry.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/process.hpp"
#include "shell/updater.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// 268,435,456 bytes. The tar entry, the check after the install and the printed ratio all rely on
// this one value.
constexpr std::size_t kSize = 256u * 1024 * 1024;

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // A high-water mark in KiB on Linux: it can rise between two calls but not fall.
  return usage.ru_maxrss;
}

// An uncompressed tar holding "sonvel" of kSize pseudo-random bytes, written
// in 1 MiB pieces.
void write_release(const fs::path& file) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, file.c_str());
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "sonvel");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0755);
  // The size goes into the header ahead of the data, so it must equal what the loop writes: 256
  // pieces of 1 MiB.
  archive_entry_set_size(entry, static_cast<la_int64_t>(kSize));
  archive_write_header(a, entry);
  std::string piece(1024 * 1024, '\0');
  std::uint32_t x = 7;
  for (std::size_t done = 0; done < kSize; done += piece.size()) {
    // `x` carries on from piece to piece, so the pieces differ, and the fixed start value gives
    // the same stream each time. The shift keeps the top byte, because the low bits of such a
    // generator repeat after a short cycle.
    for (auto& c : piece) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    archive_write_data(a, piece.data(), piece.size());
  }
  archive_entry_free(entry);
  // Closing writes the end of the archive, so it has to happen before the file is signed.
  archive_write_close(a);
  archive_write_free(a);
}

// True only if the program could be run and exited with 0.
bool minisign(std::vector<std::string> args) {
  auto ran = core::process::run({.program = "minisign", .args = std::move(args),
                                 .stdin_route = core::process::Route::Discard},
                                "", 300s);
  return ran && ran->exit_status == 0;
}

// Returns the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A child process answering GET /latest.json with `manifest` and any other
// GET with the release file, one request per connection.
pid_t serve(int listener, const std::string& manifest, const fs::path& release) {
  // The parent gets the child's pid back at once. The child never leaves the loop below and runs
  // until main kills it. As a separate process, its memory stays out of this process's RUSAGE_SELF
  // figures.
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (;;) {
    const int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) continue;
    char request[4096];
    const ssize_t got = ::read(c, request, sizeof request - 1);
    // `read` adds no terminating zero, so the string is built from the byte count, with a failed
    // read giving an empty one.
    const std::string head(request, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (head.find("GET /latest.json") == 0) {
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(manifest.size()) +
                                "\r\nConnection: close\r\n\r\n" + manifest;
      (void)!::write(c, reply.data(), reply.size());
    } else {
      const int fd = ::open(release.c_str(), O_RDONLY);
      struct stat st{};
      ::fstat(fd, &st);
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(st.st_size) +
                                "\r\nConnection: close\r\n\r\n";
      (void)!::write(c, reply.data(), reply.size());
      off_t offset = 0;
      // sendfile may send less than asked and moves `offset` on by what it sent, so the loop asks
      // for the rest until the end of the file, or stops on an error or when nothing more is sent.
      // The data goes from file to socket without a buffer in this program.
      while (offset < st.st_size && ::sendfile(c, fd, &offset, static_cast<std::size_t>(st.st_size - offset)) > 0) {
      }
      ::close(fd);
    }
    ::close(c);
  }
}

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // libsodium's length includes the terminating zero, which must not end up in the JSON: 3 bytes
  // encode to 4 characters, the length says 5, and this cuts it back to 4.
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

int main() {
  // Needed before the other libsodium calls. It answers 1 when already initialised, so only a
  // negative value is a failure.
  if (sodium_init() < 0) return 1;
  // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
  // place.
  char pattern[] = "/tmp/sonvel-bench-update-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const fs::path release = dir / "sonvel.tar";
  const fs::path program = dir / "program";
  fs::create_directories(program);
  std::ofstream(program / "sonvel") << "old program";
  write_release(release);
  // The key pair has to exist before the signing call uses it. -W makes a key without a password,
  // so nothing waits for input. The -t text is a comment that the signature covers, naming
  // version, platform and file.
  if (!minisign({"-G", "-W", "-p", (dir / "key.pub").string(), "-s", (dir / "key").string()}) ||
      !minisign({"-S", "-s", (dir / "key").string(), "-m", release.string(), "-t",
                 "version:9.0.0 platform:linux-x86_64 file:sonvel.tar"})) {
    std::fprintf(stderr, "minisign failed\n");
    return 1;
  }

  // Close-on-exec keeps the socket out of programs started later; the server child is only forked,
  // so it still has it.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 16);
  // The port was left at 0, so the kernel chose a free one. It has to be read back here before the
  // URLs can be built.
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const std::string manifest =
      R"({"version":"9.0.0","platforms":{"linux-x86_64":{"url":")" + base + R"(/sonvel.tar","signature":")" +
      base64(read(release.string() + ".minisig")) + R"("}}})";
  // Forked after listen, so an early connection waits in the queue, and after the manifest is
  // complete, since the child works on its own copy of it.
  const pid_t server = serve(listener, manifest, release);

  // 1.3.12 is older than the manifest's 9.0.0, so there is an update to offer. The key is passed
  // as the base64 of the whole public key file, just as the manifest carries the whole signature
  // file.
  updater::Updater up({{base + "/latest.json"}, base64(read(dir / "key.pub")), "1.3.12", program});
  // Taken after the release is written and signed, so that work is already in the baseline and
  // only a rise above the earlier peak is counted.
  const long before = peak_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  auto offer = up.check();
  // Installs only if the check succeeded; otherwise the check's error is carried on as the result,
  // so one message below covers both steps.
  auto installed = offer ? up.install() : core::Status(std::unexpected(offer.error()));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long after = peak_rss_kib();
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  // A reported success is not enough: the program file must also have grown to the release's full
  // size.
  const bool swapped = installed && fs::file_size(program / "sonvel") == kSize;
  fs::remove_all(dir);
  if (!swapped) {
    std::fprintf(stderr, "install failed: %s\n", installed ? "the program was not replaced" : installed.error().c_str());
    return 1;
  }
  // KiB to MiB: a rise of 8192 KiB is 8 MiB, or 0.031 of the 256 MiB release, under the 0.05
  // target. That target is printed and does not change the exit status.
  const double grown_mib = static_cast<double>(after - before) / 1024.0;
  std::printf("update install of a %zu MiB release: %.1f s, peak memory grew by %.1f MiB (%.3f of the release; "
              "target: flat, under 0.05)\n",
              kSize / (1024 * 1024), seconds, grown_mib, grown_mib / static_cast<double>(kSize / (1024 * 1024)));
  return 0;
}
