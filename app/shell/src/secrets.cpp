// Keychain access: the checks on service and account, the libsecret backend
// and an in-memory backend for tests. Values are never logged.
#include "shell/secrets.hpp"

#include <libsecret/secret.h>

#include <map>
#include <mutex>

#include "glib_handles.hpp"
#include "shell/paths.hpp"

namespace secrets {
namespace {

// The complete list of account names the keychain functions accept; is_own_item compares against
// it exactly, so a new kind of secret has to be added here before it can be read, written or
// deleted.
constexpr std::string_view kAccounts[] = {"microsoft-refresh-token", "cloud-api-key", "hosted-session"};

// Built once and kept for the life of the process, since libsecret receives only a pointer. With
// SECRET_SCHEMA_NONE the schema name takes part in matching along with both attributes, so
// changing the bundle identifier or an attribute name makes items stored earlier impossible to
// find.
const SecretSchema* schema() {
  static const SecretSchema value = {
      SONVEL_BUNDLE_ID ".Secret",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

// A bus that is missing or has no Secret Service reports D-Bus or I/O errors.
std::string describe(const glib::Error& error) {
  std::string message = error.text();
  const GQuark domain = error.get()->domain;
  // Only the error's domain is compared, not its code; the library's own text stays in parentheses
  // so the cause is not lost.
  bool unreachable = domain == G_DBUS_ERROR || domain == G_IO_ERROR || domain == G_SPAWN_ERROR;
  if (unreachable) return "no Secret Service is running (" + message + ")";
  return message;
}

class LibsecretBackend final : public Backend {
 public:
  // Keeps three outcomes apart: a failure, an empty optional when no such item exists, and the
  // value.
  Result<std::optional<std::string>> lookup(std::string_view service, std::string_view account) override {
    // The views need not end in a NUL, which the C interface requires, hence the copies.
    std::string s(service), a(account);
    glib::Error error;
    // secret_password_free also wipes the value's memory.
    glib::Owned<gchar, secret_password_free> value{secret_password_lookup_sync(
        schema(), nullptr, error.out(), "service", s.c_str(), "account", a.c_str(), nullptr)};
    // A null result means either a failure or a missing item, so the error has to be tested first.
    if (error) return core::fail(describe(error));
    if (!value) return std::optional<std::string>{};
    std::string text(value.get());
    if (!g_utf8_validate(value.get(), -1, nullptr)) return core::fail("the stored value is not valid UTF-8");
    return std::optional<std::string>(std::move(text));
  }

  Status store(std::string_view service, std::string_view account, std::string_view value) override {
    std::string s(service), a(account), v(value);
    // The label is only what keyring tools display; lookups go by the attributes.
    std::string label = std::string(paths::bundle_id()) + " " + a;
    glib::Error error;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             v.c_str(), nullptr, error.out(), "service", s.c_str(),
                                             "account", a.c_str(), nullptr);
    if (error) return core::fail(describe(error));
    // Reached when the call returns false without filling in an error.
    if (!ok) return core::fail("the Secret Service refused the item");
    return {};
  }

  Status clear(std::string_view service, std::string_view account) override {
    std::string s(service), a(account);
    glib::Error error;
    // The returned flag is ignored: it is false without an error when nothing matched, so deleting
    // an absent item succeeds.
    secret_password_clear_sync(schema(), nullptr, error.out(), "service", s.c_str(), "account",
                               a.c_str(), nullptr);
    if (error) return core::fail(describe(error));
    return {};
  }
};

// Keeps items in a map under (service, account), with one mutex around each operation. It mirrors
// the libsecret outcomes: a missing item reads as an empty optional, and clearing it succeeds.
class MemoryBackend final : public Backend {
 public:
  Result<std::optional<std::string>> lookup(std::string_view service, std::string_view account) override {
    std::lock_guard<std::mutex> held(mutex_);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  Status store(std::string_view service, std::string_view account, std::string_view value) override {
    std::lock_guard<std::mutex> held(mutex_);
    items_[{std::string(service), std::string(account)}] = std::string(value);
    return {};
  }
  Status clear(std::string_view service, std::string_view account) override {
    std::lock_guard<std::mutex> held(mutex_);
    items_.erase({std::string(service), std::string(account)});
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

// Guards the pointer below, not the calls made through it.
std::mutex backend_mutex;
std::shared_ptr<Backend> current_backend;

// Creates the libsecret backend on first use. The caller gets its own shared_ptr, so the lock is
// not held during a blocking keychain call, and a set_backend meanwhile cannot destroy the object
// in use.
std::shared_ptr<Backend> backend() {
  std::lock_guard<std::mutex> held(backend_mutex);
  if (!current_backend) current_backend = libsecret_backend();
  return current_backend;
}

const char* kNotOwn = "only this application's own keychain items can be used";

}  // namespace

std::shared_ptr<Backend> libsecret_backend() { return std::make_shared<LibsecretBackend>(); }
std::shared_ptr<Backend> memory_backend() { return std::make_shared<MemoryBackend>(); }

// Passing null makes the next keychain call create the libsecret backend again.
void set_backend(std::shared_ptr<Backend> replacement) {
  std::lock_guard<std::mutex> held(backend_mutex);
  current_backend = std::move(replacement);
}

bool is_own_item(std::string_view service, std::string_view account) {
  if (service != paths::bundle_id()) return false;
  for (auto own : kAccounts)
    if (account == own) return true;
  return false;
}

// Ownership is checked before a backend is even created. A missing item is a success holding an
// empty optional, so callers must test both layers.
Result<std::optional<std::string>> secret_get(std::string_view service, std::string_view account) {
  if (!is_own_item(service, account)) return core::fail(std::string("keychain read failed: ") + kNotOwn);
  auto value = backend()->lookup(service, account);
  if (!value) return core::fail("keychain read failed: " + value.error());
  return value;
}

Status secret_set(std::string_view service, std::string_view account, std::string_view value) {
  if (!is_own_item(service, account)) return core::fail(std::string("keychain write failed: ") + kNotOwn);
  auto stored = backend()->store(service, account, value);
  // The prefix names the operation and the backend gives the cause, as in "keychain write failed:
  // the Secret Service refused the item".
  if (!stored) return core::fail("keychain write failed: " + stored.error());
  return {};
}

Status secret_delete(std::string_view service, std::string_view account) {
  if (!is_own_item(service, account)) return core::fail(std::string("keychain delete failed: ") + kNotOwn);
  auto cleared = backend()->clear(service, account);
  if (!cleared) return core::fail("keychain delete failed: " + cleared.error());
  return {};
}

}  // namespace secrets
