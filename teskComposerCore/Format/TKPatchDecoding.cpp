// Decoding of patch records: a patch's state dictionary, its sub-patch records, stored port
// states, connection records and published ports.

#include "TKPatch.h"

#include "TKCompositionImporterProtocol.h"
#include "TKConnection.h"
#include "TKNativeImporter.h"
#include "TKNumberText.h"
#include "TKPatchGeneric.h"
#include "TKPatchIds.h"
#include "TKPatchManager.h"
#include "TKPatchRecordKeys.h"
#include "TKPortProxy.h"
#include "TKPortUnknown.h"
#include "TKUUID.h"

#include <QHash>
#include <QSet>

#include <algorithm>

using C = TKCompositionConstants;

namespace {

// These keys name entries that setUp() and createSubnode() look up here. The three input groups
// are applied in a fixed order, inputPortStates first, then the custom and the system group, so a
// port stored in more than one of them is set up last from the latest group.
const QString kNoteListKey = QStringLiteral("noteList");
const QString kCustomInputPortStatesKey = QStringLiteral("customInputPortStates");
const QString kSystemInputPortStatesKey = QStringLiteral("systemInputPortStates");
const QString kCustomOutputPortStatesKey = QStringLiteral("customOutputPortStates");
// Read from the sub-patch's state by the containing patch in createSubnode(), once the sub-patch's
// own setUp() has returned.
const QString kIvarInputPortStatesKey = QStringLiteral("ivarInputPortStates");
// A record of this class names its real class under the class identifier key, so createSubnode()
// substitutes that identifier before translating. Without one, kUnknownPlugInClass takes its
// place.
const QString kPlugInPatchClass = QStringLiteral("QCPlugInPatch");
const QString kUnknownPlugInClass = QStringLiteral("unknownQCClass");
const QString kNotePatchType = QStringLiteral("teskComposer.patch.note");

// Sub-patch records nest at most this deep below the record being decoded; deeper ones are
// reported and skipped, so that no file can exhaust the stack.
constexpr int kMaxSubpatchNesting = 256;
// Counts the createSubnode() calls now active on this thread. Being thread-local, decoding on one
// thread does not use up the nesting allowance of another.
thread_local int t_subpatchNesting = 0;

// Raises the nesting count for the lifetime of a scope, so that each way out of createSubnode()
// after the depth check lowers it again, an exception included.
class NestingLevel {
public:
    NestingLevel() { ++t_subpatchNesting; }
    ~NestingLevel() { --t_subpatchNesting; }
    // A copy would lower the count a second time for a single raise.
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
};

// The sub-patches of the container whose connections and published ports are being decoded, by
// the key their records gave them (the last of equal keys wins, as with subnodeForId()), so that
// resolving a record costs a hash lookup instead of a scan of the sub-patches. A sub-patch whose
// key was taken and that got a fresh id is found under the key of its record only: records name
// the keys of the file.
using RecordKeys = QHash<const TKPatch*, QString>;

// A snapshot of one container's sub-patches: patches that join after it was built are not in it.
// The link to the previous index lets scopes nest, provided that they end in the reverse order of
// their start.
struct SubnodeIndex {
    const TKPatch* container = nullptr;
    QHash<QString, TKPatchPtr> byId;
    SubnodeIndex* previous = nullptr;
};
// Null while no scope is active; findSubnode() then asks the container itself.
thread_local SubnodeIndex* t_subnodeIndex = nullptr;

class SubnodeIndexScope {
public:
    // Must run after the decoded sub-patches have joined the container, because it reads the
    // container's list and not the records.
    SubnodeIndexScope(const TKPatch& container, const RecordKeys& recordKeys)
    {
        m_index.container = &container;
        m_index.byId.reserve(static_cast<qsizetype>(container.subnodes().size()));
        // A patch without an entry in recordKeys is filed under its own id. With two records of
        // key K, the first patch is inserted under K, then the renamed second one replaces it
        // there, and its fresh id gets no entry at all.
        for (const TKPatchPtr& subnode : container.subnodes())
            m_index.byId.insert(recordKeys.value(subnode.get(), subnode->id()), subnode);
        m_index.previous = t_subnodeIndex;
        // The global points into this object, so the scope must stay at one address while it is
        // active. The deleted copy operations also rule out moving it, and setUp() constructs it
        // in place inside an optional.
        t_subnodeIndex = &m_index;
    }
    ~SubnodeIndexScope() { t_subnodeIndex = m_index.previous; }
    SubnodeIndexScope(const SubnodeIndexScope&) = delete;
    SubnodeIndexScope& operator=(const SubnodeIndexScope&) = delete;

private:
    SubnodeIndex m_index;
};

// Gives a null pointer when the active index has no such key, so callers have to test the result.
TKPatchPtr findSubnode(const TKPatch& container, const QString& id)
{
    // The index is used for its own container only. Keys are unique just within one container, so
    // an index of another patch could resolve the same key to an unrelated sub-patch.
    if (t_subnodeIndex && t_subnodeIndex->container == &container)
        return t_subnodeIndex->byId.value(id);
    return container.subnodeForId(id);
}

// At most this many fresh ids are named in the message about one key.
constexpr qsizetype kNamedFreshIds = 5;

QString quoted(const QString& text)
{
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Ids unique among the container's sub-patches: of the new sub-patches that share a key with a
// sub-patch before them, each after the first gets a fresh id that neither the container nor any
// record of the list holds. Each key used more than once is reported once; the record keys of
// the renamed patches are returned.
RecordKeys makeSubnodeIdsUnique(const TKPatch& container, const std::vector<TKPatchPtr>& created,
                                TKCompositionImporterProtocol& importer)
{
    // Two sets with different jobs: taken holds the ids that a fresh id must avoid, seen holds the
    // keys already used by a patch earlier in the order. Only seen decides whether a patch is
    // renamed.
    RecordKeys recordKeys;
    QSet<QString> taken;
    taken.reserve(static_cast<qsizetype>(container.subnodes().size() + created.size()));
    for (const TKPatchPtr& subnode : container.subnodes())
        taken.insert(subnode->id());
    // The keys of the whole list go in before any renaming. With records P, P, X, the fresh id for
    // the second P therefore cannot be X, although X comes later in the list.
    for (const TKPatchPtr& subnode : created)
        taken.insert(subnode->id());

    QSet<QString> seen;
    seen.reserve(taken.size());
    // Sub-patches already in the container, such as imported notes, count as earlier uses. A
    // record that clashes with one of them is renamed even when it is the first of its key in the
    // list.
    for (const TKPatchPtr& subnode : container.subnodes())
        seen.insert(subnode->id());
    QStringList duplicatedKeys;
    QHash<QString, QStringList> freshIdsByKey;
    QHash<QString, qint64> lastNumbers;
    for (const TKPatchPtr& subnode : created) {
        const QString key = subnode->id();
        if (!seen.contains(key)) {
            seen.insert(key);
            continue;
        }
        const QString fresh = TKFreshPatchId(key, [&taken](const QString& candidate) { return taken.contains(candidate); },
                                               &lastNumbers);
        // Later fresh ids must avoid this one as well. It need not go into seen, because no record
        // of the list carries it as its key.
        taken.insert(fresh);
        subnode->setId(fresh);
        // The raw pointer serves as the hash key, so the entry has meaning only while the patch is
        // alive; the caller's list and later the container keep it so.
        recordKeys.insert(subnode.get(), key);
        QStringList& freshIds = freshIdsByKey[key];
        // The first fresh id of a key also files the key for reporting. The separate list keeps
        // the messages in the order in which the duplicates turned up, which a QHash would not.
        if (freshIds.isEmpty())
            duplicatedKeys << key;
        freshIds << fresh;
    }

    for (const QString& key : duplicatedKeys) {
        const QStringList& freshIds = freshIdsByKey[key];
        // The added one is the patch that kept the key. Three patches with the same key give two
        // fresh ids and thus three uses.
        const qsizetype uses = freshIds.size() + 1;
        QString message = QStringLiteral("Patch key ") + quoted(key);
        if (uses == 2) {
            message += QStringLiteral(" is used twice; the second patch is now ") + quoted(freshIds.front()) + QLatin1Char('.');
        } else {
            QStringList named;
            // Eight uses of a key give seven fresh ids: five are named here and the text then ends
            // in "and 2 more".
            for (qsizetype i = 0; i < std::min(freshIds.size(), kNamedFreshIds); ++i)
                named << quoted(freshIds[i]);
            message += QStringLiteral(" is used ") + QString::number(uses) +
                       QStringLiteral(" times; the patches after the first are now ") + named.join(QStringLiteral(", "));
            if (freshIds.size() > kNamedFreshIds)
                message += QStringLiteral(" and ") + QString::number(freshIds.size() - kNamedFreshIds) + QStringLiteral(" more");
            message += QLatin1Char('.');
        }
        // This promise depends on SubnodeIndexScope letting the last patch of a key win. If that
        // rule changes, the message has to change with it.
        message += QStringLiteral(" Connections and published ports that name ") + quoted(key) + QStringLiteral(" reach ") +
                   quoted(freshIds.back()) + QStringLiteral(", the last patch of that key.");
        importer.reportError(TKImportErrorType::otherError, message);
    }
    return recordKeys;
}

// A null dictionary reads like one without the key, so optional parts of a record can be looked up
// without a test first. The pointer refers to the dictionary's own value and must not be used
// after the dictionary has gone.
const TKValue* entry(const TKDictionaryPtr& dictionary, const QString& key)
{
    return dictionary ? dictionary->find(key) : nullptr;
}

TKDictionaryPtr dictionaryEntry(const TKDictionaryPtr& dictionary, const QString& key)
{
    const TKValue* value = entry(dictionary, key);
    return value ? value->dictionary() : nullptr;
}

// Accepts strings only and converts nothing. A stored empty string is a present value and differs
// from none.
std::optional<QString> stringEntry(const TKDictionaryPtr& dictionary, const QString& key)
{
    const TKValue* value = entry(dictionary, key);
    if (value && value->isString())
        return value->string();
    return std::nullopt;
}

// The list when every element is a dictionary, else none.
TKArrayPtr listOfDictionaries(const TKDictionaryPtr& dictionary, const QString& key)
{
    const TKValue* value = entry(dictionary, key);
    TKArrayPtr list = value ? value->array() : nullptr;
    if (!list)
        return nullptr;
    // One element of another kind discards the whole list, so a single bad entry among the nodes
    // leaves out all sub-patches of the record. Connection lists are not read through here and
    // drop only the bad element.
    for (const TKValue& element : *list) {
        if (!element.isDictionary())
            return nullptr;
    }
    return list;
}

// A map from string to (map from string to string), else none.
std::optional<PortLocalization::Directory> localizationDirectory(const TKValue* value)
{
    // All or nothing: a table such as {"speed": {"en": "Speed"}} becomes one port with one
    // language, but a number in place of "Speed" voids the entire table. An empty table is valid
    // and gives an empty directory.
    const TKDictionaryPtr table = value ? value->dictionary() : nullptr;
    if (!table)
        return std::nullopt;
    PortLocalization::Directory directory;
    for (const auto& [portId, namesValue] : table->entries()) {
        const TKDictionaryPtr names = namesValue.dictionary();
        if (!names)
            return std::nullopt;
        QMap<QString, QString> byLanguage;
        for (const auto& [language, name] : names->entries()) {
            if (!name.isString())
                return std::nullopt;
            byLanguage.insert(language, name.string());
        }
        directory.insert(portId, byLanguage);
    }
    return directory;
}

} // namespace

// Applies a state dictionary in steps that build on each other: user info, time base, generated
// ports, port states, sub-patches, held-back port states, connections, published ports.
// Sub-patches go through createSubnode(), which calls this method on each of them, so a whole tree
// is decoded depth first and every child is complete before its container connects or publishes
// its ports.
void TKPatch::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const TKDictionaryPtr state = attributes ? attributes : TKDictionary::make();

    // Editor state from the user info.
    const TKDictionaryPtr userInfo = importer.getUserInfoDictionary(state);
    // Notes become sub-patches right here, before the node records are read. Their ids are
    // therefore already in use when makeSubnodeIdsUnique() runs, and a clash renames the record's
    // patch and not the note.
    if (const TKValue* notes = entry(userInfo, kNoteListKey); notes && notes->isArray())
        importNotes(notes->array());
    // The position comes in two forms. A string is taken as it is, while a point is scaled, so
    // (100, 50) becomes (120, 70).
    if (const TKValue* position = entry(userInfo, TKPatchRecordKeys::position)) {
        if (position->isString())
            setPosition(TKPointFromString(position->string()));
        else if (position->isPoint())
            setPosition(QPointF(position->point().x() * 1.2, position->point().y() * 1.4));
    }
    if (const TKValue* expanded = entry(userInfo, TKPatchRecordKeys::isExpanded); expanded && expanded->isBoolean())
        setExpanded(expanded->toBool());
    if (const std::optional<QString> name = stringEntry(userInfo, TKPatchRecordKeys::name))
        setDisplayName(*name);
    if (const auto directory = localizationDirectory(entry(userInfo, C::TKCompositionPatchPortLocalizationsKey)))
        setPortNameLocalizer(std::make_shared<PortLocalization>(*directory));

    // The time base, before the ports: an external one adds the "Time" input.
    if (const std::optional<QString> timebase = stringEntry(state, C::TKCompositionPatchTimebaseKey)) {
        // An unknown time base text leaves the patch's current mode as it is, without a report.
        if (const std::optional<TKPlugInTimebaseMode> mode = TKTimebaseModeFromString(*timebase))
            setTimebaseMode(*mode);
    }

    // Port states are applied only to ports that exist; decodePortStates() creates none. The ports
    // must therefore be generated before any of the groups is decoded.
    generatePorts();

    // A container gets its "Enable" input only when a consumer joins it, after the port states
    // are read: the stored state of that input is held back until the sub-patches have joined.
    TKDictionaryPtr portStates = state;
    // Pairs of a group key and a dictionary with a single entry, kept in reading order. Each can
    // later be passed to decodeInputPorts() as if it were a small state of its own.
    std::vector<std::pair<QString, TKDictionaryPtr>> heldBack;
    if (canHaveSubpatches() && !inputPortsByKey().count(EnableInputPortKey)) {
        for (const QString& groupKey : {TKPatchRecordKeys::inputPortStates, kCustomInputPortStatesKey, kSystemInputPortStatesKey}) {
            const TKDictionaryPtr group = dictionaryEntry(state, groupKey);
            if (!group)
                continue;
            TKDictionaryPtr remaining;
            for (const auto& [key, value] : group->entries()) {
                // The comparison uses the translated key, since the file may name the input
                // differently from this program. A key without a translation compares unequal and
                // stays in its group.
                if (importer.translateInputPortKey(key, this) != EnableInputPortKey)
                    continue;
                heldBack.emplace_back(groupKey, TKDictionary::make({{key, value}}));
                // The group is copied at the first match only. The loop walks the original, so
                // removing entries from the copy does not disturb it, and the caller's dictionary
                // stays unchanged.
                if (!remaining)
                    remaining = group->copy();
                remaining->remove(key);
            }
            if (remaining) {
                // The pointers are equal until the first group changes, so the state is copied
                // once at most. With inputs Enable and Speed stored, portStates keeps Speed alone
                // and heldBack receives Enable.
                if (portStates == state)
                    portStates = state->copy();
                portStates->insert(groupKey, TKValue(remaining));
            }
        }
    }

    decodeInputPorts(portStates, TKPatchRecordKeys::inputPortStates, importer);
    decodeInputPorts(portStates, kCustomInputPortStatesKey, importer);
    decodeInputPorts(portStates, kSystemInputPortStatesKey, importer);
    decodeOutputPorts(portStates, TKPatchRecordKeys::outputPortStates, importer);
    decodeOutputPorts(portStates, kCustomOutputPortStatesKey, importer);

    // Sub-patches, each completely set up before it joins this patch, with ids unique here.
    RecordKeys recordKeys;
    if (const TKArrayPtr nodes = listOfDictionaries(state, C::TKCompositionPatchNodesKey)) {
        std::vector<TKPatchPtr> created;
        created.reserve(nodes->size());
        for (size_t i = 0; i < nodes->size(); ++i) {
            // A null result was already reported by createSubnode(); the remaining records are
            // still decoded.
            if (const TKPatchPtr subnode = createSubnode((*nodes)[i].dictionary(), importer))
                created.push_back(subnode);
        }
        // Has to come before the patches join. Afterwards their own ids would be among the
        // container's, and every new patch would look like a duplicate of itself.
        recordKeys = makeSubnodeIdsUnique(*this, created, importer);
        addDecodedSubnodes(created);
    }
    // If no sub-patch brought the "Enable" input into being, the port is still absent here and the
    // state goes the usual way of a missing port: reported if the importer reports those,
    // otherwise dropped.
    for (const auto& [groupKey, group] : heldBack)
        decodeInputPorts(TKDictionary::make({{groupKey, TKValue(group)}}), groupKey, importer);

    const TKValue* connections = entry(state, C::TKCompositionPatchConnectionsKey);
    const TKArrayPtr publishedInputs = listOfDictionaries(state, C::TKCompositionPatchPublishedInputPortsKey);
    const TKArrayPtr publishedOutputs = listOfDictionaries(state, C::TKCompositionPatchPublishedOutputPortsKey);
    std::optional<SubnodeIndexScope> index;
    // Built only when there are sub-patches and something refers to them, and only now because it
    // is a snapshot. It stays active until setUp() returns and so serves both connections and
    // published ports.
    if (!m_graph->subnodes.empty() && (connections || publishedInputs || publishedOutputs))
        index.emplace(*this, recordKeys);

    // Connections: a list of records, or a dictionary whose values are records.
    if (const TKArrayPtr list = connections ? connections->array() : nullptr) {
        for (size_t i = 0; i < list->size(); ++i) {
            if (const TKDictionaryPtr record = (*list)[i].dictionary())
                decodeConnection(record, importer);
        }
    } else if (const TKDictionaryPtr byId = connections ? connections->dictionary() : nullptr) {
        // The keys of this dictionary are not used; the connections are made in the order of its
        // entries.
        for (qsizetype i = 0; i < byId->count(); ++i) {
            if (const TKDictionaryPtr record = byId->entries()[static_cast<size_t>(i)].second.dictionary())
                decodeConnection(record, importer);
        }
    }

    // Published ports.
    for (const TKPortDirection direction : {TKPortDirection::input, TKPortDirection::output}) {
        const bool input = direction == TKPortDirection::input;
        const TKArrayPtr entries = input ? publishedInputs : publishedOutputs;
        if (!entries)
            continue;
        for (size_t i = 0; i < entries->size(); ++i) {
            const TKDictionaryPtr published = (*entries)[i].dictionary();
            if (!published)
                continue;
            // A record without a stored state gets an empty one, so that the proxy's setUp() runs
            // in either case.
            TKDictionaryPtr portState = dictionaryEntry(published, C::TKCompositionPatchPublishedPortStateKey);
            if (!portState)
                portState = TKDictionary::make();
            const QString node = stringEntry(published, C::TKCompositionPatchPublishedPortNodeKey).value_or(QString());
            const QString key = stringEntry(published, C::TKCompositionPatchPublishedPortKeyKey).value_or(QString());
            const QString portKey = stringEntry(published, C::TKCompositionPatchPublishedPortPortKey).value_or(QString());

            // A record that names no known sub-patch is skipped without a report, unlike a
            // connection, which reports it.
            const TKPatchPtr subnode = findSubnode(*this, node);
            if (!subnode)
                continue;
            std::optional<QString> translated = input ? importer.translateInputPortKey(portKey, subnode.get())
                                                      : importer.translateOutputPortKey(portKey, subnode.get());
            // The directions differ: an output whose key has no translation is skipped, while an
            // input is tried once more under the key as stored.
            if (!translated) {
                if (!input)
                    continue;
                translated = portKey;
            }
            const TKPortMap& ports = input ? subnode->inputPortsByKey() : subnode->outputPortsByKey();
            const auto found = ports.find(*translated);
            if (found == ports.end() || !found->second)
                continue;
            const TKPortPtr port = found->second;
            const std::shared_ptr<TKPortProxy> proxy =
                input ? publishSubnodeInputPort(port, subnode, key) : publishSubnodeOutputPort(port, subnode, key);
            if (!proxy)
                continue;
            // Has to be read before setUp(), which can replace the id with the stored one; the old
            // id is needed to find the translations filed under it.
            const QString publishedId = proxy->id();
            proxy->setUp(portState);
            // The name translations that publishing made for the proxy follow a stored identifier;
            // where the stored table already names that identifier, its entry stands.
            if (input && proxy->id() != publishedId)
                m_graph->portNameLocalizer->moveLocalizations(publishedId, proxy->id());
            // Comes after setUp() so that the record's key is the display name that remains.
            proxy->setDisplayName(key);
        }
    }
}

// What addSubnode() does for each patch, with the execution mode, the drawing order and the caches
// brought up to date once for all of them instead of after every one (which made decoding
// quadratic in the number of sub-patches of a container); the result is the same.
void TKPatch::addDecodedSubnodes(const std::vector<TKPatchPtr>& patches)
{
    if (patches.empty())
        return;
    GraphLock graph(*this);
    for (const TKPatchPtr& patch : patches) {
        // A patch is refused if it is this patch or one of its owners, which would close a cycle,
        // or if its owner already lists it. A refused patch is passed over without a report and
        // the others still join.
        bool refused = false;
        for (TKPatch* above = this; above && !refused; above = above->m_owner.lock().get())
            refused = above == patch.get();
        if (const TKPatchPtr holder = patch->owner()) {
            const auto& siblings = holder->m_graph->subnodes;
            refused = refused || std::find(siblings.begin(), siblings.end(), patch) != siblings.end();
        }
        if (refused)
            continue;
        m_graph->subnodes.push_back(patch);
        // weak_from_this() is empty unless a shared pointer manages this patch, so a container on
        // the stack could not become an owner.
        patch->setOwner(weak_from_this());
    }
    // Runs once after the loop, when all patches are in the list and know their owner.
    notifyChanged(TKPatchProperty::subnodes);
    updateExecutionMode();
    updateDrawingOrder();
    resetCaches();
}

// Turns one node record into a complete patch that has not joined a container yet. It returns null
// only for a missing key, a missing class or excessive nesting; an unknown class still yields a
// generic patch, so that connections to it have something to attach to.
TKPatchPtr TKPatch::createSubnode(const TKDictionaryPtr& node, TKCompositionImporterProtocol& importer)
{
    const TKDictionaryPtr record = node ? node : TKDictionary::make();
    const std::optional<QString> key = stringEntry(record, C::TKCompositionPatchNodeKeyKey);
    if (!key) {
        importer.reportError(TKImportErrorType::otherError,
                             QStringLiteral("Subnode has no key specified! This is all we know: ") +
                                 TKValue(record).debugDescription());
        return nullptr;
    }
    std::optional<QString> patchClass = stringEntry(record, C::TKCompositionPatchClassKey);
    if (!patchClass) {
        importer.reportError(TKImportErrorType::otherError,
                             QStringLiteral("Subnode '") + *key +
                                 QStringLiteral("' has no QuartzComposer class specified! This is all we know: ") +
                                 TKValue(record).debugDescription());
        return nullptr;
    }
    // A direct sub-patch of the outermost record sees a count of 0 and the 256th level sees 255,
    // so 256 levels are created and the 257th is refused.
    if (t_subpatchNesting >= kMaxSubpatchNesting) {
        importer.reportError(TKImportErrorType::otherError,
                             QStringLiteral("Subnode '") + *key + QStringLiteral("' is nested more than ") +
                                 QString::number(kMaxSubpatchNesting) +
                                 QStringLiteral(" levels deep and is left out with everything inside it."));
        return nullptr;
    }
    // Stands after the check and lives until the return, so that it covers the recursive setUp()
    // call below.
    const NestingLevel level;

    if (*patchClass == kPlugInPatchClass)
        patchClass = stringEntry(record, C::TKCompositionPatchClassIdentifierKey).value_or(kUnknownPlugInClass);
    // Taken after the plug-in substitution, so messages and the generic patch show the identifier
    // and not the common plug-in class.
    const QString className = *patchClass;

    // The importer replaces the record with a changed copy where it rewrites it.
    TKDictionaryPtr changeableRecord = record;
    const std::optional<QString> translated = importer.translatePatchIdentifier(className, changeableRecord);

    const TKPatchClass* nodeClass = nullptr;
    if (!translated) {
        importer.reportError(TKImportErrorType::missingPatchType,
                             QStringLiteral("Subnode '") + *key + QStringLiteral("' has an unknown QuartzComposer class: ") +
                                 className + QStringLiteral(", using the generic patch class instead."));
    } else {
        nodeClass = TKPatchManager::shared().nodeClass(*translated);
        if (!nodeClass) {
            importer.reportError(TKImportErrorType::missingPatchType,
                                 QStringLiteral("Subnode '") + *key + QStringLiteral("' with QuartzComposer class '") +
                                     className + QStringLiteral("' and translated teskComposer class '") + *translated +
                                     QStringLiteral("' can't be instanciated, using the generic patch class instead."));
        }
    }
    TKPatchPtr subnode = nodeClass ? nodeClass->create() : nullptr;
    if (!subnode)
        subnode = TKPatchGeneric::staticPatchClass().create();

    // The key is set as the file gives it, duplicates included; makeSubnodeIdsUnique() sorts these
    // out once all siblings exist.
    subnode->setId(*key);
    // Also applies when the translated class itself is the generic one. The class name is only a
    // first display name: setUp() below replaces it if the user info stores a name.
    if (auto* generic = dynamic_cast<TKPatchGeneric*>(subnode.get())) {
        generic->setOriginalPatchType(className);
        generic->setDisplayName(className);
    }

    // Must be read from changeableRecord, because the importer may have put a rewritten copy there
    // while record still holds the original.
    const TKDictionaryPtr state = dictionaryEntry(changeableRecord, C::TKCompositionPatchStateKey);
    subnode->setUp(state ? state : TKDictionary::make(), importer);

    // Input values stored apart from the port states; they override them.
    if (const TKDictionaryPtr values = dictionaryEntry(state, kIvarInputPortStatesKey)) {
        for (qsizetype i = 0; i < values->count(); ++i) {
            const auto [portKey, value] = values->entries()[static_cast<size_t>(i)];
            const std::optional<QString> translatedKey = importer.translateInputPortKey(portKey, subnode.get());
            TKPortPtr port;
            if (translatedKey) {
                const auto found = subnode->inputPortsByKey().find(*translatedKey);
                if (found != subnode->inputPortsByKey().end())
                    port = found->second;
            }
            if (!port) {
                // The importer decides for each patch whether a missing port deserves a message;
                // the value is dropped either way.
                if (!importer.reportsMissingPorts(*subnode))
                    continue;
                importer.reportError(TKImportErrorType::missingPort,
                                     QStringLiteral("Can't set value of inport port '") + portKey + QStringLiteral("' of '") +
                                         *key + QStringLiteral("' (port can't be translated or port can't be found)."));
                continue;
            }
            // Sets the value alone and leaves the rest of the port's state as setUp() made it. An
            // entry without a stored value changes nothing.
            if (const TKValue* stored = entry(value.dictionary(), C::TKPortValue))
                port->setValue(*stored);
        }
    }
    return subnode;
}

// Turns old-style notes into note patches of this container. A note without a rectangle, a colour
// and a text of the right kinds is skipped without a report, as is every note when the note class
// is not registered.
void TKPatch::importNotes(const TKArrayPtr& notes)
{
    if (!notes)
        return;
    for (size_t i = 0; i < notes->size(); ++i) {
        const TKDictionaryPtr note = (*notes)[i].dictionary();
        if (!note)
            continue;
        const TKPatchClass* noteClass = TKPatchManager::shared().nodeClass(kNotePatchType);
        if (!noteClass)
            continue;
        const TKValue* bounds = note->find(QStringLiteral("bounds"));
        const TKValue* color = note->find(QStringLiteral("color"));
        const std::optional<QString> text = stringEntry(note, QStringLiteral("string"));
        if (!bounds || !bounds->isRect() || !color || !color->isColor() || !text)
            continue;
        const QRectF rect = bounds->rect();
        const TKColor components = color->color();
        const TKDictionaryPtr settings = TKDictionary::make({
            {QStringLiteral("width"), rect.width()},
            {QStringLiteral("height"), rect.height()},
            {QStringLiteral("titlestring"), *text},
            {QStringLiteral("redcomponent"), components.red},
            {QStringLiteral("greencomponent"), components.green},
            {QStringLiteral("bluecomponent"), components.blue},
            {QStringLiteral("alphacomponent"), components.alpha},
        });
        const TKPatchPtr patch = noteClass->create();
        if (!patch)
            continue;
        // The settings use this program's own key names, so they are read by the native importer
        // and not by the one decoding the surrounding file.
        patch->setUp(settings, TKNativeImporter::shared());
        // A rectangle with a negative size has its left edge beyond its right one: with left 200
        // and width -50 the right edge is 150, and the note is placed at 150.
        patch->setPosition(QPointF(std::min(rect.left(), rect.right()), std::min(rect.top(), rect.bottom())));
        addSubnode(patch);
    }
}

// Repairs what it can so that a connection survives an incomplete translation: an untranslated key
// is used as stored, and a port missing from an existing patch is created. Only missing record
// data or a missing patch ends the attempt early.
void TKPatch::decodeConnection(const TKDictionaryPtr& connectionDict, TKCompositionImporterProtocol& importer)
{
    const std::optional<QString> sourceNode = stringEntry(connectionDict, C::TKCompositionPatchConnectionSourceNodeKey);
    const std::optional<QString> destinationNode = stringEntry(connectionDict, C::TKCompositionPatchConnectionDestinationNodeKey);
    const std::optional<QString> sourcePortKey = stringEntry(connectionDict, C::TKCompositionPatchConnectionSourcePortKey);
    const std::optional<QString> destinationPortKey = stringEntry(connectionDict, C::TKCompositionPatchConnectionDestinationPortKey);
    if (!sourceNode || !destinationNode || !sourcePortKey || !destinationPortKey) {
        importer.reportError(TKImportErrorType::connectionError, QStringLiteral("Some data is missing!"));
        return;
    }
    const QString& sn = *sourceNode;
    const QString& dn = *destinationNode;
    const QString& sp = *sourcePortKey;
    const QString& dp = *destinationPortKey;

    const TKPatchPtr source = findSubnode(*this, sn);
    const TKPatchPtr destination = findSubnode(*this, dn);

    // The patch pointer is null when the key names no sub-patch, and the importer is asked all the
    // same. An importer must therefore cope with null here.
    std::optional<QString> outputKey = importer.translateOutputPortKey(sp, source.get());
    if (!outputKey) {
        importer.reportError(TKImportErrorType::connectionError,
                             QStringLiteral("Output port name '") + sp + QStringLiteral("' at patch ") + sn +
                                 QStringLiteral(" can't be translated."));
        outputKey = sp;
    }
    std::optional<QString> inputKey = importer.translateInputPortKey(dp, destination.get());
    if (!inputKey) {
        importer.reportError(TKImportErrorType::connectionError,
                             QStringLiteral("Input port name '") + dp + QStringLiteral("' at patch ") + dn +
                                 QStringLiteral(" can't be translated."));
        inputKey = dp;
    }

    TKPortPtr output;
    if (source) {
        const auto found = source->outputPortsByKey().find(*outputKey);
        if (found != source->outputPortsByKey().end())
            output = found->second;
        if (!output) {
            importer.reportError(TKImportErrorType::connectionError,
                                 QStringLiteral("Output Port ") + sp + QStringLiteral(" for Source ") + sn +
                                     QStringLiteral(" can't be found! Creating a proxy port."));
            // Made with the key that was looked up, which is the stored key if there was no
            // translation, and added to the patch so that the connection has a real end.
            output = TKPortUnknown::make(source, *outputKey, TKNewUUIDString(), TKPortDirection::output);
            source->addOutputPort(output);
        }
    }
    TKPortPtr input;
    if (destination) {
        const auto found = destination->inputPortsByKey().find(*inputKey);
        if (found != destination->inputPortsByKey().end())
            input = found->second;
        if (!input) {
            importer.reportError(TKImportErrorType::connectionError,
                                 QStringLiteral("Input Port ") + dp + QStringLiteral(" for Destination ") + dn +
                                     QStringLiteral(" can't be found! Creating a proxy port."));
            input = TKPortUnknown::make(destination, *inputKey, TKNewUUIDString(), TKPortDirection::input);
            destination->addInputPort(input);
        }
    }
    // For a patch that exists, the port has been found or created by now, so what is left is a
    // source or destination that could not be found.
    if (!output || !input) {
        importer.reportError(TKImportErrorType::connectionError,
                             QStringLiteral("Ports for Source ") + sn + QStringLiteral(" or Destination ") + dn +
                                 QStringLiteral(" can't be found!"));
        return;
    }
    // connect() may still turn down two existing ports; the refusal is reported and decoding goes
    // on with the next record.
    if (!connect(output, input)) {
        importer.reportError(TKImportErrorType::connectionError,
                             QStringLiteral("Could not establish connection between Source ") + sn +
                                 QStringLiteral(" and Destination ") + dn + QStringLiteral("!"));
    }
}

namespace {

// One group of stored port states applied to the ports of a direction.
void decodePortStates(TKPatch& patch, const TKDictionaryPtr& patchAttributes, const QString& dictionaryKey,
                      TKCompositionImporterProtocol& importer, bool input)
{
    // Most records lack some of the groups, so an absent one is no error.
    const TKDictionaryPtr group = dictionaryEntry(patchAttributes, dictionaryKey);
    if (!group)
        return;
    for (qsizetype i = 0; i < group->count(); ++i) {
        const auto [key, value] = group->entries()[static_cast<size_t>(i)];
        const std::optional<QString> translated = input ? importer.translateInputPortKey(key, &patch)
                                                        : importer.translateOutputPortKey(key, &patch);
        TKPortPtr port;
        if (translated) {
            // The map is fetched and searched anew for each entry, so no iterator is held across
            // port->setUp().
            const TKPortMap& ports = input ? patch.inputPortsByKey() : patch.outputPortsByKey();
            const auto found = ports.find(*translated);
            if (found != ports.end())
                port = found->second;
        }
        const TKDictionaryPtr state = value.dictionary();
        // An entry that is not a dictionary is treated and reported like a port that does not
        // exist.
        if (!port || !state) {
            if (!importer.reportsMissingPorts(patch))
                continue;
            importer.reportError(TKImportErrorType::missingPort,
                                 (input ? QStringLiteral("Can't find input port ") : QStringLiteral("Can't find output port ")) +
                                     key + QStringLiteral(" at ") + patch.patchClass().patchTypeIdentifier +
                                     QStringLiteral(" to set it up with data."));
            continue;
        }
        port->setUp(state);
    }
}

} // namespace

// Called once per group, and again by setUp() with single-entry dictionaries for the held-back
// "Enable" states. The ports concerned must exist by then.
void TKPatch::decodeInputPorts(const TKDictionaryPtr& patchAttributes, const QString& dictionaryKey,
                               TKCompositionImporterProtocol& importer)
{
    decodePortStates(*this, patchAttributes, dictionaryKey, importer, true);
}

void TKPatch::decodeOutputPorts(const TKDictionaryPtr& patchAttributes, const QString& dictionaryKey,
                                TKCompositionImporterProtocol& importer)
{
    decodePortStates(*this, patchAttributes, dictionaryKey, importer, false);
}
