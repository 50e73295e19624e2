// The path-level calls (search, unlock and read by object path) are marked as subject to
// change; they have kept their form since libsecret 0.18.
#define SECRET_API_SUBJECT_TO_CHANGE
#include "platform/linux/secret_store.h"

#include <libsecret/secret.h>

#include <cstring>
#include <mutex>

#include "platform/linux/shared_library.h"

namespace ombrel::platform {

namespace {

// libsecret, loaded by the first call to the store rather than linked: a start that reads no
// token (a window left in the tray at login, an offline page) does not map it.
struct SecretLibrary {
  decltype(&::secret_error_get_quark) error_get_quark;
  decltype(&::secret_password_clear_sync) password_clear_sync;
  decltype(&::secret_password_search_sync) password_search_sync;
  decltype(&::secret_password_store_binary_sync) password_store_binary_sync;
  decltype(&::secret_service_get_secret_for_dbus_path_sync) service_get_secret_for_dbus_path_sync;
  decltype(&::secret_service_get_sync) service_get_sync;
  decltype(&::secret_service_search_for_dbus_paths_sync) service_search_for_dbus_paths_sync;
  decltype(&::secret_service_unlock_dbus_paths_sync) service_unlock_dbus_paths_sync;
  decltype(&::secret_value_get) value_get;
  decltype(&::secret_value_new) value_new;
  decltype(&::secret_value_unref) value_unref;
};

SecretLibrary lib;

// Whether `lib` is filled; the first call loads it (any thread).
bool secret_library_loaded() {
  static std::once_flag once;
  static bool loaded = false;
  std::call_once(once, [] {
    SharedLibrary library("libsecret-1.so.0", "could not open the Secret Service library");
    library.load(lib.error_get_quark, "secret_error_get_quark");
    library.load(lib.password_clear_sync, "secret_password_clear_sync");
    library.load(lib.password_search_sync, "secret_password_search_sync");
    library.load(lib.password_store_binary_sync, "secret_password_store_binary_sync");
    library.load(lib.service_get_secret_for_dbus_path_sync,
                 "secret_service_get_secret_for_dbus_path_sync");
    library.load(lib.service_get_sync, "secret_service_get_sync");
    library.load(lib.service_search_for_dbus_paths_sync,
                 "secret_service_search_for_dbus_paths_sync");
    library.load(lib.service_unlock_dbus_paths_sync, "secret_service_unlock_dbus_paths_sync");
    library.load(lib.value_get, "secret_value_get");
    library.load(lib.value_new, "secret_value_new");
    library.load(lib.value_unref, "secret_value_unref");
    loaded = library.failure().empty();
  });
  return loaded;
}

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
  if (error->domain == lib.error_get_quark() && error->code == SECRET_ERROR_IS_LOCKED) {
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

constexpr char kSecretsPath[] = "/org/freedesktop/secrets";

// A service that lacks the alias or the property has no lock to tell of; other failures are
// the call's own. Takes ownership of the error.
std::expected<bool, std::uint32_t> not_known(GError* error) {
  if (error->domain == G_DBUS_ERROR &&
      (error->code == G_DBUS_ERROR_UNKNOWN_METHOD || error->code == G_DBUS_ERROR_UNKNOWN_OBJECT ||
       error->code == G_DBUS_ERROR_UNKNOWN_INTERFACE ||
       error->code == G_DBUS_ERROR_UNKNOWN_PROPERTY || error->code == G_DBUS_ERROR_NOT_SUPPORTED)) {
    g_error_free(error);
    return false;
  }
  return std::unexpected(code_of(error));
}

// Whether the collection our items are written to (the "default" alias) is locked, asked of
// the service itself each time: a proxy's cached property may be stale. Nothing for no default
// collection; the code of a failed call.
std::expected<bool, std::uint32_t> default_collection_locked(SecretService* service,
                                                             GCancellable* cancellable) {
  GDBusProxy* proxy = G_DBUS_PROXY(service);
  GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
  const gchar* name = g_dbus_proxy_get_name(proxy);
  GError* error = nullptr;
  GVariant* alias = g_dbus_connection_call_sync(
      bus, name, kSecretsPath, "org.freedesktop.Secret.Service", "ReadAlias",
      g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
      cancellable, &error);
  if (alias == nullptr) return not_known(error);
  const gchar* path = nullptr;
  g_variant_get(alias, "(&o)", &path);
  if (std::strcmp(path, "/") == 0) {
    g_variant_unref(alias);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name, path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancellable, &error);
  g_variant_unref(alias);
  if (reply == nullptr) return not_known(error);
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool locked =
      g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return locked;
}

// Nothing found: absent, unless the default collection is locked and may hide the item.
std::uint32_t code_for_nothing_in(SecretService* service, GCancellable* cancellable) {
  auto locked = default_collection_locked(service, cancellable);
  if (!locked) return locked.error();
  return *locked ? kUnavailable : kNotFound;
}

// A lookup or clear that finds nothing may have met only locked items (the service gives no
// error when its unlock prompt cannot be shown), or a locked collection that shows none: those
// count as unavailable, not absent.
std::uint32_t code_for_nothing_found(const std::string& target, GCancellable* cancellable) {
  GError* error = nullptr;
  GList* items = lib.password_search_sync(&kSchema, SECRET_SEARCH_ALL, cancellable, &error,
                                          "target", target.c_str(), nullptr);
  if (error != nullptr) return code_of(error);
  const bool locked = items != nullptr;
  g_list_free_full(items, g_object_unref);
  if (locked) return kUnavailable;
  SecretService* service = lib.service_get_sync(SECRET_SERVICE_NONE, cancellable, &error);
  if (service == nullptr) return error ? code_of(error) : kUnavailable;
  const std::uint32_t code = code_for_nothing_in(service, cancellable);
  g_object_unref(service);
  return code;
}

// Holds one reference to a cancellable for the length of a call.
struct CancellableRef {
  GCancellable* ptr;
  ~CancellableRef() { g_object_unref(ptr); }
};

}  // namespace

const SecretSchema& secret_store_schema() { return kSchema; }

SecretServiceStore::~SecretServiceStore() {
  if (current_ != nullptr) g_object_unref(current_);
}

GCancellable* SecretServiceStore::cancellable() {
  std::lock_guard lock(mutex_);
  if (current_ == nullptr) current_ = g_cancellable_new();
  return G_CANCELLABLE(g_object_ref(current_));
}

void SecretServiceStore::cancel() {
  GCancellable* cancelled = nullptr;
  {
    std::lock_guard lock(mutex_);
    cancelled = current_;
    current_ = nullptr;
  }
  if (cancelled == nullptr) return;
  // Outside the lock: the calls it wakes may already be asking for the next cancellable.
  g_cancellable_cancel(cancelled);
  g_object_unref(cancelled);
}

// One search that tells absent from locked at once, then one read of the secret: an empty store
// costs one round trip to the service, a stored token two.
std::expected<std::vector<std::uint8_t>, std::uint32_t> SecretServiceStore::read(
    const std::string& target) {
  if (!secret_library_loaded()) return std::unexpected(kUnavailable);
  const CancellableRef held{cancellable()};
  GCancellable* cancel = held.ptr;
  GError* error = nullptr;
  SecretService* service = lib.service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &error);
  if (service == nullptr) return std::unexpected(error ? code_of(error) : kUnavailable);
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<gchar*>("target"), const_cast<gchar*>(target.c_str()));
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  lib.service_search_for_dbus_paths_sync(service, &kSchema, attributes, cancel, &unlocked, &locked,
                                         &error);
  g_hash_table_unref(attributes);
  SecretValue* value = nullptr;
  if (error == nullptr) {
    const gchar* path = unlocked && unlocked[0] ? unlocked[0] : nullptr;
    gchar** opened = nullptr;
    if (!path && locked && locked[0]) {
      // The service asks the user to unlock, where it can; a refusal leaves the item locked.
      lib.service_unlock_dbus_paths_sync(service, const_cast<const gchar**>(locked), cancel,
                                         &opened, &error);
      if (error == nullptr && opened && opened[0]) path = opened[0];
    }
    if (error == nullptr && path) {
      value = lib.service_get_secret_for_dbus_path_sync(service, path, cancel, &error);
    }
    g_strfreev(opened);
  }
  const bool any = (unlocked && unlocked[0]) || (locked && locked[0]);
  g_strfreev(unlocked);
  g_strfreev(locked);
  if (error != nullptr) {
    g_object_unref(service);
    if (value != nullptr) lib.value_unref(value);
    return std::unexpected(code_of(error));
  }
  // Found but still locked (or gone between the two calls): not readable now, not absent.
  if (value == nullptr) {
    const std::uint32_t code = any ? kUnavailable : code_for_nothing_in(service, cancel);
    g_object_unref(service);
    return std::unexpected(code);
  }
  g_object_unref(service);
  gsize length = 0;
  const gchar* data = lib.value_get(value, &length);
  std::vector<std::uint8_t> blob(data, data + length);
  // Our own reference is the only one: wipe the service's copy before it goes.
  std::memset(const_cast<gchar*>(data), 0, length);
  lib.value_unref(value);
  return blob;
}

std::expected<void, std::uint32_t> SecretServiceStore::write(const CredentialRecord& record) {
  if (!secret_library_loaded()) return std::unexpected(kUnavailable);
  // The value is made in libsecret's own (non-swappable, wiped on free) memory.
  static const gchar kEmpty[] = "";
  const gchar* bytes =
      record.blob.empty() ? kEmpty : reinterpret_cast<const gchar*>(record.blob.data());
  SecretValue* value =
      lib.value_new(bytes, static_cast<gssize>(record.blob.size()), "application/octet-stream");
  const CancellableRef held{cancellable()};
  GError* error = nullptr;
  const gboolean stored = lib.password_store_binary_sync(
      &kSchema, SECRET_COLLECTION_DEFAULT, record.target.c_str(), value, held.ptr, &error, "target",
      record.target.c_str(), nullptr);
  lib.value_unref(value);
  if (error != nullptr) return std::unexpected(code_of(error));
  // A dismissed unlock prompt ends the write as a success although nothing was written: a
  // collection still locked after it took no item.
  SecretService* service = lib.service_get_sync(SECRET_SERVICE_NONE, held.ptr, &error);
  if (service == nullptr) return std::unexpected(error ? code_of(error) : kUnavailable);
  auto locked = default_collection_locked(service, held.ptr);
  g_object_unref(service);
  if (!locked) return std::unexpected(locked.error());
  if (*locked) return std::unexpected(kUnavailable);
  if (!stored) return std::unexpected(kInternalError);
  return {};
}

std::expected<void, std::uint32_t> SecretServiceStore::remove(const std::string& target) {
  if (!secret_library_loaded()) return std::unexpected(kUnavailable);
  const CancellableRef held{cancellable()};
  GError* error = nullptr;
  const gboolean removed =
      lib.password_clear_sync(&kSchema, held.ptr, &error, "target", target.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(code_of(error));
  if (!removed) return std::unexpected(code_for_nothing_found(target, held.ptr));
  return {};
}

}  // namespace ombrel::platform
