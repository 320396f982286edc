// EditorController: duplicating, copying and pasting patches.

#include "EditorController.h"

#include "Editor/Pasteboard.h"

#include "TKCompositionConstants.h"
#include "TKConnection.h"
#include "TKJSON.h"
#include "TKNativeImporter.h"
#include "TKNumberText.h"
#include "TKPatch.h"
#include "TKPatchClass.h"
#include "TKPatchManager.h"
#include "TKPort.h"
#include "TKRecordWriter.h"
#include "TKUUID.h"

#include <QHash>

#include <algorithm>
#include <optional>

namespace {

using C = TKCompositionConstants;

constexpr double kCopyOffset = 15.0;

// A new patch of the class under the id, set up from its state; none when the class makes none.
TKPatchPtr patchFromState(const TKPatchClass& patchClass, const QString& id, const TKDictionaryPtr& state)
{
    TKPatchPtr patch = patchClass.create();
    if (!patch)
        return nullptr;
    patch->setId(id);
    patch->setUp(state, TKNativeImporter::shared());
    return patch;
}

// The string under key, or none.
std::optional<QString> stringEntry(const TKDictionaryPtr& dictionary, const QString& key)
{
    const TKValue* value = dictionary ? dictionary->find(key) : nullptr;
    if (!value || !value->isString())
        return std::nullopt;
    return value->string();
}

// The dictionaries of an array that holds nothing else, or none.
std::optional<std::vector<TKDictionaryPtr>> dictionaries(const TKValue* value)
{
    const TKArrayPtr array = value ? value->array() : nullptr;
    if (!array)
        return std::nullopt;
    std::vector<TKDictionaryPtr> result;
    result.reserve(array->size());
    for (const TKValue& entry : *array) {
        TKDictionaryPtr dictionary = entry.dictionary();
        if (!dictionary)
            return std::nullopt;
        result.push_back(std::move(dictionary));
    }
    return result;
}

// A pasted patch built from its record, with the id it was copied under.
struct PastedPatch {
    TKPatchPtr patch;
    std::optional<QString> copiedId;
};

std::optional<PastedPatch> patchFromRecord(const TKDictionaryPtr& record)
{
    const TKValue* stateValue = record->find(C::TKCompositionPatchStateKey);
    const TKDictionaryPtr state = stateValue ? stateValue->dictionary() : nullptr;
    const std::optional<QString> className = stringEntry(record, C::TKCompositionPatchClassKey);
    const TKPatchClass* patchClass = className ? TKPatchManager::shared().nodeClass(*className) : nullptr;
    if (!state || !patchClass)
        return std::nullopt;
    const std::optional<QString> copiedId = stringEntry(record, C::TKCompositionPatchNodeKeyKey);
    TKPatchPtr patch = patchFromState(*patchClass, copiedId.value_or(QString()), state);
    if (!patch)
        return std::nullopt;
    const std::optional<QString> position =
        stringEntry(TKNativeImporter::shared().getUserInfoDictionary(state), QStringLiteral("position"));
    if (!position)
        return std::nullopt;
    patch->setPosition(TKPointFromString(*position) + QPointF(kCopyOffset, kCopyOffset));
    return PastedPatch{std::move(patch), copiedId};
}

} // namespace

void EditorController::overwriteSubPatchIDsForPatch(const std::shared_ptr<TKPatch>& patch)
{
    for (const TKPatchPtr& subnode : patch->subnodes()) {
        subnode->setId(TKNewUUIDString());
        if (!subnode->subnodes().empty())
            overwriteSubPatchIDsForPatch(subnode);
    }
}

void EditorController::selectExactly(const std::vector<std::shared_ptr<TKPatch>>& patches)
{
    undoable_clearSelection();
    Q_EMIT objectWillChange();
    m_selectedPatches.insert(patches.begin(), patches.end());
}

void EditorController::duplicateSelection()
{
    // The originals: selected patches of the macro being edited, with their records, read
    // under the lock; the copies are built from the records outside it.
    struct Original {
        TKPatchPtr patch;
        TKDictionaryPtr state;
        QPointF position;
    };
    std::vector<Original> originals;
    std::vector<TKPatchPtr> selection;
    {
        const auto lock = lockGraph();
        for (const TKPatchPtr& patch : selectedPatchesInMacro()) {
            const TKDictionaryPtr record = TKRecordWriter().dictionaryRepresentation(*patch);
            const TKDictionaryPtr state = record ? record->value(C::TKCompositionPatchStateKey).dictionary() : nullptr;
            selection.push_back(patch);
            if (state)
                originals.push_back({patch, state, patch->position()});
        }
    }

    // Nothing selected here changes nothing, the selection included.
    if (selection.empty())
        return;
    m_duplicatedPatchesByDuplication.clear();
    for (const Original& original : originals) {
        // Until connected, each copy carries its original's id, by which its ports are found.
        TKPatchPtr duplicate = patchFromState(original.patch->patchClass(), original.patch->id(), original.state);
        if (!duplicate)
            continue;
        duplicate->setPosition(original.position + QPointF(kCopyOffset, kCopyOffset));
        overwriteSubPatchIDsForPatch(duplicate);
        m_duplicatedPatchesByDuplication.push_back(std::move(duplicate));
    }

    const auto lock = lockGraph();
    const TKPatchPtr macro = currentPatch();
    std::vector<TKPatchPtr> added;
    for (const TKPatchPtr& duplicate : m_duplicatedPatchesByDuplication) {
        if (macro->addSubnode(duplicate))
            added.push_back(duplicate);
    }
    for (const TKPatchPtr& patch : selection) {
        for (const auto& [source, destination] : connectionPortsInSelectionForSelectedPatch(patch, added, selection)) {
            if (source && destination)
                macro->connect(source, destination);
        }
    }
    for (const TKPatchPtr& duplicate : added)
        duplicate->setId(TKNewUUIDString());
    if (!added.empty())
        noteEditWithoutUndo();
    selectExactly(added);
    m_duplicatedPatchesByDuplication.clear();
}

void EditorController::copySelection()
{
    auto patches = std::make_shared<TKArray>();
    auto connections = std::make_shared<TKArray>();
    {
        const auto lock = lockGraph();
        const TKPatchPtr macro = currentPatch();
        // Only patches of the macro being edited, as Cut deletes no other.
        std::unordered_set<const TKPatch*> copied;
        for (const TKPatchPtr& patch : selectedPatchesInMacro()) {
            if (const TKDictionaryPtr record = TKRecordWriter().dictionaryRepresentation(*patch)) {
                patches->push_back(TKValue(record));
                copied.insert(patch.get());
            }
        }
        for (const TKConnectionPtr& connection : macro->connections()) {
            const TKPortPtr& source = connection->sourcePort();
            const TKPortPtr& destination = connection->destinationPort();
            if (source && destination && copied.contains(source->owner().get()) && copied.contains(destination->owner().get()))
                connections->push_back(TKValue(TKRecordWriter::dictionaryRepresentation(*connection)));
        }
    }

    // Nothing copied leaves the user's clipboard as it was.
    if (!m_pasteboard || patches->empty())
        return;
    m_pasteboard->clearContents();
    const TKDictionaryPtr board = TKDictionary::make({{QStringLiteral("patches"), TKValue(patches)},
                                                      {QStringLiteral("connections"), TKValue(connections)}});
    if (const std::optional<QByteArray> json = TKJSONDataFromValue(TKValue(board)))
        m_pasteboard->setString(QString::fromUtf8(*json));
}

void EditorController::pasteFromCopyBoard()
{
    // The text is read and the patches are built before the graph is locked.
    const std::optional<QString> text = m_pasteboard ? m_pasteboard->string() : std::nullopt;
    if (!text)
        return;
    // Reading takes memory many times the text's size: larger text is refused before it is read.
    if (text->size() > maximumPasteLength) {
        //: Status of the composition editor when the clipboard holds more text than a paste takes.
        setStatusMessage(tr("The clipboard holds too much text to paste (%1 MB; at most %2 MB); nothing was pasted.")
                             .arg((text->size() + (1 << 20) - 1) >> 20)
                             .arg(maximumPasteLength >> 20));
        return;
    }
    setStatusMessage(QString());
    const std::optional<TKValue> parsed = TKValueFromJSONData(text->toUtf8());
    const TKDictionaryPtr board = parsed ? parsed->dictionary() : nullptr;
    if (!board)
        return;
    const std::optional<std::vector<TKDictionaryPtr>> records = dictionaries(board->find(QStringLiteral("patches")));
    if (!records)
        return;
    std::vector<PastedPatch> pasted;
    for (const TKDictionaryPtr& record : *records) {
        if (std::optional<PastedPatch> patch = patchFromRecord(record))
            pasted.push_back(std::move(*patch));
    }
    const std::vector<TKDictionaryPtr> connectionRecords =
        dictionaries(board->find(QStringLiteral("connections"))).value_or(std::vector<TKDictionaryPtr>());

    const auto lock = lockGraph();
    const TKPatchPtr macro = currentPatch();
    QHash<QString, QString> freshIds;
    std::vector<TKPatchPtr> added;
    for (const PastedPatch& entry : pasted) {
        const QString fresh = TKNewUUIDString();
        entry.patch->setId(fresh);
        overwriteSubPatchIDsForPatch(entry.patch);
        if (!macro->addSubnode(entry.patch))
            continue;
        if (entry.copiedId)
            freshIds.insert(*entry.copiedId, fresh);
        added.push_back(entry.patch);
    }
    // Only the pasted patches are found: an id the paste did not map names none of them.
    const auto pastedPatch = [&](const QString& copiedId) -> TKPatchPtr {
        const auto fresh = freshIds.constFind(copiedId);
        return fresh != freshIds.cend() ? macro->subnodeForId(*fresh) : nullptr;
    };
    for (const TKDictionaryPtr& record : connectionRecords) {
        const std::optional<QString> sourceNode = stringEntry(record, C::TKCompositionPatchConnectionSourceNodeKey);
        const std::optional<QString> sourcePort = stringEntry(record, C::TKCompositionPatchConnectionSourcePortKey);
        const std::optional<QString> destinationNode = stringEntry(record, C::TKCompositionPatchConnectionDestinationNodeKey);
        const std::optional<QString> destinationPort = stringEntry(record, C::TKCompositionPatchConnectionDestinationPortKey);
        if (!sourceNode || !sourcePort || !destinationNode || !destinationPort)
            continue;
        const TKPatchPtr source = pastedPatch(*sourceNode);
        const TKPatchPtr destination = pastedPatch(*destinationNode);
        if (!source || !destination)
            continue;
        const auto output = source->outputPortsByKey().find(*sourcePort);
        const auto input = destination->inputPortsByKey().find(*destinationPort);
        if (output == source->outputPortsByKey().end() || input == destination->inputPortsByKey().end())
            continue;
        macro->connect(output->second, input->second);
    }
    if (!added.empty())
        noteEditWithoutUndo();
    selectExactly(added);
    //: Undo name when pasting any from the paste board to the composition.
    setActionName(tr("Paste"));
}
