// Secret Service (gnome-keyring, KWallet) through libsecret.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/store/credential_store.h"

namespace quillory::credential_store {
namespace {

// DONT_MATCH_NAME makes lookups go by the attributes alone, so `scope` and `item` together
// identify a secret. Calls taking this schema must use these attribute names and types. The null
// entry ends the list, and the static storage keeps the schema valid for the whole process.
const SecretSchema* schema() {
    static const SecretSchema kSchema = {kService,
                                         SECRET_SCHEMA_DONT_MATCH_NAME,
                                         {
                                             {"scope", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                             {"item", SECRET_SCHEMA_ATTRIBUTE_STRING},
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
    return &kSchema;
}

// Owns the GError a libsecret call may allocate and frees it on every way out, a throw included.
// Use a fresh holder for each call, since GLib expects the error pointer to be null on entry.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
    // The message of a libsecret failure never carries a secret, only D-Bus reasons.
    [[noreturn]] void raise(const std::string& what) const {
        // The message is copied into the exception before unwinding destroys this holder and frees
        // the GError.
        throw std::runtime_error(what + ": " + (error ? error->message : "unknown error"));
    }
};

// Creating the default collection makes the desktop ask the user for the new keyring's password,
// which takes as long as the user does: the request runs on a thread of its own, once per process
// (a refusal is not asked again until the next start), and is given up after kPatience or at exit.
class CollectionRequest {
public:
    static constexpr std::chrono::minutes kPatience{10};

    // The static is built on the first call and destroyed at process exit, which is what runs the
    // destructor below. Stores may call this at the same time: call_once lets one of them start
    // the thread, and later calls do nothing, even with another service.
    static void ask_once(SecretService* service) {
        static CollectionRequest request;
        std::call_once(request.m_asked, [&] { request.start(service); });
    }

    // Ends a request still waiting for the user, so that exit does not hang on the prompt. The
    // flag and the wake-up release the deadline thread, the cancel makes the creation call return,
    // and only after the join is m_cancel dropped, because both threads use it.
    ~CollectionRequest() {
        if (!m_thread.joinable()) return;
        {
            // Changing the flag under the lock closes the gap between the waiter's check and its
            // sleep. Otherwise the wake-up could be lost and the join would last until kPatience
            // ran out.
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        g_cancellable_cancel(m_cancel);
        m_thread.join();
        g_object_unref(m_cancel);
    }

private:
    CollectionRequest() : m_cancel(g_cancellable_new()) {}

    void start(SecretService* service) {
        // The thread may outlive the store that asked, whose destructor drops its own reference,
        // so it holds one of its own until the creation call is over.
        g_object_ref(service);
        m_thread = std::thread([this, service] {
            // Watches the clock while the creation call blocks. wait_for returns false only if
            // m_done is still unset after kPatience, and then the cancel makes that call give up.
            std::thread deadline([this] {
                std::unique_lock lock(m_mutex);
                if (!m_wake.wait_for(lock, kPatience, [this] { return m_done; })) g_cancellable_cancel(m_cancel);
            });
            ErrorHolder err;
            // "Login" is the name the user sees; the default alias is what matters to the code,
            // since accepts_writes looks up that alias and write files items under it.
            SecretCollection* created = secret_collection_create_sync(
                service, "Login", SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_CREATE_NONE, m_cancel, &err.error);
            if (created) g_object_unref(created);
            g_object_unref(service);
            std::cerr << (created ? "[CONFIG] The Secret Service made a default keyring; secrets move there next"
                                  : "[CONFIG] The Secret Service made no default keyring; secrets stay in the "
                                    "owner-only file")
                      << std::endl;
            {
                // Releases the deadline thread as soon as the answer is known; without it the join
                // below would wait out the rest of kPatience.
                std::lock_guard lock(m_mutex);
                m_done = true;
            }
            m_wake.notify_all();
            deadline.join();
        });
    }

    std::once_flag m_asked;
    std::thread m_thread;
    GCancellable* m_cancel;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Guarded by m_mutex. True once the creation call has returned or the process is ending;
    // either way the deadline thread has nothing left to watch.
    bool m_done = false;
};

class SecretServiceStore final : public Store {
public:
    // Takes over the caller's reference to `service`, which the destructor gives back.
    SecretServiceStore(SecretService* service, std::string scope) : m_service(service), m_scope(std::move(scope)) {}
    ~SecretServiceStore() override { g_object_unref(m_service); }

    // Searching with the unlock flag opens the keyring's unlock prompt, which blocks the caller until
    // the user answers; only a read that needs the secrets themselves may do that.
    std::map<std::string, std::string> read_all() override {
        Glance found = search(SECRET_SEARCH_UNLOCK);
        // Items can still be locked after the prompt, for instance when the user dismissed it.
        // Returning the rest would make the locked ones look as if they had never been set, so one
        // unread item fails the whole read.
        if (!found.unread.empty()) throw std::runtime_error("credential store is locked");
        return found.secrets;
    }

    // With no unlock flag, locked items are still found, and search reports them by name in
    // `unread`.
    Glance glance() override { return search(SECRET_SEARCH_NONE); }

    void write(const std::string& item, const std::string& secret) override {
        ErrorHolder err;
        std::string label = std::string("Quillory: ") + item;
        // An item with the same scope and name is replaced, so writing twice leaves one item. The
        // label is only what keyring tools display; lookups use the attributes, whose list must
        // end with the null.
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                   &err.error, "scope", m_scope.c_str(), "item", item.c_str(), nullptr);
        if (err.error) err.raise("credential store write failed for item " + item);
    }

    void remove(const std::string& item) override {
        ErrorHolder err;
        // The returned flag, which says whether something was removed, is ignored: removing an
        // absent item is no error, and only a reported failure throws.
        secret_password_clear_sync(schema(), nullptr, &err.error, "scope", m_scope.c_str(), "item", item.c_str(),
                                   nullptr);
        if (err.error) err.raise("credential store removal failed for item " + item);
    }

    std::string description() const override { return "Secret Service"; }

    // Looking up the alias asks nothing of the user; a service that cannot answer the question is
    // left to answer the write itself.
    bool accepts_writes() override {
        ErrorHolder err;
        SecretCollection* collection = secret_collection_for_alias_sync(m_service, SECRET_COLLECTION_DEFAULT,
                                                                        SECRET_COLLECTION_NONE, nullptr, &err.error);
        if (collection) g_object_unref(collection);
        // A collection found gives true. Null without an error means the alias points nowhere and
        // gives false. Null with an error gives true, so the write reports the real reason.
        return collection || err.error;
    }

    void request_place_for_items() override { CollectionRequest::ask_once(m_service); }

private:
    // Finds the items of this scope for both read_all and glance, which differ only in the `extra`
    // flag. Each named item lands in `secrets` if its value could be loaded, else in `unread`.
    Glance search(SecretSearchFlags extra) {
        Glance result;
        // The table has no free functions and only borrows its strings; the literals and m_scope
        // outlive the blocking search. Leaving out `item` is what makes the search match every
        // name in the scope.
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("scope"), const_cast<char*>(m_scope.c_str()));
        ErrorHolder err;
        // Without ALL the search would stop at one match; LOAD_SECRETS fetches the values along
        // with the items, so none needs a call of its own later.
        auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS | extra);
        GList* found = secret_service_search_sync(m_service, schema(), attributes, flags, nullptr, &err.error);
        g_hash_table_unref(attributes);
        if (err.error) err.raise("credential store search failed");
        for (GList* node = found; node; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            GHashTable* item_attributes = secret_item_get_attributes(item);
            auto* name = static_cast<const char*>(g_hash_table_lookup(item_attributes, "item"));
            // Null for a locked item and also for one whose secret was not loaded, so both count
            // as unread.
            SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
            if (name && value) {
                gsize length = 0;
                const gchar* data = secret_value_get(value, &length);
                // Copies by length, and before the unref below, which may free the bytes `data`
                // points to.
                result.secrets[name] = std::string(data, length);
            } else if (name) {
                result.unread.insert(name);
            }
            if (value) secret_value_unref(value);
            g_hash_table_unref(item_attributes);
        }
        g_list_free_full(found, g_object_unref);
        return result;
    }

    SecretService* m_service;
    std::string m_scope;
};

}  // namespace

std::unique_ptr<Store> open_platform_store(const std::string& scope) {
    // Without a session bus there is nobody to ask; GLib would otherwise try to autolaunch one.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) return nullptr;
    ErrorHolder err;
    // Opening the session here brings a service that cannot set one up to light now, while the
    // caller can still fall back, instead of at the first read.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error);
    if (!service || err.error) {
        if (service) g_object_unref(service);
        return nullptr;
    }
    return std::make_unique<SecretServiceStore>(service, scope);
}

}  // namespace quillory::credential_store
