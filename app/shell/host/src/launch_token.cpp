// Random per-launch tokens from the kernel's generator, and the proof that
// a server holds one.
#include "host/launch_token.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "core/log.hpp"

namespace host {
namespace {

// Two lowercase digits a byte, high half first: 0x5b becomes "5b".
std::string hex(const unsigned char* bytes, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

}  // namespace

std::string random_token() {
  std::array<unsigned char, 32> bytes{};
  size_t got = 0;
  // getrandom may fill less than was asked, so the loop continues behind what has arrived until
  // all 32 bytes are there; the token is then 64 characters.
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A guessable key would open every command to any page; refuse to run.
      core::log::line("sonvel: ", "no random source for the launch key");
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  return hex(bytes.data(), bytes.size());
}

// Gathers the differences of all bytes before answering, so the time taken does not tell where the
// first mismatch lies. Only unequal lengths return early.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// HMAC-SHA256 with the token as key and the nonce as message, as 64 hex digits. An empty string
// means that the computation failed.
std::string token_proof(std::string_view token, std::string_view nonce) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
            reinterpret_cast<const unsigned char*>(nonce.data()), nonce.size(), mac, &size))
    return {};
  return hex(mac, size);
}

// Uppercase digits are refused, and both length bounds are inclusive.
bool nonce_ok(std::string_view nonce) {
  return nonce.size() >= 32 && nonce.size() <= 128 && nonce.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace host
