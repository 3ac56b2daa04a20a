// SHA-256 through OpenSSL's EVP interface.
#include "core/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>

namespace core {

// Computes a SHA-256 digest in steps: the constructor opens an EVP context, update() feeds it
// bytes and hex() finalises it into lower-case hex. If the context could not be created, update()
// does nothing and hex() returns an empty string.
struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx) EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr);
}
// Defaulted here because unique_ptr needs the complete State to destroy it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  if (state_ && state_->ctx) EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!state_ || !state_->ctx || EVP_DigestFinal_ex(state_->ctx, digest, &length) != 1) return {};
  std::string out;
  out.reserve(length * 2);
  static constexpr char kDigits[] = "0123456789abcdef";
  // Each byte gives two digits, high half first: 0xA7 becomes "a7".
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kDigits[digest[i] >> 4]);
    out.push_back(kDigits[digest[i] & 0xF]);
  }
  return out;
}

// Accepts either case, unlike hex(), which writes lower case.
bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace core
