/*
 * Ties an importer's ports to its loader: keys and attributes come from TKImporterPorts with the
 * class's result key and type filled in, ports are bound as they are added, and each execution
 * hands them to the loader with a callback that stores the result.
 */
#include "TKImporterPatch.h"

#include "TKPort.h"

TKImporterPatch::TKImporterPatch(QString resultKey, QString resultType, std::shared_ptr<TKDataLoader> loader)
    : m_resultKey(std::move(resultKey)), m_resultType(std::move(resultType)), m_loader(std::move(loader))
{
}

TKImporterPatch::~TKImporterPatch()
{
    // The loader is shared and can outlive the patch, so it is cancelled here; it must not be
    // null.
    m_loader->cancel();
}

std::optional<QStringList> TKImporterPatch::sortedPropertyInputPortKeys() const
{
    return TKImporterPorts::inputKeys();
}

std::optional<QStringList> TKImporterPatch::sortedPropertyOutputPortKeys() const
{
    return TKImporterPorts::outputKeys(m_resultKey);
}

TKDictionaryPtr TKImporterPatch::inputPortAttributes(const QString& key) const
{
    return TKImporterPorts::inputAttributes(key);
}

TKDictionaryPtr TKImporterPatch::outputPortAttributes(const QString& key) const
{
    return TKImporterPorts::outputAttributes(key, m_resultKey, m_resultType);
}

void TKImporterPatch::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    m_ports.bindInput(port);
}

void TKImporterPatch::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    m_ports.bindOutput(port);
    if (port && port->key() == m_resultKey && port->portType() == m_resultType)
        m_resultPort = port;
}

bool TKImporterPatch::execute(double, int64_t, const TKFrameArguments&)
{
    return m_loader->execute(*this, m_ports, [this](const TKValue& result) {
        TKPort* port = m_resultPort.get();
        if (!port)
            return TKValue();
        // Read before the write: the callback returns the value it displaced, or an empty TKValue
        // without a result port.
        TKValue replaced = port->getValue();
        port->setValue(result);
        return replaced;
    });
}
