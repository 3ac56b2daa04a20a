// The per-launch token: the IPC key of the WebKit bridge and the browser
// host's token, made fresh at every start and never logged. (Secrets kept
// across launches live in the system keyring: shell/secrets.hpp.)
#pragma once
#include <string>
#include <string_view>

namespace host {

// 32 random bytes from the kernel, as 64 lower-case hex characters.
std::string random_token();

// Comparison whose time does not depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

// What the browser host answers to a page's nonce to prove it holds `token`
// (the page checks it before the token goes anywhere): HMAC-SHA256 of the
// nonce under the token, as 64 lower-case hex digits.
std::string token_proof(std::string_view token, std::string_view nonce);

// A page's nonce: 32 to 128 hex digits.
bool nonce_ok(std::string_view nonce);

}  // namespace host
