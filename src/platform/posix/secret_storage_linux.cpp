#include "platform/posix/secret_storage_linux.h"

#include <libsecret/secret.h>

#include <string>

#include "platform/error_codes.h"
#include "platform/posix/posix_error.h"

namespace dorvella::platform {

namespace {

// Items carry the schema name as "xdg:schema" beside the two attributes, so a search by the
// attributes alone (secret-tool lookup application dorvella setting <key>) finds them too.
const SecretSchema* schema() {
    static const SecretSchema value = {"org.dorvella.Tool.Setting",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"setting", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
    return &value;
}

// The OsError for a libsecret or D-Bus failure, with the codes the interface promises.
OsError secret_error(const char* function, const GError* error) {
    if (error == nullptr) {
        // libsecret reports a prompt the user dismissed as a failure without an error.
        return OsError{ERROR_CODE_ACCESS_DENIED, function,
                       "the keyring refused the request (its prompt was dismissed)"};
    }
    std::string message = error->message != nullptr ? error->message : "unknown failure";
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        return OsError{ERROR_CODE_OPERATION_ABORTED, function, message};
    }
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
        return OsError{ERROR_CODE_FILE_NOT_FOUND, function, message};
    }
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED)) {
        return OsError{ERROR_CODE_ACCESS_DENIED, function, message};
    }
    return OsError{ERROR_CODE_GEN_FAILURE, function, message};
}

}  // namespace

// One call's cancellable, known to cancel_all() while the call runs.
class SecretServiceStorage::Call {
public:
    explicit Call(SecretServiceStorage& owner) : owner_(owner), cancellable_(g_cancellable_new()) {
        const std::lock_guard lock(owner_.mutex_);
        owner_.in_flight_.insert(cancellable_);
    }
    ~Call() {
        {
            const std::lock_guard lock(owner_.mutex_);
            owner_.in_flight_.erase(cancellable_);
        }
        g_object_unref(cancellable_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    GCancellable* cancellable() const { return cancellable_; }

private:
    SecretServiceStorage& owner_;
    GCancellable* cancellable_;
};

SecretServiceStorage::~SecretServiceStorage() {
    cancel_all();
}

void SecretServiceStorage::cancel_all() {
    const std::lock_guard lock(mutex_);
    for (GCancellable* cancellable : in_flight_) {
        g_cancellable_cancel(cancellable);
    }
}

namespace {

// The service with an open session, or the error that prevented it.
Result<SecretService*> open_service(GCancellable* cancellable) {
    GError* error = nullptr;
    // Opening a session is a call the provider itself must answer; a bus without one fails.
    SecretService* service =
        secret_service_get_sync(static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                                SECRET_SERVICE_LOAD_COLLECTIONS),
                                cancellable, &error);
    if (service == nullptr) {
        OsError failure = secret_error("secret_service_get_sync", error);
        g_clear_error(&error);
        return failure;
    }
    return service;
}

// Unlocks the default collection when it is locked (the keyring then prompts the user).
Result<void> unlock_default_collection(SecretService* service, GCancellable* cancellable) {
    GError* error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error);
    if (error != nullptr) {
        OsError failure = secret_error("secret_collection_for_alias_sync", error);
        g_clear_error(&error);
        return failure;
    }
    if (collection == nullptr) {
        return {};  // no default collection yet: storing creates one
    }
    Result<void> result;
    if (secret_collection_get_locked(collection)) {
        GList* objects = g_list_append(nullptr, collection);
        const gint unlocked =
            secret_service_unlock_sync(service, objects, cancellable, nullptr, &error);
        g_list_free(objects);
        if (error != nullptr) {
            result = secret_error("secret_service_unlock_sync", error);
            g_clear_error(&error);
        } else if (unlocked == 0) {
            result = OsError{ERROR_CODE_ACCESS_DENIED, "secret_service_unlock_sync",
                             "the keyring is locked and its unlock prompt was dismissed"};
        }
    }
    g_object_unref(collection);
    return result;
}

// The secret of the first item found; nothing when none was.
Result<std::optional<std::string>> item_secret(GList* items) {
    if (items == nullptr) {
        return std::optional<std::string>();
    }
    auto* item = static_cast<SecretItem*>(items->data);
    if (secret_item_get_locked(item)) {
        return OsError{ERROR_CODE_ACCESS_DENIED, "secret_service_search_sync",
                       "the keyring is locked and its unlock prompt was dismissed"};
    }
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) {
        return OsError{ERROR_CODE_GEN_FAILURE, "secret_item_get_secret",
                       "the keyring gave no secret for the item"};
    }
    const gchar* text = secret_value_get_text(value);
    Result<std::optional<std::string>> result =
        text != nullptr ? Result<std::optional<std::string>>(std::optional<std::string>(text))
                        : Result<std::optional<std::string>>(
                              OsError{ERROR_CODE_INVALID_DATA, "secret_value_get_text",
                                      "the keyring's item is not text"});
    secret_value_unref(value);
    return result;
}

}  // namespace

Result<void> SecretServiceStorage::available() {
    Call call(*this);
    Result<SecretService*> service = open_service(call.cancellable());
    if (!service) {
        return service.error();
    }
    g_object_unref(*service);
    return {};
}

Result<void> SecretServiceStorage::store(const std::string& name, const std::string& label,
                                         const std::string& secret) {
    Call call(*this);
    Result<SecretService*> service = open_service(call.cancellable());
    if (!service) {
        return service.error();
    }
    Result<void> unlocked = unlock_default_collection(*service, call.cancellable());
    g_object_unref(*service);
    if (!unlocked) {
        return unlocked.error();
    }
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), call.cancellable(),
        &error, "application", APPLICATION, "setting", name.c_str(), nullptr);
    if (!stored) {
        OsError failure = secret_error("secret_password_store_sync", error);
        g_clear_error(&error);
        return failure;
    }
    return {};
}

Result<std::optional<std::string>> SecretServiceStorage::lookup(const std::string& name) {
    Call call(*this);
    Result<SecretService*> service = open_service(call.cancellable());
    if (!service) {
        return service.error();
    }
    GHashTable* attributes = secret_attributes_build(schema(), "application", APPLICATION,
                                                     "setting", name.c_str(), nullptr);
    GError* error = nullptr;
    // A locked item is unlocked first (the keyring prompts); one still locked afterwards was
    // refused.
    GList* items = secret_service_search_sync(
        *service, schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        call.cancellable(), &error);
    g_hash_table_unref(attributes);
    g_object_unref(*service);
    if (error != nullptr) {
        OsError failure = secret_error("secret_service_search_sync", error);
        g_clear_error(&error);
        g_list_free_full(items, g_object_unref);
        return failure;
    }
    Result<std::optional<std::string>> result = item_secret(items);
    g_list_free_full(items, g_object_unref);
    return result;
}

Result<void> SecretServiceStorage::remove(const std::string& name) {
    Call call(*this);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), call.cancellable(), &error, "application", APPLICATION,
                               "setting", name.c_str(), nullptr);
    if (error != nullptr) {
        OsError failure = secret_error("secret_password_clear_sync", error);
        g_clear_error(&error);
        return failure;
    }
    return {};
}

}  // namespace dorvella::platform
