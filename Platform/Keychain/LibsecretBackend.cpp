/*
 * Reads, stores and removes secrets through libsecret's blocking calls and turns their failures
 * into SecretStatus values. Each operation builds an Attributes table from the key and a Deadline,
 * whose own thread cancels the call once the bound has passed. Errors go to statusOf, which frees
 * them and asks the Deadline whether a cancellation was its doing. When read or remove finds
 * nothing without an error, unreachableOrMissing searches again under the same Deadline. A status
 * and its detail become one line of text in describe.
 */
#include "Keychain/SecretBackend.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace keychain {
namespace {

// The bound of one operation: its calls share one cancellable, which a thread of its own cancels
// once the bound has passed. (D-Bus's own timeout is per call, 25 s each, and a call of libsecret
// may make several.)
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds bound)
        : m_cancellable(g_cancellable_new())
        , m_bound(bound)
        , m_watch([this] {
            std::unique_lock lock(m_mutex);
            // wait_for returns the predicate's value, so a spurious wakeup goes back to waiting
            // and the body runs only when the bound has passed with m_finished still unset.
            if (!m_ended.wait_for(lock, m_bound, [this] { return m_finished; })) {
                // Set before the cancel and under the same mutex, so a call that returns because
                // of it finds expired() true.
                m_expired = true;
                g_cancellable_cancel(m_cancellable);
            }
        })
    {
    }
    ~Deadline()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        // Wakes the watcher at once: with a bound of 5000 ms and a call done after 200 ms, the
        // join does not sit out the other 4800.
        m_ended.notify_all();
        // The thread must have ended before the unref, since it may still be cancelling
        // m_cancellable.
        m_watch.join();
        g_object_unref(m_cancellable);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }
    bool expired()
    {
        const std::lock_guard lock(m_mutex);
        return m_expired;
    }
    std::chrono::milliseconds bound() const { return m_bound; }

private:
    GCancellable* m_cancellable;
    std::chrono::milliseconds m_bound;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_finished = false;
    bool m_expired = false;
    // Declared last so that the mutex, the condition variable and both flags exist before the
    // thread starts using them.
    std::thread m_watch;
};

// The names declared here have to match the keys that Attributes inserts, because libsecret checks
// a table against its schema; the null name ends the list.
const SecretSchema* itemSchema()
{
    static const SecretSchema schema = {
        "com.zarel.zrkeychainstore",
        SECRET_SCHEMA_NONE,
        {
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"generic", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"accessGroup", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// The lookup table of one key. It has no destroy functions and holds bare pointers into the byte
// arrays below, so those must stay unchanged while it is in use. Copying is ruled out because a
// copied table pointer would refer to the original's arrays and be released twice.
struct Attributes {
    explicit Attributes(const SecretItemKey& key)
        : identifier(key.identifier.toUtf8())
        , accessGroup(key.accessGroup.toUtf8())
        , application(key.application.toUtf8())
    {
        table = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(table, gpointer("account"), identifier.data());
        g_hash_table_insert(table, gpointer("generic"), identifier.data());
        g_hash_table_insert(table, gpointer("accessGroup"), accessGroup.data());
        g_hash_table_insert(table, gpointer("application"), application.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    QByteArray identifier;
    QByteArray accessGroup;
    QByteArray application;
    GHashTable* table;
};

// Whether the bus could not reach a service at all (none registered, none to start, no bus).
bool busCannotReachService(const GError* error)
{
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_ADDRESS_IN_USE:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_AUTH_FAILED:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
        return true;
    default:
        return error->code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED && error->code <= G_DBUS_ERROR_SPAWN_FAILED;
    }
}

// The status of a failure, with what the service or the bus said. A service that answers with
// an error of its own (its keyring file could not be written) is no missing service.
SecretResult statusOf(GError* error, Deadline& deadline)
{
    if (!error)
        return {SecretStatus::failure, {}};
    // Tested first because a cancellation by the deadline and one from elsewhere carry the same
    // error code. With a bound of 2500 ms the detail reads "no answer within 2.5 s".
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && deadline.expired()) {
        g_error_free(error);
        return {SecretStatus::noAnswer, QStringLiteral("no answer within %1 s").arg(double(deadline.bound().count()) / 1000.0)};
    }
    SecretStatus status = SecretStatus::failure;
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED)
            status = SecretStatus::locked;
        else if (error->code == SECRET_ERROR_NO_SUCH_OBJECT)
            status = SecretStatus::itemNotFound;
        else if (error->code == SECRET_ERROR_PROTOCOL)
            status = SecretStatus::damagedData;
    } else if (error->domain == G_IO_ERROR) {
        // The deadline had not expired when it was asked above, so this cancellation is put down
        // to a dismissed prompt.
        if (error->code == G_IO_ERROR_CANCELLED)
            status = SecretStatus::dismissed;
        else if (error->code == G_IO_ERROR_TIMED_OUT)
            status = SecretStatus::noAnswer;
        else
            status = SecretStatus::noService; // the connection to the bus itself
    } else if (error->domain == G_DBUS_ERROR) {
        // Takes the "GDBus.Error:" prefix and the remote error's name off the message, so that the
        // detail holds only the text that came with it; the code tested below does not change.
        g_dbus_error_strip_remote_error(error);
        if (busCannotReachService(error))
            status = SecretStatus::noService;
        else if (error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_TIMEOUT || error->code == G_DBUS_ERROR_TIMED_OUT)
            status = SecretStatus::noAnswer;
        else
            status = SecretStatus::serviceFailed;
    } else if (error->domain == G_SPAWN_ERROR) {
        status = SecretStatus::noService;
    }
    SecretResult result{status, QString::fromUtf8(error->message)};
    g_error_free(error);
    return result;
}

// Holds nothing but the bound between operations: each one makes its own table, cancellable and
// watching thread, and blocks its caller until libsecret returns. Results carry copies, so no
// libsecret object outlives the operation that got it.
class LibsecretBackend final : public SecretBackend {
public:
    explicit LibsecretBackend(std::chrono::milliseconds operationBound)
        : m_bound(operationBound)
    {
    }

    SecretReadResult read(const SecretItemKey& key) override
    {
        const Attributes attributes(key);
        Deadline deadline(m_bound);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookupv_binary_sync(itemSchema(), attributes.table, deadline.cancellable(), &error);
        if (error) {
            const SecretResult failed = statusOf(error, deadline);
            return {failed.status, {}, failed.detail};
        }
        if (!value) {
            // The search runs on what is left of the same bound: if the lookup took 3 s of 5, it
            // has 2 s.
            const SecretResult missing = unreachableOrMissing(attributes, deadline);
            return {missing.status, {}, missing.detail};
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // The length is passed because the secret is binary and may hold zero bytes; QByteArray
        // copies them, so the value can be released right after.
        SecretReadResult result{SecretStatus::success, QByteArray(bytes, qsizetype(length)), {}};
        secret_value_unref(value);
        return result;
    }

    SecretResult store(const SecretItemKey& key, const QByteArray& data) override
    {
        const Attributes attributes(key);
        SecretValue* value = secret_value_new(data.constData(), data.size(), "application/cbor");
        const QByteArray label = "teskComposer " + attributes.identifier;
        Deadline deadline(m_bound);
        GError* error = nullptr;
        // Stored into the default collection; an item with the same attributes is replaced.
        const gboolean stored = secret_password_storev_binary_sync(itemSchema(), attributes.table, SECRET_COLLECTION_DEFAULT,
            label.constData(), value, deadline.cancellable(), &error);
        secret_value_unref(value);
        if (error)
            return statusOf(error, deadline);
        if (!stored)
            return {SecretStatus::dismissed, {}};
        return {};
    }

    SecretResult remove(const SecretItemKey& key) override
    {
        const Attributes attributes(key);
        Deadline deadline(m_bound);
        GError* error = nullptr;
        const gboolean removed = secret_password_clearv_sync(itemSchema(), attributes.table, deadline.cancellable(), &error);
        if (error)
            return statusOf(error, deadline);
        if (removed)
            return {};
        // An absent item gives itemNotFound rather than success, so removing the same key twice
        // reports it the second time.
        return unreachableOrMissing(attributes, deadline);
    }

private:
    // libsecret answers "nothing" both for no item and for an item it could not unlock (a locked
    // collection whose prompt was dismissed or could not show): a search that does not unlock
    // tells them apart.
    static SecretResult unreachableOrMissing(const Attributes& attributes, Deadline& deadline)
    {
        GError* error = nullptr;
        GList* items = secret_password_searchv_sync(itemSchema(), attributes.table, SECRET_SEARCH_ALL, deadline.cancellable(), &error);
        if (error)
            return statusOf(error, deadline);
        const SecretStatus status = items ? SecretStatus::locked : SecretStatus::itemNotFound;
        g_list_free_full(items, g_object_unref);
        return {status, {}};
    }

    const std::chrono::milliseconds m_bound;
};

} // namespace

std::shared_ptr<SecretBackend> makeLibsecretBackend(std::chrono::milliseconds operationBound)
{
    return std::make_shared<LibsecretBackend>(operationBound);
}

QString describe(SecretStatus status, const QString& detail)
{
    // Stays in use for failure itself and for a status that no case names; the number in brackets
    // still tells these apart.
    const char* name = "failure";
    switch (status) {
    case SecretStatus::success: name = "success"; break;
    case SecretStatus::itemNotFound: name = "item not found"; break;
    case SecretStatus::noService: name = "no secret service"; break;
    case SecretStatus::noAnswer: name = "no answer from the secret service"; break;
    case SecretStatus::serviceFailed: name = "secret service error"; break;
    case SecretStatus::locked: name = "keyring locked"; break;
    case SecretStatus::dismissed: name = "unlock dismissed"; break;
    case SecretStatus::damagedData: name = "damaged answer"; break;
    case SecretStatus::failure: break;
    }
    const QString text = QStringLiteral("%1 (%2)").arg(QLatin1String(name)).arg(qint32(status));
    // The detail is appended after the arg calls, so a "%1" inside a service's message is left as
    // it is.
    return detail.isEmpty() ? text : text + QStringLiteral(": ") + detail;
}

} // namespace keychain
