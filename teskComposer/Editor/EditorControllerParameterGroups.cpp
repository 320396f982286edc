// EditorController: the parameter groups of the published inputs.

#include "EditorController.h"

#include "Editor/ParameterGroup.h"
#include "Editor/ParameterPort.h"

#include "PortLocalization.h"
#include "TKCompositionConstants.h"
#include "TKPatch.h"
#include "TKPort.h"
#include "TKUUID.h"

#include <QScopedValueRollback>
#include <QSet>

#include <algorithm>

namespace {

const QString kInitialGroupName = QStringLiteral("Group1");
const QString kNewGroupName = QStringLiteral("New Group");

// Keys of the file form.
const QString kGroupIDKey = QStringLiteral("id");
const QString kGroupDisplayNameKey = QStringLiteral("displayName");
const QString kGroupPortsKey = QStringLiteral("ports");
// The port records repeat the texts "id" and "displayName" of the group record without a clash,
// because each port is written as its own dictionary inside the group's "ports" array.
const QString kPortIDKey = QStringLiteral("id");
const QString kPortDisplayNameKey = QStringLiteral("displayName");
const QString kPortDisplayShortNameKey = QStringLiteral("displayShortName");
// This names the TKPort that the entry stands for, while "id" above is the entry's own identity.
// The two differ: a new entry gets a fresh UUID.
const QString kPortTKPortIDKey = QStringLiteral("portID");
const QString kPortTKPortKeyKey = QStringLiteral("portKey");

// Automatic grouping: "kqGroup_<group>__<property>", with the type suffixes taken out of the
// property, in this order.
const QString kGroupMarker = QStringLiteral("kqGroup_");
const QString kGroupSeparator = QStringLiteral("__");
const QStringList kPropertySuffixes = {
    QStringLiteral("_TypeFontColor"), QStringLiteral("_TypeFontName"),  QStringLiteral("_TypeFontSize"),
    QStringLiteral("_TypeFontZarelSize"), QStringLiteral("_TypeZarelX"), QStringLiteral("_TypeZarelY"),
    QStringLiteral("_TypeDuration"), QStringLiteral("TransitionDuration"), QStringLiteral("_TypePath"),
    QStringLiteral("_TypeSignal"),   QStringLiteral("_TypeMultiline"), QStringLiteral("_TypeFilePath"),
    QStringLiteral("_TypeDirectoryPath"), QStringLiteral("_TypePassword"), QStringLiteral("_TypeAudio"),
    QStringLiteral("_TypeAccount"),
};

// A missing key and a value that is not a string both give an empty QString, so a damaged record
// still loads. The dictionary itself must not be null.
QString textEntry(const TKDictionaryPtr& dictionary, const QString& key)
{
    const TKValue* value = dictionary->find(key);
    return value && value->isString() ? value->string() : QString();
}

// The order of names: code points after canonical composition (upper-case ASCII before
// lower-case; characters beyond the basic plane after it, unlike a UTF-16 comparison).
QList<uint> sortKey(const QString& name)
{
    return name.normalized(QString::NormalizationForm_C).toUcs4();
}

// Works on copies and leaves the argument untouched, so callers can pass a member list and hand
// the result to its setter. Order is kept, and an id that is not found gives an equal list. The
// entries must not be null.
template <typename Entries>
Entries withoutId(const Entries& entries, const QString& id)
{
    Entries kept;
    for (const auto& entry : entries) {
        if (entry->id() != id)
            kept.push_back(entry);
    }
    return kept;
}

} // namespace

// The port's display name serves as both the long and the short name until something sets the
// short one. The entry gets only a weak pointer to the controller, so the lists held here form no
// ownership cycle.
std::shared_ptr<ParameterPort> EditorController::makeParameterPort(const TKPort& port)
{
    const QString name = port.displayName();
    return std::make_shared<ParameterPort>(weak_from_this(), TKNewUUIDString(), name, name, port.id(), port.key());
}

std::shared_ptr<ParameterGroup> EditorController::makeParameterGroup(const QString& displayName)
{
    return std::make_shared<ParameterGroup>(weak_from_this(), TKNewUUIDString(), displayName);
}

// Adding and removing groups or ports ends here, which lets automatic grouping reuse those methods
// without being counted as an edit: it raises the flag for its whole run.
void EditorController::noteParameterGroupEdit()
{
    if (!m_buildingParameterGroups)
        noteEditWithoutUndo();
}

// The signal goes out before the assignment, so a directly connected listener still reads the old
// list. Once this has run the optional holds a value, even for an empty list, and
// assignablePorts() no longer builds one from the patch.
void EditorController::setAssignablePorts(ParameterPorts ports)
{
    Q_EMIT objectWillChange();
    m_assignablePorts = std::move(ports);
}

void EditorController::setParameterGroupsArray(ParameterGroups groups)
{
    Q_EMIT objectWillChange();
    m_parameterGroupsArray = std::move(groups);
}

// Built on first use, with one entry for each input of the current patch and without a signal. The
// reference points into the member, so code that goes on to call setAssignablePorts() must copy
// what it still needs first.
const EditorController::ParameterPorts& EditorController::assignablePorts()
{
    if (!m_assignablePorts) {
        ParameterPorts ports;
        for (const TKPortPtr& port : currentPatch()->inputPorts())
            ports.push_back(makeParameterPort(*port));
        m_assignablePorts = std::move(ports);
    }
    return *m_assignablePorts;
}

// Brings both lists in line with the inputs, matching by key. With inputs a, b, c, assignable
// entries a, x and a group holding b, the entry x is dropped, b stays in its group and a new entry
// for c is appended, leaving a, c assignable.
void EditorController::updateAssignablePorts()
{
    const TKPatchPtr macro = currentPatch();
    const auto keysOf = [](const TKPatch& patch) {
        QSet<QString> keys;
        for (const TKPortPtr& port : patch.inputPorts())
            keys.insert(port->key());
        return keys;
    };
    const QSet<QString> inputKeys = keysOf(*macro);
    // The groups are the composition's: they name the root's inputs, and keep them while a macro
    // inside is edited.
    const QSet<QString> groupKeys = m_patches.empty() || macro == m_patches.front() ? inputKeys : keysOf(*m_patches.front());

    // Entries of keys the macro lacks go, from both lists.
    const ParameterPorts& assignable = assignablePorts();
    QSet<QString> listedKeys;
    ParameterPorts keptAssignable;
    for (const std::shared_ptr<ParameterPort>& entry : assignable) {
        // Recorded before the filter, so the loop over the inputs below sees which keys already
        // had an entry.
        listedKeys.insert(entry->portKey());
        if (inputKeys.contains(entry->portKey()))
            keptAssignable.push_back(entry);
    }
    // Entries are only left out up to here, never added or reordered, so comparing sizes is enough
    // to detect a change.
    bool assignableChanged = keptAssignable.size() != assignable.size();
    for (const std::shared_ptr<ParameterGroup>& group : m_parameterGroupsArray) {
        ParameterGroup::Ports kept;
        for (const std::shared_ptr<ParameterPort>& entry : group->ports()) {
            listedKeys.insert(entry->portKey());
            if (groupKeys.contains(entry->portKey()))
                kept.push_back(entry);
        }
        if (kept.size() != group->ports().size())
            group->setPorts(std::move(kept));
    }

    // Inputs in neither list join the assignable ones, in input order.
    for (const TKPortPtr& port : macro->inputPorts()) {
        if (listedKeys.contains(port->key()))
            continue;
        // Recording the key at once means that a second input with the same key would not get
        // another entry.
        listedKeys.insert(port->key());
        keptAssignable.push_back(makeParameterPort(*port));
        assignableChanged = true;
    }
    if (assignableChanged)
        setAssignablePorts(std::move(keptAssignable));
}

// Group names are not checked for uniqueness; groups are told apart by their UUID, so several can
// be called "New Group".
std::shared_ptr<ParameterGroup> EditorController::addParameterGroup()
{
    std::shared_ptr<ParameterGroup> group = makeParameterGroup(kNewGroupName);
    ParameterGroups groups = m_parameterGroupsArray;
    groups.push_back(group);
    setParameterGroupsArray(std::move(groups));
    noteParameterGroupEdit();
    return group;
}

// The group's entries go to the end of the assignable list in their group order, keeping their ids
// and names. They are handed back before the group leaves the array.
void EditorController::removeParameterGroup(std::shared_ptr<ParameterGroup> group)
{
    if (!group)
        return;
    ParameterPorts assignable = assignablePorts();
    assignable.insert(assignable.end(), group->ports().begin(), group->ports().end());
    setAssignablePorts(std::move(assignable));
    setParameterGroupsArray(withoutId(m_parameterGroupsArray, group->id()));
    noteParameterGroupEdit();
}

void EditorController::removeAllParameterGroups()
{
    // Iterates over a copy, because each removal replaces m_parameterGroupsArray.
    const ParameterGroups groups = m_parameterGroupsArray;
    for (const std::shared_ptr<ParameterGroup>& group : groups)
        removeParameterGroup(group);
    // The groups may have named inputs of the root while another patch is being edited. This pass
    // drops the returned entries whose keys the current patch lacks.
    updateAssignablePorts();
}

// Moves an entry from the assignable list to the end of the group. Other groups are not searched,
// so an entry that sits in one has to be taken out with removePort() first.
void EditorController::addPort(std::shared_ptr<ParameterPort> port, std::shared_ptr<ParameterGroup> group)
{
    if (!port || !group)
        return;
    setAssignablePorts(withoutId(assignablePorts(), port->id()));
    ParameterGroup::Ports ports = group->ports();
    ports.push_back(port);
    group->setPorts(std::move(ports));
    noteParameterGroupEdit();
}

// The reverse of addPort(). The entry goes to the end of the assignable list rather than to its
// former place, and it is appended without checking that the group held it.
void EditorController::removePort(std::shared_ptr<ParameterPort> port, std::shared_ptr<ParameterGroup> group)
{
    if (!port || !group)
        return;
    group->setPorts(withoutId(group->ports(), port->id()));
    ParameterPorts assignable = assignablePorts();
    assignable.push_back(port);
    setAssignablePorts(std::move(assignable));
    noteParameterGroupEdit();
}

// Works in three passes: parse the keys of the assignable entries, replace the existing groups
// with the parsed ones, then sort them by name. The key
// "kqGroup_Lower_Third__Main_Title_TypeFontColor" gives the group "Lower Third" and the property
// "Main Title".
void EditorController::automaticallyCreateParameterGroups()
{
    struct Grouped {
        QString groupName;
        QString propertyName;
        QString entryId;
    };
    std::vector<Grouped> grouped;
    QStringList groupNames;
    const TKPatchPtr macro = currentPatch();
    // A copy taken before the old groups are dissolved, so only entries that were assignable at
    // the start are parsed.
    const ParameterPorts candidates = assignablePorts();
    // Built for a composition just imported: not an edit of the user's.
    const QScopedValueRollback buildingGroups(m_buildingParameterGroups, true);
    for (const std::shared_ptr<ParameterPort>& entry : candidates) {
        if (!entry->portKey().startsWith(kGroupMarker))
            continue;
        const QStringList parts = QString(entry->portKey()).remove(kGroupMarker).split(kGroupSeparator);
        // A key with the marker but no separator stays assignable. Parts after the second are
        // ignored: "kqGroup_A__B__C" gives the property "B".
        if (parts.size() < 2)
            continue;
        const QString groupName = QString(parts[0]).replace(QLatin1Char('_'), QLatin1Char(' '));
        QString propertyName = parts[1];
        for (const QString& suffix : kPropertySuffixes)
            propertyName.remove(suffix);
        propertyName.replace(QLatin1Char('_'), QLatin1Char(' '));
        grouped.push_back({groupName, propertyName, entry->id()});
        if (!groupNames.contains(groupName))
            groupNames.append(groupName);
        // Held for this iteration only, so the graph is unlocked again before the group changes
        // below emit their signals.
        const auto lock = lockGraph();
        macro->portNameLocalizer()->addLocalization(entry->portID(), QStringLiteral("en"), propertyName);
    }

    // Must come before the new groups are built, since it dissolves every group in the array.
    removeAllParameterGroups();
    ParameterGroups groups;
    for (const QString& groupName : groupNames) {
        const std::shared_ptr<ParameterGroup> group = makeParameterGroup(groupName);
        // The group joins the array while still empty, and its ports follow one at a time through
        // addPort().
        setParameterGroupsArray([&] {
            ParameterGroups withGroup = m_parameterGroupsArray;
            withGroup.push_back(group);
            return withGroup;
        }());
        for (const Grouped& member : grouped) {
            if (member.groupName != groupName)
                continue;
            // An entry that left the assignable ones meanwhile is left out.
            const ParameterPorts& assignable = assignablePorts();
            const auto found = std::find_if(assignable.begin(), assignable.end(),
                                            [&](const std::shared_ptr<ParameterPort>& entry) { return entry->id() == member.entryId; });
            if (found == assignable.end())
                continue;
            // Copies the shared pointer, because addPort() replaces the list that the iterator
            // points into.
            const std::shared_ptr<ParameterPort> entry = *found;
            entry->setDisplayShortName(member.propertyName);
            addPort(entry, group);
        }
    }

    // The sort keys are computed once per group instead of in every comparison. "Zoom" sorts
    // before "alpha", as Z is 90 and a is 97.
    std::vector<std::pair<QList<uint>, std::shared_ptr<ParameterGroup>>> keyed;
    for (const std::shared_ptr<ParameterGroup>& group : m_parameterGroupsArray)
        keyed.emplace_back(sortKey(group->displayName()), group);
    // Stable, so names that differ only in composed or decomposed accents, and so have equal keys,
    // stay in the order they were first met.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ParameterGroups sorted;
    for (auto& [key, group] : keyed)
        sorted.push_back(std::move(group));
    setParameterGroupsArray(std::move(sorted));
}

// Gives null instead of an empty array when there are no groups, which restoreParameterGroups()
// reads back as no groups. Assignable entries are not written, since they can be rebuilt from the
// inputs.
TKArrayPtr EditorController::parameterGroupsDictionaryRepresentation() const
{
    if (m_parameterGroupsArray.empty())
        return nullptr;
    auto groups = std::make_shared<TKArray>();
    for (const std::shared_ptr<ParameterGroup>& group : m_parameterGroupsArray) {
        auto ports = std::make_shared<TKArray>();
        for (const std::shared_ptr<ParameterPort>& entry : group->ports()) {
            ports->push_back(TKValue(TKDictionary::make({
                {kPortIDKey, entry->id()},
                {kPortDisplayNameKey, entry->displayName()},
                {kPortDisplayShortNameKey, entry->displayShortName()},
                {kPortTKPortIDKey, entry->portID()},
                {kPortTKPortKeyKey, entry->portKey()},
            })));
        }
        groups->push_back(TKValue(TKDictionary::make({
            {kGroupIDKey, group->id()},
            {kGroupDisplayNameKey, group->displayName()},
            {kGroupPortsKey, TKValue(ports)},
        })));
    }
    return groups;
}

// Rebuilds the groups with their stored ids, skipping records that are not dictionaries. It does
// not go through noteParameterGroupEdit(), so loading does not count as an edit.
void EditorController::restoreParameterGroups(const TKArrayPtr& groups)
{
    ParameterGroups restored;
    for (const TKValue& value : groups ? *groups : TKArray()) {
        const TKDictionaryPtr record = value.dictionary();
        if (!record)
            continue;
        auto group = std::make_shared<ParameterGroup>(weak_from_this(), textEntry(record, kGroupIDKey),
                                                      textEntry(record, kGroupDisplayNameKey));
        ParameterGroup::Ports ports;
        const TKValue* portsValue = record->find(kGroupPortsKey);
        const TKArrayPtr portRecords = portsValue ? portsValue->array() : nullptr;
        // Only a list that holds nothing but dictionaries names ports.
        const bool allDictionaries = portRecords && std::all_of(portRecords->begin(), portRecords->end(),
                                                                [](const TKValue& entry) { return entry.isDictionary(); });
        // One entry of another type leaves the group without ports, but the group itself is still
        // restored.
        if (allDictionaries) {
            for (const TKValue& entry : *portRecords) {
                const TKDictionaryPtr port = entry.dictionary();
                ports.push_back(std::make_shared<ParameterPort>(
                    weak_from_this(), textEntry(port, kPortIDKey), textEntry(port, kPortDisplayNameKey),
                    textEntry(port, kPortDisplayShortNameKey), textEntry(port, kPortTKPortIDKey), textEntry(port, kPortTKPortKeyKey)));
            }
        }
        group->setPorts(std::move(ports));
        restored.push_back(std::move(group));
    }
    setParameterGroupsArray(std::move(restored));
    // Setting an empty list matters: with the optional unset, the update would first build an
    // entry for every input, grouped ones included. With inputs a, b, c and b in a group, the
    // update now adds just a and c.
    setAssignablePorts({});
    updateAssignablePorts();
}

void EditorController::setSelectedLocalization(int64_t index)
{
    Q_EMIT objectWillChange();
    m_selectedLocalization = index;
    // The index goes to the current patch's own localizer, which can differ from the one set
    // through setPortNameLocalizer().
    currentPatch()->portNameLocalizer()->setSelectedLocalization(index);
}

// Fetched from the current patch on first use and then kept, even if another patch becomes
// current. Setting a null localizer makes the next call fetch again.
const std::shared_ptr<PortLocalization>& EditorController::portNameLocalizer()
{
    if (!m_portNameLocalizer)
        m_portNameLocalizer = currentPatch()->portNameLocalizer();
    return m_portNameLocalizer;
}

void EditorController::setPortNameLocalizer(std::shared_ptr<PortLocalization> localizer)
{
    Q_EMIT objectWillChange();
    m_portNameLocalizer = std::move(localizer);
}

// Decides whether an entry may take a new key: false refuses it, true lets it stand. The port
// itself is renamed later, in renamePortOfEntry().
bool EditorController::parameterPortKeyWillChange(ParameterPort& entry, const QString& key)
{
    const TKPatchPtr macro = currentPatch();
    const std::vector<TKPortPtr>& inputs = macro->inputPorts();
    const auto port = std::find_if(inputs.begin(), inputs.end(), [&](const TKPortPtr& input) { return input->id() == entry.portID(); });
    // The entry's port is not an input of the current patch, so there is nothing to rename or to
    // collide with.
    if (port == inputs.end())
        return true;
    // Two inputs under one key would load connections and published records onto the wrong one;
    // the built-in keys belong to the patch's own ports.
    const bool taken = std::any_of(inputs.begin(), inputs.end(),
                                   [&](const TKPortPtr& input) { return input != *port && input->key() == key; });
    // With inputs a and b, renaming a to "b" is refused, while "a" to "a" passes because the port
    // is not compared with itself.
    if (key.isEmpty() || taken || key == TKPatch::EnableInputPortKey || key == TKPatch::TimeInputPortKey)
        return false;
    // On the next turn, and only while the controller lives.
    QMetaObject::invokeMethod(
        this,
        [this, weakEntry = entry.weak_from_this(), weakPort = std::weak_ptr<TKPort>(*port), key] {
            renamePortOfEntry(weakEntry, weakPort, key);
        },
        Qt::QueuedConnection);
    noteParameterGroupEdit();
    return true;
}

// Runs from the event loop, so the port may have gone, lost its owner, or the controller may have
// shut down since the request. In those cases nothing is changed.
void EditorController::renamePortOfEntry(const std::weak_ptr<ParameterPort>& weakEntry, const std::weak_ptr<TKPort>& weakPort,
                                         const QString& key)
{
    const TKPortPtr port = weakPort.lock();
    const TKPatchPtr owner = port ? port->owner() : nullptr;
    if (!owner || m_shutDown)
        return;
    bool renamed = false;
    {
        const auto lock = lockGraph();
        // Refused when another input took the key meanwhile.
        renamed = owner->setPortKey(port, key);
    }
    if (renamed)
        return;
    // The entry takes the port's key back.
    const std::shared_ptr<ParameterPort> entry = weakEntry.lock();
    // The key is compared because the entry may have been renamed again in the meantime. If it
    // went to "b" and then to "c", a refused "b" must not undo "c", which has its own queued call.
    if (entry && entry->portKey() == key)
        entry->storePortKey(port->key());
}
