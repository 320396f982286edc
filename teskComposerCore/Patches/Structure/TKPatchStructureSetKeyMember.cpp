/*
 * Stores a value in a structure under a path of keys separated by dots. execute walks down from
 * the top dictionary, makes the levels that are missing and inserts the value under the last key.
 * A keyed input is edited in place, so its dictionaries are shared with the output. For that
 * reason Reach first checks that the value does not lead back to a dictionary on the path; if it
 * does, the structure is passed on as it was.
 */
#include "TKPatchStructureSetKeyMember.h"

#include "TKPortAttributes.h"
#include "TKPortGeneric.h"
#include "TKPortString.h"
#include "TKPortStructure.h"
#include "TKStructure.h"
#include "TKText.h"

#include <unordered_set>
#include <vector>

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& structureSetKeyMemberInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStructureSetKeyMember::StructureInputPortKey, C::TKPortTypeStructure),
        TKPortAttributes(TKPatchStructureSetKeyMember::KeypathInputPortKey, C::TKPortTypeString).defaultValue(QString(QLatin1String(""))),
        TKPortAttributes(TKPatchStructureSetKeyMember::ValueInputPortKey, C::TKPortTypeGeneric),
    };
    return tables;
}

const TKPortAttributeTables& structureSetKeyMemberOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchStructureSetKeyMember::StructureOutputPortKey, C::TKPortTypeStructure),
    };
    return tables;
}

// Whether any of the dictionaries can be reached from the value through the dictionaries, arrays
// and structures it holds. Each container is visited once.
class Reach {
public:
    // Targets are compared by address and never read through this set.
    explicit Reach(const std::vector<const TKDictionary*>& targets)
        : m_targets(targets.begin(), targets.end())
    {
    }

    // Walks the containers with a list of its own instead of recursion, so deep nesting does not
    // use up the call stack. Meant for one call per object, since m_seen and m_pending are not
    // cleared. The list holds bare pointers into the containers, so the value must stay alive and
    // unchanged until the walk ends.
    bool from(const TKValue& value)
    {
        if (visit(value))
            return true;
        while (!m_pending.empty()) {
            const TKValue* next = m_pending.back();
            m_pending.pop_back();
            if (visit(*next))
                return true;
        }
        return false;
    }

private:
    bool visit(const TKValue& value)
    {
        switch (value.kind()) {
        case TKValue::Kind::Dictionary:
            return dictionary(value.dictionary().get());
        case TKValue::Kind::Array:
            // An array is never a target itself, so its elements are only queued and the answer
            // comes when they are visited.
            array(value.array().get());
            return false;
        case TKValue::Kind::Structure: {
            const TKStructurePtr structure = value.structure();
            // Both forms are tried without asking which one the structure has, as the helpers skip
            // null.
            array(structure->structureArray().get());
            return dictionary(structure->structureDictionary().get());
        }
        default:
            return false;
        }
    }

    bool dictionary(const TKDictionary* dictionary)
    {
        if (!dictionary)
            return false;
        if (m_targets.contains(dictionary))
            return true;
        // The insertion fails for a container met before, which ends the walk even on data that
        // already forms a ring.
        if (m_seen.insert(dictionary).second)
            for (const TKDictionary::Entry& entry : dictionary->entries())
                m_pending.push_back(&entry.second);
        return false;
    }

    void array(const TKArray* array)
    {
        if (array && m_seen.insert(array).second)
            for (const TKValue& element : *array)
                m_pending.push_back(&element);
    }

    std::unordered_set<const void*> m_targets;
    // Untyped pointers let dictionaries and arrays share one set.
    std::unordered_set<const void*> m_seen;
    std::vector<const TKValue*> m_pending;
};

} // namespace

std::optional<QStringList> TKPatchStructureSetKeyMember::sortedPropertyInputPortKeys() const
{
    return structureSetKeyMemberInputTables().keys();
}

std::optional<QStringList> TKPatchStructureSetKeyMember::sortedPropertyOutputPortKeys() const
{
    return structureSetKeyMemberOutputTables().keys();
}

TKDictionaryPtr TKPatchStructureSetKeyMember::inputPortAttributes(const QString& key) const
{
    return structureSetKeyMemberInputTables().find(key);
}

TKDictionaryPtr TKPatchStructureSetKeyMember::outputPortAttributes(const QString& key) const
{
    return structureSetKeyMemberOutputTables().find(key);
}

void TKPatchStructureSetKeyMember::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, StructureInputPortKey, m_structureInputPort);
    bindPort(port, KeypathInputPortKey, m_keypathInputPort);
    bindPort(port, ValueInputPortKey, m_valueInputPort);
}

void TKPatchStructureSetKeyMember::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, StructureOutputPortKey, m_structureOutputPort);
}

bool TKPatchStructureSetKeyMember::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortStructure* structureInput = m_structureInputPort.get();
    const TKPortString* keypath = m_keypathInputPort.get();
    const TKPortGeneric* valueInput = m_valueInputPort.get();
    TKPortStructure* output = m_structureOutputPort.get();
    if (!structureInput || !keypath || !valueInput || !output)
        return false;

    const TKStructurePtr structure = structureInput->getStructureValue();
    const QString path = keypath->getStringValue();
    const TKValue value = valueInput->getValue();
    // An empty path names no member, so it is treated like an absent value: the input goes out
    // unedited.
    if (value.isNone() || path.isEmpty())
        return output->setValue(TKValue(structure));

    // The input's own dictionary, or a new one for an ordered or empty input.
    TKDictionaryPtr top = structure->isDictionary() ? structure->structureDictionary() : nullptr;
    // For "a.b.c" this gives three keys: "a" and "b" are levels to pass through, "c" is the member
    // to set.
    const QStringList keys = TKText::split(path, u".");
    if (top) {
        // The dictionaries the path passes through that exist already: storing a value that
        // reaches one of them would make that dictionary hold itself. A new top dictionary and
        // the levels made under it are reached by nothing, so a value fed back from the output
        // is not walked at all.
        std::vector<const TKDictionary*> levels{top.get()};
        for (qsizetype i = 0; i + 1 < keys.size(); ++i) {
            const TKValue* member = levels.back()->find(keys[i]);
            // The rest of the path will be made anew, so it cannot be reached yet. If "a" is a
            // dictionary without "b", the levels are the top one and "a".
            if (!member || !member->isDictionary())
                break;
            levels.push_back(member->dictionary().get());
        }
        // This has to come before the first insert, because the loop below already changes the
        // input's dictionaries.
        if (Reach(levels).from(value))
            return output->setValue(TKValue(structure));
    } else {
        top = TKDictionary::make();
    }

    TKDictionary* level = top.get();
    // The same walk again, this time filling gaps; the last key is left out because it takes the
    // value.
    for (qsizetype i = 0; i + 1 < keys.size(); ++i) {
        TKValue* member = level->find(keys[i]);
        if (member && member->isDictionary()) {
            level = member->dictionary().get();
        } else {
            // Used both for a missing key and for a member that is not a dictionary, such as a
            // number under "a" in "a.b".
            const TKDictionaryPtr made = TKDictionary::make();
            level->insert(keys[i], made);
            // The bare pointer outlives made because the parent level now holds the new
            // dictionary.
            level = made.get();
        }
    }
    // With a single key such as "a" the loop does not run, and the value goes straight into the
    // top dictionary.
    level->insert(keys.last(), value);
    return output->setValue(TKValue(top));
}
