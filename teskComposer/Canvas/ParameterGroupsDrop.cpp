/*
 * Carries out a drop on a group's rows as one or two calls on the model. The payload is first
 * decoded to text, which resolve then looks up, as a published port in no group before as a group.
 */
#include "ParameterGroupsDrop.h"

#include "DropReorder.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

bool contains(const std::vector<QString>& ids, const QString& id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

QString same(const QString& id)
{
    return id;
}

} // namespace

std::optional<QString> ParameterGroupsDrop::decodePayload(const QByteArray& payload)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(payload);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool ParameterGroupsDrop::resolve(Model& model, const QString& text, const QString& groupID, const QString& entryID)
{
    const std::vector<QString> groups = model.groupIDs();
    if (!contains(groups, groupID))
        return false;
    if (contains(model.assignableIDs(), text)) {
        model.addToGroup(text, groupID);
        // The port is already at the group's end here, so portIDs is read after addToGroup and
        // includes it. Without a new order it stays last, and the result is still true.
        if (!entryID.isEmpty() && entryID != text) {
            if (const auto order = reorderedForDrop(model.portIDs(groupID), text, entryID, same))
                model.setPortOrder(groupID, *order);
        }
        return true;
    }
    if (contains(groups, text)) {
        const auto order = reorderedForDrop(groups, text, groupID, same);
        if (!order)
            return false;
        model.setGroupOrder(*order);
        return true;
    }
    return false;
}
