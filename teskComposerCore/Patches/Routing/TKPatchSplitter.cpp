/*
 * Copies one input value to one output, with the port class of both chosen by a setting. The
 * bounds are not stored in the patch: they live in the current input port, so a change of class
 * reads them, remakes the ports and writes them back. Labels are kept as numbered entries, from
 * which the menu of an index input is rebuilt. Setters take the graph lock first and the settings
 * lock only in short inner blocks that end before a port is touched. setUp restores through these
 * same setters what stateDictionary writes.
 */
#include "TKPatchSplitter.h"

#include "TKCompositionImporterProtocol.h"
#include "TKNumberText.h"
#include "TKPortAttributes.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKRoutingSettings.h"

#include <cmath>

namespace {

using C = TKCompositionConstants;

// An index bound stays within ±0.9·2^63, so that it has an integer form.
constexpr double kIndexBoundLimit = 8301034833169298432.0;

// The integer of an index bound: clamped on its own side, truncated toward zero, saturated on the
// other; none for a value that has no integer form (NaN, or an infinity left by the clamp).
std::optional<int64_t> indexBound(double value, bool isMin)
{
    // The value stands first because std::max and std::min return their first argument when a
    // comparison with NaN fails; swapped, NaN would turn into the limit. A minimum of minus
    // infinity becomes -kIndexBoundLimit, while plus infinity passes through to the next test.
    const double clamped = isMin ? std::max(value, -kIndexBoundLimit) : std::min(value, kIndexBoundLimit);
    if (!std::isfinite(clamped))
        return std::nullopt;
    // A finite value beyond the unclamped side still arrives here: a minimum of 1e19 exceeds
    // int64_t and relies on the saturation. In range, 2.7 gives 2 and -2.7 gives -2.
    return TKSaturatingInt64(clamped);
}

// Looks the key up under the name the importer translates it to for this patch. A null dictionary,
// a missing key and a value that is not a number all give none, so the caller leaves the bound as
// it is.
std::optional<double> numberSetting(const TKDictionaryPtr& attributes, const QString& key,
                                    TKCompositionImporterProtocol& importer, const TKPatch* patch)
{
    const TKValue* stored = attributes ? attributes->find(importer.translateIvarKey(key, patch)) : nullptr;
    if (!stored || !stored->isNumber())
        return std::nullopt;
    return stored->toDouble();
}

} // namespace

QString TKPatchSplitter::localizedDescription()
{
    return QStringLiteral("Passes the value on its input to its output unchanged. The type of both ports is chosen in "
                          "the patch's settings; an index splitter can be limited to a range, unlimited, or offer "
                          "labeled indices.");
}

// With the generic type there is no bound to hold: inputMin and inputMax answer none until the
// type becomes number or index.
TKPatchSplitter::TKPatchSplitter() : m_splitterType(C::TKPortTypeGeneric) {}

TKPortPtr TKPatchSplitter::firstInputPort() const
{
    const std::vector<TKPortPtr>& ports = inputPorts();
    return ports.empty() ? nullptr : ports.front();
}

// Asks the port itself, by its actual class, so the answer follows whatever port is in place now.
// An index bound beyond 2^53 may be rounded when it becomes a double.
std::optional<double> TKPatchSplitter::inputMin() const
{
    const TKPortPtr port = firstInputPort();
    if (const auto* number = dynamic_cast<const TKPortNumber*>(port.get()))
        return number->min();
    if (const auto* index = dynamic_cast<const TKPortIndex*>(port.get())) {
        if (const auto bound = index->min())
            return double(*bound);
    }
    return std::nullopt;
}

std::optional<double> TKPatchSplitter::inputMax() const
{
    const TKPortPtr port = firstInputPort();
    if (const auto* number = dynamic_cast<const TKPortNumber*>(port.get()))
        return number->max();
    if (const auto* index = dynamic_cast<const TKPortIndex*>(port.get())) {
        if (const auto bound = index->max())
            return double(*bound);
    }
    return std::nullopt;
}

void TKPatchSplitter::setInputMin(std::optional<double> value)
{
    setBound(value, true);
}

void TKPatchSplitter::setInputMax(std::optional<double> value)
{
    setBound(value, false);
}

// Shared by both bound setters. With a port that is neither number nor index the value is dropped,
// not remembered, so the port class must be set before the bounds.
void TKPatchSplitter::setBound(std::optional<double> value, bool isMin)
{
    if (value && std::isnan(*value))
        value.reset();
    // setSplitterType and setIndexSplitterSubType already hold this lock when they get here, so it
    // has to allow nested locking by one thread.
    GraphLock graph(*this);
    const TKPortPtr port = firstInputPort();
    if (auto* number = dynamic_cast<TKPortNumber*>(port.get())) {
        isMin ? number->setMin(value) : number->setMax(value);
    } else if (auto* index = dynamic_cast<TKPortIndex*>(port.get())) {
        // An absent value and one without an integer form both remove the bound. A number port, in
        // contrast, is handed an infinity as it is.
        const std::optional<int64_t> bound = value ? indexBound(*value, isMin) : std::nullopt;
        isMin ? index->setMin(bound) : index->setMax(bound);
    }
}

QString TKPatchSplitter::splitterType() const
{
    std::lock_guard lock(m_settingsLock);
    return m_splitterType;
}

void TKPatchSplitter::setSplitterType(const QString& type)
{
    GraphLock graph(*this);
    // Read before generatePorts replaces the port that holds the range; afterwards the old bounds
    // could not be fetched from the new port.
    const std::optional<double> min = inputMin();
    const std::optional<double> max = inputMax();
    const QString stored = type == C::TKPortTypeProxy ? C::TKPortTypeGeneric : type;
    {
        // The mutex is not recursive and inputPortAttributes locks it through splitterType, so
        // this block must end before the ports are made.
        std::lock_guard lock(m_settingsLock);
        m_splitterType = stored;
    }
    generatePorts();
    setNeedsExecution(true); // the new output holds nothing until the next execution
    // Going from number to index turns a minimum of 2.7 into 2, and going back gives 2.0, as the
    // fraction is gone. A detour through another class, such as generic, loses the range
    // altogether.
    if (stored == C::TKPortTypeNumber || stored == C::TKPortTypeIndex) {
        setInputMin(min);
        setInputMax(max);
    }
}

std::optional<TKPatchSplitter::IndexSplitterSubType> TKPatchSplitter::indexSplitterSubType() const
{
    std::lock_guard lock(m_settingsLock);
    return m_indexSplitterSubType;
}

// Besides storing the choice, this brings the port in line with it: limited drops the menu and
// keeps the bounds, unlimited drops both, and labeled builds the menu and leaves the bounds alone.
void TKPatchSplitter::setIndexSplitterSubType(std::optional<IndexSplitterSubType> subType)
{
    notifyChanged(TKPatchProperty::other);
    GraphLock graph(*this);
    {
        std::lock_guard lock(m_settingsLock);
        m_indexSplitterSubType = subType;
    }
    // Without a sub-type the bounds and the menu stay as they were.
    if (!subType)
        return;
    auto* index = dynamic_cast<TKPortIndex*>(firstInputPort().get());
    switch (*subType) {
    case IndexSplitterSubType::limited:
        {
            std::lock_guard lock(m_settingsLock);
            // Only the menu is dropped here. m_labeledIndicesArray keeps its entries, so a later
            // switch to labeled brings the same menu back.
            m_inputIndexOptions.reset();
        }
        if (index)
            index->setInputOptions(std::nullopt);
        break;
    case IndexSplitterSubType::unlimited:
        {
            std::lock_guard lock(m_settingsLock);
            m_inputIndexOptions.reset();
        }
        setInputMin(std::nullopt);
        setInputMax(std::nullopt);
        if (index)
            index->setInputOptions(std::nullopt);
        break;
    case IndexSplitterSubType::labeled:
        rebuildLabeledIndices();
        break;
    }
}

std::vector<TKPatchSplitter::LabeledIndex> TKPatchSplitter::labeledIndicesArray() const
{
    std::lock_guard lock(m_settingsLock);
    return m_labeledIndicesArray;
}

// The index fields of the entries passed in are ignored, because the rebuild overwrites them. The
// menu is set whatever the current sub-type is.
void TKPatchSplitter::setLabeledIndicesArray(std::vector<LabeledIndex> entries)
{
    notifyChanged(TKPatchProperty::other);
    GraphLock graph(*this);
    {
        std::lock_guard lock(m_settingsLock);
        m_labeledIndicesArray = std::move(entries);
    }
    rebuildLabeledIndices();
}

// Numbers the entries 0, 1, ... past the separators and makes their labels the input's menu.
void TKPatchSplitter::rebuildLabeledIndices()
{
    // Both callers hold the graph lock, which this method does not take itself. The labels are
    // also collected locally, so that the port can be updated after the settings lock is released.
    QStringList items;
    {
        std::lock_guard lock(m_settingsLock);
        int64_t counter = 0;
        for (LabeledIndex& entry : m_labeledIndicesArray) {
            items << entry.label;
            // The labels "A", "-", "B" get the indices 0, none and 1. The separator stays in the
            // menu list, so "B" is at position 2 there but stands for index 1.
            entry.index = entry.label == SeparatorLabel ? std::nullopt : std::optional<int64_t>(counter++);
        }
        // An empty list is stored as none, so stateDictionary writes no label key and setUp does
        // not infer the labeled sub-type from it.
        m_inputIndexOptions = items.isEmpty() ? std::nullopt : std::optional<QStringList>(items);
    }
    if (auto* index = dynamic_cast<TKPortIndex*>(firstInputPort().get()))
        index->setInputOptions(items);
}

std::optional<QStringList> TKPatchSplitter::inputIndexOptions() const
{
    std::lock_guard lock(m_settingsLock);
    return m_inputIndexOptions;
}

// The type and the menu come from the settings, the bounds from the present input port; a part
// that is none is left out of the table. An unknown key gives null.
TKDictionaryPtr TKPatchSplitter::inputPortAttributes(const QString& key) const
{
    if (key != InputPortKey)
        return nullptr;
    TKPortAttributes attributes(key, splitterType());
    if (const auto min = inputMin())
        attributes.minimum(*min);
    if (const auto max = inputMax())
        attributes.maximum(*max);
    if (const auto options = inputIndexOptions())
        attributes.menuItems(*options);
    return attributes;
}

TKDictionaryPtr TKPatchSplitter::outputPortAttributes(const QString& key) const
{
    return key == OutputPortKey ? TKPortAttributes(key, splitterType()).table() : nullptr;
}

void TKPatchSplitter::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    // The patch declares a single input, so the port is kept without a look at its key. Ports made
    // anew replace the reference that execute reads.
    m_inputPort = port;
}

void TKPatchSplitter::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    m_outputPort = port;
}

void TKPatchSplitter::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    // The type comes first: it remakes the ports, and the bounds below are kept only by a number
    // or index port.
    if (const auto type = TKRoutingSettings::readPortClass(attributes, importer))
        setSplitterType(*type);
    if (const auto min = numberSetting(attributes, InputMinKey, importer, this))
        setInputMin(*min);
    if (const auto max = numberSetting(attributes, InputMaxKey, importer, this))
        setInputMax(*max);

    if (const TKValue* labels = attributes ? attributes->find(importer.translateIvarKey(IndexLabelsKey, this)) : nullptr;
        labels && labels->isArray()) {
        std::vector<LabeledIndex> entries;
        QStringList items;
        bool allTexts = true;
        for (const TKValue& label : *labels->array()) {
            // One entry that is not a string rejects the whole list; a partial list would shift
            // the indices of the labels after the gap.
            if (!label.isString()) {
                allTexts = false;
                break;
            }
            entries.push_back({std::nullopt, label.string()});
            items << label.string();
        }
        if (allTexts) {
            {
                std::lock_guard lock(m_settingsLock);
                m_inputIndexOptions = items;
            }
            setLabeledIndicesArray(std::move(entries));
        }
    }

    // Applied after the bounds and labels because it acts on them: unlimited clears the bounds
    // just read, and labeled builds its menu from the entries just stored.
    const TKValue* subType = attributes ? attributes->find(importer.translateIvarKey(IndexSubTypeKey, this)) : nullptr;
    const int64_t raw = subType && subType->isInteger() ? subType->toInt64() : -1;
    // The range check protects the array access, and allCases is in the order of the enum values,
    // so 2 selects labeled. With no usable number, existing labels imply labeled; otherwise the
    // sub-type stays unchanged.
    if (raw >= 0 && raw <= 2)
        setIndexSplitterSubType(allCases[raw]);
    else if (inputIndexOptions())
        setIndexSplitterSubType(IndexSplitterSubType::labeled);

    TKPatch::setUp(attributes, importer);
}

// Bounds, labels and sub-type are written only when present, and the sub-type as its enum number,
// the form setUp reads back.
TKDictionaryPtr TKPatchSplitter::stateDictionary() const
{
    TKDictionaryPtr state = TKDictionary::make({{C::TKCompositionPortClass, splitterType()}});
    if (const auto min = inputMin())
        state->insert(InputMinKey, *min);
    if (const auto max = inputMax())
        state->insert(InputMaxKey, *max);
    if (const auto options = inputIndexOptions()) {
        auto labels = std::make_shared<TKArray>();
        for (const QString& label : *options)
            labels->push_back(label);
        state->insert(IndexLabelsKey, TKValue(std::move(labels)));
    }
    if (const auto subType = indexSplitterSubType())
        state->insert(IndexSubTypeKey, int64_t(*subType));
    return state;
}

bool TKPatchSplitter::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPort* input = m_inputPort.get();
    TKPort* output = m_outputPort.get();
    // The result is what the output's setValue answers. The bounds play no part in this copy.
    return input && output && output->setValue(input->getValue());
}
