/*
 * Turns a patch identifier into drag data and back. Writing goes from mimeData() through
 * loadData() to a binary property list; reading goes from fromMimeData() through canRead() to
 * object(), which checks each layer before an item is built. Both directions use the same type
 * identifier and dictionary key, so they must change together.
 */
#include "PatchDragItem.h"

#include "TKPropertyList.h"
#include "TKValue.h"

#include <QMimeData>

namespace {

const QString kPatchIdentifierKey = QStringLiteral("patchIdentifier");

} // namespace

const QString& patchDragTypeId()
{
    static const QString identifier = QStringLiteral("tesk-composer.patch");
    return identifier;
}

QStringList PatchDragItem::writableTypeIdentifiersForItemProvider()
{
    return {patchDragTypeId()};
}

QStringList PatchDragItem::readableTypeIdentifiersForItemProvider()
{
    return {patchDragTypeId()};
}

QString PatchDragItem::mimeType(const QString& typeIdentifier)
{
    // The patch type becomes "application/x-tesk-composer.patch".
    return QStringLiteral("application/x-") + typeIdentifier;
}

std::optional<QByteArray> PatchDragItem::loadData(const QString& typeIdentifier) const
{
    if (typeIdentifier != patchDragTypeId())
        return std::nullopt;
    return TKPropertyList::writeBinary(TKValue(TKDictionary::make({{kPatchIdentifierKey, m_patchIdentifier}})));
}

PatchDragItem::ReadResult PatchDragItem::object(const QByteArray& data, const QString& typeIdentifier)
{
    if (typeIdentifier != patchDragTypeId())
        return EncodingError::invalidData;
    const std::optional<TKValue> value = TKPropertyList::read(data);
    // Each step passes null on, so unreadable data, a root that is no dictionary and a missing key
    // all end in the single check below.
    const TKDictionaryPtr dictionary = value ? value->dictionary() : nullptr;
    const TKValue* identifier = dictionary ? dictionary->find(kPatchIdentifierKey) : nullptr;
    if (!identifier || !identifier->isString())
        return EncodingError::invalidData;
    return PatchDragItem(identifier->string());
}

QMimeData* PatchDragItem::mimeData() const
{
    auto* mimeData = new QMimeData();
    // If the data cannot be made, the object is returned without the format, and canRead() then
    // answers false for it.
    if (const std::optional<QByteArray> data = loadData(patchDragTypeId()))
        mimeData->setData(mimeType(patchDragTypeId()), *data);
    return mimeData;
}

PatchDragItem::ReadResult PatchDragItem::fromMimeData(const QMimeData& mimeData)
{
    if (!canRead(mimeData))
        return EncodingError::invalidData;
    return object(mimeData.data(mimeType(patchDragTypeId())), patchDragTypeId());
}

bool PatchDragItem::canRead(const QMimeData& mimeData)
{
    return mimeData.hasFormat(mimeType(patchDragTypeId()));
}
