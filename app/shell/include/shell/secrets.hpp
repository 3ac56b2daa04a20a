// The keychain: the UI keeps its sign-in tokens, its hosted session and its own cloud key
// in the desktop's Secret Service (libsecret). Only this application's items
// are reachable (service = the bundle identifier, accounts below); there is
// no plaintext fallback. Calls block on the credential store; any thread.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace secrets {

// Where the values live. Errors are the store's own description; the
// functions below add the "keychain ... failed: " prefixes.
class Backend {
 public:
  virtual ~Backend() = default;
  [[nodiscard]] virtual Result<std::optional<std::string>> lookup(std::string_view service, std::string_view account) = 0;
  [[nodiscard]] virtual Status store(std::string_view service, std::string_view account, std::string_view value) = 0;
  // Removing an item that does not exist succeeds.
  [[nodiscard]] virtual Status clear(std::string_view service, std::string_view account) = 0;
};

// The Secret Service through libsecret.
std::shared_ptr<Backend> libsecret_backend();
// Kept in memory only; for tests.
std::shared_ptr<Backend> memory_backend();

// Replaces the process-wide backend (libsecret by default).
void set_backend(std::shared_ptr<Backend> backend);

// The service and accounts the UI uses.
bool is_own_item(std::string_view service, std::string_view account);

[[nodiscard]] Result<std::optional<std::string>> secret_get(std::string_view service, std::string_view account);
[[nodiscard]] Status secret_set(std::string_view service, std::string_view account, std::string_view value);
[[nodiscard]] Status secret_delete(std::string_view service, std::string_view account);

}  // namespace secrets
