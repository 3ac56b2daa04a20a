// The browser host's proof of its token: a standard HMAC-SHA256 (so a page's
// WebCrypto computes the same), over nonces of a bounded hex form.
#include "host/launch_token.hpp"

#include <gtest/gtest.h>

TEST(TokenProof, IsHmacSha256OfTheNonceUnderTheToken) {
  // RFC 4231, test case 2.
  EXPECT_EQ(host::token_proof("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  auto token = host::random_token();
  auto nonce = std::string(64, 'a');
  EXPECT_EQ(host::token_proof(token, nonce), host::token_proof(token, nonce));
  EXPECT_NE(host::token_proof(token, nonce), host::token_proof(host::random_token(), nonce));
  EXPECT_NE(host::token_proof(token, nonce), host::token_proof(token, std::string(64, 'b')));
}

TEST(TokenProof, NoncesAreHexOfBoundedLength) {
  struct Case {
    std::string nonce;
    bool ok;
  } cases[] = {
      {std::string(32, 'f'), true},
      {std::string(128, '0'), true},
      {"0123456789abcdef0123456789abcdef", true},
      {std::string(31, 'a'), false},
      {std::string(129, 'a'), false},
      {std::string(32, 'A'), false},
      {std::string(31, 'a') + "g", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(host::nonce_ok(c.nonce), c.ok) << c.nonce;
}
