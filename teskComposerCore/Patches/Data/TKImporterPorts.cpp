/*
 * Describes the ports the importers share and binds the real ones to typed members. Two static
 * tables supply keys and attributes, while the result port, which differs by importer, is passed
 * in by key and type and merged into the output answers. Binding goes by key first, then by the
 * port's class.
 */
#include "TKImporterPorts.h"

#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortNumber.h"
#include "TKPortString.h"
#include "TKPortStructure.h"

namespace {

const TKPortAttributeTables& importerInputTables()
{
    using C = TKCompositionConstants;
    // Built on the first call and kept, so later lookups of keys and attributes read the same
    // table.
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKImporterPorts::LocationKey, C::TKPortTypeString),
        TKPortAttributes(TKImporterPorts::HTTPHeadersKey, C::TKPortTypeStructure),
        TKPortAttributes(TKImporterPorts::UpdateSignalKey, C::TKPortTypeBoolean).defaultValue(false),
    };
    return tables;
}

const TKPortAttributeTables& importerSharedOutputTables()
{
    using C = TKCompositionConstants;
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKImporterPorts::StatusCodeKey, C::TKPortTypeNumber),
        TKPortAttributes(TKImporterPorts::DownloadProgressKey, C::TKPortTypeNumber),
        TKPortAttributes(TKImporterPorts::DoneSignalKey, C::TKPortTypeBoolean),
        TKPortAttributes(TKImporterPorts::ErrorKey, C::TKPortTypeString),
    };
    return tables;
}

} // namespace

void TKImporterPorts::bindInput(const std::shared_ptr<TKPort>& port)
{
    if (!port)
        return;
    // The key picks the member and the cast checks the class: a port with this key but another
    // class leaves the member null, and a port with an unlisted key changes nothing.
    if (port->key() == LocationKey)
        location = std::dynamic_pointer_cast<TKPortString>(port);
    else if (port->key() == HTTPHeadersKey)
        httpHeaders = std::dynamic_pointer_cast<TKPortStructure>(port);
    else if (port->key() == UpdateSignalKey)
        updateSignal = std::dynamic_pointer_cast<TKPortBoolean>(port);
}

void TKImporterPorts::bindOutput(const std::shared_ptr<TKPort>& port)
{
    if (!port)
        return;
    if (port->key() == StatusCodeKey)
        statusCode = std::dynamic_pointer_cast<TKPortNumber>(port);
    else if (port->key() == DownloadProgressKey)
        downloadProgress = std::dynamic_pointer_cast<TKPortNumber>(port);
    else if (port->key() == DoneSignalKey)
        doneSignal = std::dynamic_pointer_cast<TKPortBoolean>(port);
    else if (port->key() == ErrorKey)
        error = std::dynamic_pointer_cast<TKPortString>(port);
}

QStringList TKImporterPorts::inputKeys()
{
    return importerInputTables().keys();
}

TKDictionaryPtr TKImporterPorts::inputAttributes(const QString& key)
{
    return importerInputTables().find(key);
}

QStringList TKImporterPorts::outputKeys(const QString& resultKey)
{
    // The result key comes first: for a key "X" the list is "X" followed by the shared output
    // keys.
    return QStringList{resultKey} + importerSharedOutputTables().keys();
}

TKDictionaryPtr TKImporterPorts::outputAttributes(const QString& key, const QString& resultKey, const QString& resultType)
{
    // Tested before the shared table, so a result key equal to a shared one would get the result's
    // type.
    if (key == resultKey)
        return TKPortAttributes(resultKey, resultType).table();
    return importerSharedOutputTables().find(key);
}
