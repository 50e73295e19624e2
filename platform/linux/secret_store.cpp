// The path-level calls (search, unlock and read by object path) are marked as subject to
// change; they have kept their form since libsecret 0.18.
#define SECRET_API_SUBJECT_TO_CHANGE
#include "platform/linux/secret_store.h"

#include <libsecret/secret.h>

#include <cstring>

namespace ombrel::platform {

namespace {

constexpr std::uint32_t kNotFound = 1168;
constexpr std::uint32_t kUnavailable = 1312;
constexpr std::uint32_t kInternalError = 1359;

// Items are found by their target alone; the schema name keeps other programs' items apart.
const SecretSchema kSchema = {
    "app.ombrel.desktop.Credential",
    SECRET_SCHEMA_NONE,
    {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

// Takes ownership of the error. The message is not logged: it may quote the service's reply.
std::uint32_t code_of(GError* error) {
  std::uint32_t code = kInternalError;
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    code = kUnavailable;
  } else if (error->domain == G_DBUS_ERROR) {
    // The service is not on the bus, cannot be started, or does not answer.
    code = kUnavailable;
  } else if (error->domain == G_IO_ERROR &&
             (error->code == G_IO_ERROR_CANCELLED || error->code == G_IO_ERROR_NOT_FOUND ||
              error->code == G_IO_ERROR_FAILED || error->code == G_IO_ERROR_CLOSED)) {
    // A refused unlock prompt, or no session bus to talk to.
    code = kUnavailable;
  } else if (error->domain == G_SPAWN_ERROR) {
    code = kUnavailable;  // no bus address and no way to start one
  }
  g_error_free(error);
  return code;
}

// A lookup or clear that finds nothing may have met only locked items (the service gives no
// error when its unlock prompt cannot be shown): those count as unavailable, not absent.
std::uint32_t code_for_nothing_found(const std::string& target) {
  GError* error = nullptr;
  GList* items = secret_password_search_sync(&kSchema, SECRET_SEARCH_ALL, nullptr, &error, "target",
                                             target.c_str(), nullptr);
  if (error != nullptr) return code_of(error);
  const bool locked = items != nullptr;
  g_list_free_full(items, g_object_unref);
  return locked ? kUnavailable : kNotFound;
}

}  // namespace

const SecretSchema& secret_store_schema() { return kSchema; }

// One search that tells absent from locked at once, then one read of the secret: an empty store
// costs one round trip to the service, a stored token two.
std::expected<std::vector<std::uint8_t>, std::uint32_t> SecretServiceStore::read(
    const std::string& target) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return std::unexpected(error ? code_of(error) : kUnavailable);
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<gchar*>("target"), const_cast<gchar*>(target.c_str()));
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  secret_service_search_for_dbus_paths_sync(service, &kSchema, attributes, nullptr, &unlocked,
                                            &locked, &error);
  g_hash_table_unref(attributes);
  SecretValue* value = nullptr;
  if (error == nullptr) {
    const gchar* path = unlocked && unlocked[0] ? unlocked[0] : nullptr;
    gchar** opened = nullptr;
    if (!path && locked && locked[0]) {
      // The service asks the user to unlock, where it can; a refusal leaves the item locked.
      secret_service_unlock_dbus_paths_sync(service, const_cast<const gchar**>(locked), nullptr,
                                            &opened, &error);
      if (error == nullptr && opened && opened[0]) path = opened[0];
    }
    if (error == nullptr && path) {
      value = secret_service_get_secret_for_dbus_path_sync(service, path, nullptr, &error);
    }
    g_strfreev(opened);
  }
  const bool any = (unlocked && unlocked[0]) || (locked && locked[0]);
  g_strfreev(unlocked);
  g_strfreev(locked);
  g_object_unref(service);
  if (error != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return std::unexpected(code_of(error));
  }
  // Found but still locked (or gone between the two calls): not readable now, not absent.
  if (value == nullptr) return std::unexpected(any ? kUnavailable : kNotFound);
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  std::vector<std::uint8_t> blob(data, data + length);
  // Our own reference is the only one: wipe the service's copy before it goes.
  std::memset(const_cast<gchar*>(data), 0, length);
  secret_value_unref(value);
  return blob;
}

std::expected<void, std::uint32_t> SecretServiceStore::write(const CredentialRecord& record) {
  // The value is made in libsecret's own (non-swappable, wiped on free) memory.
  static const gchar kEmpty[] = "";
  const gchar* bytes =
      record.blob.empty() ? kEmpty : reinterpret_cast<const gchar*>(record.blob.data());
  SecretValue* value =
      secret_value_new(bytes, static_cast<gssize>(record.blob.size()), "application/octet-stream");
  GError* error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      &kSchema, SECRET_COLLECTION_DEFAULT, record.target.c_str(), value, nullptr, &error, "target",
      record.target.c_str(), nullptr);
  secret_value_unref(value);
  if (error != nullptr) return std::unexpected(code_of(error));
  if (!stored) return std::unexpected(kInternalError);
  return {};
}

std::expected<void, std::uint32_t> SecretServiceStore::remove(const std::string& target) {
  GError* error = nullptr;
  const gboolean removed =
      secret_password_clear_sync(&kSchema, nullptr, &error, "target", target.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(code_of(error));
  if (!removed) return std::unexpected(code_for_nothing_found(target));
  return {};
}

}  // namespace ombrel::platform
