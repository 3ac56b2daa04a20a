/*
 * Exercises reading, writing and deleting secrets by service and account, first on a backend in
 * memory and then on libsecret with no bus to reach. The backend is state shared by the whole
 * process, so each test sets its own before the first call. Errors start with the operation that
 * failed, followed by the reason.
 */
#include "shell/secrets.hpp"

#include <gtest/gtest.h>

#include "shell/paths.hpp"

namespace {

const std::string kService = paths::bundle_id();

TEST(Secrets, StoresReplacesAndDeletesOwnItems) {
  secrets::set_backend(secrets::memory_backend());
  // A missing item is a successful read holding nullopt, which keeps it apart from a failed read.
  EXPECT_EQ(secrets::secret_get(kService, "cloud-api-key").value(), std::nullopt);
  EXPECT_TRUE(secrets::secret_delete(kService, "cloud-api-key"));
  ASSERT_TRUE(secrets::secret_set(kService, "cloud-api-key", "one"));
  ASSERT_TRUE(secrets::secret_set(kService, "cloud-api-key", "two"));
  EXPECT_EQ(secrets::secret_get(kService, "cloud-api-key").value(), "two");
  EXPECT_EQ(secrets::secret_get(kService, "microsoft-refresh-token").value(), std::nullopt);
  EXPECT_TRUE(secrets::secret_delete(kService, "cloud-api-key"));
  // Deleting is repeatable: an item that is already gone counts as success.
  EXPECT_TRUE(secrets::secret_delete(kService, "cloud-api-key"));
  EXPECT_EQ(secrets::secret_get(kService, "cloud-api-key").value(), std::nullopt);
}

TEST(Secrets, KeepsTheHostedSessionUnderItsOwnAccount) {
  secrets::set_backend(secrets::memory_backend());
  ASSERT_TRUE(secrets::secret_set(kService, "hosted-session", "{\"refresh_token\":\"r\"}"));
  EXPECT_EQ(secrets::secret_get(kService, "hosted-session").value(), "{\"refresh_token\":\"r\"}");
  EXPECT_EQ(secrets::secret_get(kService, "cloud-api-key").value(), std::nullopt);
  // Account names must match exactly; a known name with a suffix is refused.
  EXPECT_FALSE(secrets::secret_set(kService, "hosted-session-2", "v"));
}

TEST(Secrets, RefusesItemsOfOtherServicesAndAccounts) {
  secrets::set_backend(secrets::memory_backend());
  const std::string refusal = "only this application's own keychain items can be used";
  EXPECT_EQ(secrets::secret_get("other.app", "cloud-api-key").error(), "keychain read failed: " + refusal);
  EXPECT_EQ(secrets::secret_set(kService, "login", "v").error(), "keychain write failed: " + refusal);
  // An empty service is refused like a foreign one and does not stand for our own.
  EXPECT_EQ(secrets::secret_delete("", "cloud-api-key").error(), "keychain delete failed: " + refusal);
}

TEST(Secrets, NoSecretServiceIsAClearError) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sonvel-test-bus", 1);
  // The bus address set above names a socket that does not exist, so the backend cannot reach a
  // Secret Service even on a desktop that runs one.
  secrets::set_backend(secrets::libsecret_backend());
  auto value = secrets::secret_get(kService, "cloud-api-key");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().rfind("keychain read failed: no Secret Service is running", 0), 0u) << value.error();
  auto stored = secrets::secret_set(kService, "cloud-api-key", "v");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().rfind("keychain write failed: ", 0), 0u);
}

}  // namespace
