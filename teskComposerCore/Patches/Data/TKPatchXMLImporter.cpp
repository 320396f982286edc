/*
 * Holds one atomic flag that set-up restores through the setter and the state dictionary writes
 * out.
 */
#include "TKPatchXMLImporter.h"

#include "TKCompositionImporterProtocol.h"

void TKPatchXMLImporter::setSynchronousMode(bool on)
{
    // Exchange swaps and compares in one atomic step, so setting false over false notifies nobody.
    if (m_synchronousMode.exchange(on, std::memory_order_relaxed) != on)
        notifyChanged(TKPatchProperty::other);
}

void TKPatchXMLImporter::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const QString key = importer.translateIvarKey(SynchronousModeSettingsKey, this);
    // Null attributes or a missing key leave the flag unchanged.
    if (const TKValue* stored = attributes ? attributes->find(key) : nullptr; stored && stored->isBoolean())
        setSynchronousMode(stored->toBool());
    TKPatchImporter::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchXMLImporter::stateDictionary() const
{
    return TKDictionary::make({{SynchronousModeSettingsKey, synchronousMode()}});
}
