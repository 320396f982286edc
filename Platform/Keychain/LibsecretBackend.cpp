#include "Keychain/SecretBackend.h"

#include <libsecret/secret.h>

namespace keychain {
namespace {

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

SecretStatus statusOf(GError* error)
{
    if (!error)
        return SecretStatus::failure;
    SecretStatus status = SecretStatus::failure;
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED)
            status = SecretStatus::locked;
        else if (error->code == SECRET_ERROR_NO_SUCH_OBJECT)
            status = SecretStatus::itemNotFound;
        else if (error->code == SECRET_ERROR_PROTOCOL)
            status = SecretStatus::damagedData;
    } else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
        status = SecretStatus::dismissed;
    } else if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR) {
        status = SecretStatus::noService;
    }
    g_error_free(error);
    return status;
}

class LibsecretBackend final : public SecretBackend {
public:
    SecretReadResult read(const SecretItemKey& key) override
    {
        const Attributes attributes(key);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookupv_binary_sync(itemSchema(), attributes.table, nullptr, &error);
        if (error)
            return {statusOf(error), {}};
        if (!value)
            return {unreachableOrMissing(attributes), {}};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        SecretReadResult result{SecretStatus::success, QByteArray(bytes, qsizetype(length))};
        secret_value_unref(value);
        return result;
    }

    SecretStatus store(const SecretItemKey& key, const QByteArray& data) override
    {
        const Attributes attributes(key);
        SecretValue* value = secret_value_new(data.constData(), data.size(), "application/cbor");
        const QByteArray label = "teskComposer " + attributes.identifier;
        GError* error = nullptr;
        // Stored into the default collection; an item with the same attributes is replaced.
        const gboolean stored = secret_password_storev_binary_sync(itemSchema(), attributes.table, SECRET_COLLECTION_DEFAULT,
            label.constData(), value, nullptr, &error);
        secret_value_unref(value);
        if (error)
            return statusOf(error);
        return stored ? SecretStatus::success : SecretStatus::dismissed;
    }

    SecretStatus remove(const SecretItemKey& key) override
    {
        const Attributes attributes(key);
        GError* error = nullptr;
        const gboolean removed = secret_password_clearv_sync(itemSchema(), attributes.table, nullptr, &error);
        if (error)
            return statusOf(error);
        return removed ? SecretStatus::success : unreachableOrMissing(attributes);
    }

private:
    // libsecret answers "nothing" both for no item and for an item it could not unlock (a locked
    // collection whose prompt was dismissed or could not show): a search that does not unlock
    // tells them apart.
    static SecretStatus unreachableOrMissing(const Attributes& attributes)
    {
        GError* error = nullptr;
        GList* items = secret_password_searchv_sync(itemSchema(), attributes.table, SECRET_SEARCH_ALL, nullptr, &error);
        if (error)
            return statusOf(error);
        const SecretStatus status = items ? SecretStatus::locked : SecretStatus::itemNotFound;
        g_list_free_full(items, g_object_unref);
        return status;
    }
};

} // namespace

std::shared_ptr<SecretBackend> makeLibsecretBackend()
{
    return std::make_shared<LibsecretBackend>();
}

QString describe(SecretStatus status)
{
    const char* name = "failure";
    switch (status) {
    case SecretStatus::success: name = "success"; break;
    case SecretStatus::itemNotFound: name = "item not found"; break;
    case SecretStatus::noService: name = "no secret service"; break;
    case SecretStatus::locked: name = "keyring locked"; break;
    case SecretStatus::dismissed: name = "unlock dismissed"; break;
    case SecretStatus::damagedData: name = "damaged answer"; break;
    case SecretStatus::failure: break;
    }
    return QStringLiteral("%1 (%2)").arg(QLatin1String(name)).arg(qint32(status));
}

} // namespace keychain
