// SHA-256 over data fed in pieces (OpenSSL's EVP digest). One object per
// digest, used by one thread.
//
//   core::Sha256 digest;
//   digest.update(piece);          // as often as needed
//   std::string hex = digest.hex();  // 64 lowercase hex digits; ends the digest
#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace core {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // Lowercase hex of the digest of everything fed so far; call once.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// 64 hex digits, either case.
bool is_sha256_hex(std::string_view text);

}  // namespace core
