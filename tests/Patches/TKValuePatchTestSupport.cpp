/*
 * Runs a single patch in a small composition so that tests can watch its inputs, outputs and
 * executions frame by frame. The harness sets up the patch, nests it in the requested containers
 * under a root, and connects a probe to its outputs. Inputs are either set on the patch or fed
 * through a source patch placed beside it. Rendering a frame first notes how long the execution
 * and probe lists are, and the lastFrame queries return what was added after that. The remaining
 * helpers build settings, send a patch's record through XML and back, and compare or wait for
 * results.
 */
#include "TKValuePatchTestSupport.h"

#include "Patches/Script/TKCompileQueue.h"
#include "TKConnection.h"
#include "TKMainQueue.h"
#include "TKPortAttributes.h"
#include "TKPropertyList.h"
#include "TKRecordWriter.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace tkvaluetest {

namespace {

using C = TKCompositionConstants;

// A patch with one output "Value" of a given port type, set from outside the frames.
class TKPatchTestValueSource : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestValueSource)
public:
    static inline const QString ValueOutputPortKey = QStringLiteral("Value");
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testvaluesource"); }


    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return QStringList{ValueOutputPortKey}; }
    TKDictionaryPtr outputPortAttributes(const QString& key) const override
    {
        return key == ValueOutputPortKey ? TKPortAttributes(key, portType).table() : nullptr;
    }

    // Must be set before generatePorts, because the attributes of the output are built from it.
    QString portType;
};

// A consumer with a generic input per probed output: records what it sees at every execution.
class TKPatchTestProbe : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestProbe)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testprobe"); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeConsumer; }
    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    // Left empty so that nothing can switch the probe out of consumer mode.
    void setExecutionMode(TKPlugInExecutionMode) override {}

    static QString inputKey(size_t index) { return QStringLiteral("Probe %1").arg(index); }

    // The inputs follow from the outputs field, so that field has to be filled before
    // generatePorts is called.
    std::optional<QStringList> sortedPropertyInputPortKeys() const override
    {
        QStringList keys;
        for (size_t k = 0; k < outputs.size(); ++k)
            keys << inputKey(k);
        return keys;
    }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override
    {
        // The generic type lets the same kind of input take the value of any probed output.
        return TKPortAttributes(key, C::TKPortTypeGeneric).table();
    }

    bool execute(double time, int64_t iteration, const TKFrameArguments&) override
    {
        ProbeRecord record{time, iteration, {}, {}};
        for (size_t k = 0; k < outputs.size(); ++k) {
            const QString& key = outputs[k]->key();
            record.values[key] = getValueForInputKey(inputKey(k));
            // Whether an output changed is read from its processed state in this render cycle, not
            // found by comparing values, so setting an equal value again can still count as a
            // change.
            record.changed[key] = outputs[k]->lastRenderCycleProcessedState() == TKProcessedState::processed;
        }
        records->push_back(std::move(record));
        return true;
    }

    // The index ties the two sides together: outputs[k] is connected to the input inputKey(k).
    std::vector<TKPortPtr> outputs;
    // Shared with the harness, so the records stay when a probe is replaced and the next one
    // appends to the same list.
    std::shared_ptr<std::vector<ProbeRecord>> records;
};

} // namespace

std::ostream& operator<<(std::ostream& os, const ImportReport& report)
{
    return os << TKRawValue(report.type).toStdString() << ": " << report.message.toStdString();
}

// Keeps a copy for the test and then passes the error on, so the importer's own handling still
// takes place.
void RecordingImporter::reportError(TKImportErrorType type, const QString& message)
{
    reports.push_back({type, message});
    TKNativeImporter::reportError(type, message);
}

// Produces the nesting of stored settings: the port states hold a dictionary per input key, and
// that one holds the value under the port value key.
TKDictionaryPtr storedInputs(std::initializer_list<std::pair<QString, TKValue>> values)
{
    auto states = TKDictionary::make();
    for (const auto& [key, value] : values)
        states->insert(key, TKValue(TKDictionary::make({{C::TKPortValue, value}})));
    return TKDictionary::make({{QStringLiteral("inputPortStates"), TKValue(states)}});
}

// Goes through real XML bytes, so a value that the property list cannot carry shows up here.
// Failures are added without ending the test, and the caller has to cope with a null result.
TKDictionaryPtr writeAndReadRecord(TKPatch& patch)
{
    QString error;
    const std::optional<QByteArray> bytes =
        TKPropertyList::writeXML(TKValue(TKRecordWriter().dictionaryRepresentation(patch)), &error);
    if (!bytes) {
        ADD_FAILURE() << "the record is not written: " << error.toStdString();
        return nullptr;
    }
    const std::optional<TKValue> read = TKPropertyList::read(*bytes, &error);
    if (!read || !read->isDictionary()) {
        ADD_FAILURE() << "the record is not read back: " << error.toStdString();
        return nullptr;
    }
    return read->dictionary();
}

QStringList portKeys(const std::vector<TKPortPtr>& ports)
{
    QStringList keys;
    for (const TKPortPtr& port : ports)
        keys << port->key();
    return keys;
}

void expectInputAttributes(const TKPatch& patch, const QString& key, const QString& name, const QString& type,
                           const TKValue& minimum, const TKValue& maximum, const TKValue& defaultValue)
{
    const TKDictionaryPtr table = patch.inputPortAttributes(key);
    ASSERT_TRUE(table) << key.toStdString();
    // A missing attribute reads as an empty value, so a caller can pass TKValue() to say that the
    // table should not have it.
    const auto entry = [&](const QString& attribute) {
        const TKValue* value = table->find(attribute);
        return value ? *value : TKValue();
    };
    EXPECT_EQ(entry(C::TKPortAttributeDisplayNameKey), TKValue(name));
    EXPECT_EQ(entry(C::TKPortAttributeTypeKey), TKValue(type));
    EXPECT_EQ(entry(C::TKPortAttributeMinimumValueKey), minimum);
    EXPECT_EQ(entry(C::TKPortAttributeMaximumValueKey), maximum);
    EXPECT_EQ(entry(C::TKPortAttributeDefaultValueKey), defaultValue);
}

// Runs the main queue itself, as the awaited result may depend on a task queued there. The
// condition is tested before the deadline, so it gets at least one try even with a timeout of
// zero.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        TKMainQueue::runPending();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

::testing::AssertionResult sameDouble(double actual, double expected)
{
    // Plain equality is not enough: NaN differs from itself, and 0.0 equals -0.0. Here any NaN
    // matches an expected NaN, and the sign of zero has to agree.
    const bool same = std::isnan(expected) ? std::isnan(actual)
                                           : actual == expected && std::signbit(actual) == std::signbit(expected);
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " is not " << expected;
}

TKValuePatchHarness::TKValuePatchHarness(Factory factory, const TKDictionaryPtr& settings, const QStringList& containers,
                                         const QString& id)
    : m_factory(std::move(factory)), m_containerIdentifiers(containers), m_root(std::make_shared<TKPatchRoot>())
{
    Made made = m_factory();
    m_patch = made.patch;
    m_executions = made.executions;
    if (!id.isEmpty())
        m_patch->setId(id);
    // The id is already in place when the settings are read. Null settings become an empty
    // dictionary.
    m_patch->setUp(settings ? settings : TKDictionary::make(), *m_importer);
    // User code read with the settings (a script's chunk) runs on the compile queue: the patch's
    // ports are its own once it ran.
    EXPECT_TRUE(TKCompileQueue::waitUntilIdle(std::chrono::minutes(2)));

    // Nests from the outside in: identifiers A and B give root, A, B and then the patch. If a
    // class is unknown, the failure is reported and the patch goes into the deepest container made
    // so far.
    TKPatchPtr container = m_root;
    for (const QString& identifier : containers) {
        const TKPatchClass* record = TKPatchManager::shared().nodeClass(identifier);
        const TKPatchPtr inner = record ? record->create() : nullptr;
        if (!inner) {
            ADD_FAILURE() << "no container class " << identifier.toStdString();
            break;
        }
        inner->generatePorts();
        container->addSubnode(inner);
        m_containers.push_back(inner);
        container = inner;
    }
    container->addSubnode(m_patch);
    attachProbe();
}

// Saves the patch and builds a second harness from the record, with the same factory, containers
// and id. If the record could not be written, the expectation fails and the new harness starts
// from empty settings. Sources fed to the old patch are not carried over.
TKValuePatchHarness TKValuePatchHarness::reread() const
{
    const TKDictionaryPtr record = writeAndReadRecord(*m_patch);
    const TKDictionaryPtr state = record ? record->value(C::TKCompositionPatchStateKey).dictionary() : nullptr;
    EXPECT_TRUE(record && record->value(C::TKCompositionPatchClassKey).toString() == m_patch->patchClass().patchTypeIdentifier);
    const QString id = record ? record->value(C::TKCompositionPatchNodeKeyKey).toString() : QString();
    return TKValuePatchHarness(m_factory, state, m_containerIdentifiers, id);
}

namespace {

QStringList keysOf(const std::vector<TKPortPtr>& ports)
{
    QStringList keys;
    for (const TKPortPtr& port : ports)
        keys << port->key();
    return keys;
}

} // namespace

QStringList TKValuePatchHarness::inputKeys() const
{
    return keysOf(m_patch->inputPorts());
}

QStringList TKValuePatchHarness::outputKeys() const
{
    return keysOf(m_patch->outputPorts());
}

TKPatchPtr TKValuePatchHarness::container() const
{
    return m_containers.empty() ? TKPatchPtr(m_root) : m_containers.back();
}

// Called at construction and before every frame, since a patch may change its outputs in between.
// While the ports are the same, the present probe stays.
void TKValuePatchHarness::attachProbe()
{
    if (m_patch->outputPorts() == m_probedOutputs)
        return;
    if (m_probe)
        container()->deleteSubnode(m_probe);
    m_probe.reset();
    // Stored even when the list is empty, so that the comparison above ends the next call early.
    m_probedOutputs = m_patch->outputPorts();
    if (m_probedOutputs.empty())
        return;
    auto probe = std::make_shared<TKPatchTestProbe>();
    probe->outputs = m_probedOutputs;
    probe->records = m_probeRecords;
    probe->generatePorts();
    m_probe = probe;
    container()->addSubnode(m_probe);
    for (size_t k = 0; k < m_probedOutputs.size(); ++k) {
        const TKPortPtr input = m_probe->inputPortsByKey().at(TKPatchTestProbe::inputKey(k));
        container()->connect(m_probedOutputs[k], input);
    }
}

// Sets the value on the patch itself, with no source patch or connection involved, unlike feed.
bool TKValuePatchHarness::setInput(const QString& key, const TKValue& value)
{
    return m_patch->setValueForInputKey(value, key);
}

void TKValuePatchHarness::feed(const QString& key, const TKValue& value, const QString& sourcePortType)
{
    const auto found = m_patch->inputPortsByKey().find(key);
    if (found == m_patch->inputPortsByKey().end()) {
        ADD_FAILURE() << "no input " << key.toStdString();
        return;
    }
    // Without a given type the source takes that of the input; a different one lets a test send a
    // value across port types.
    const QString portType = sourcePortType.isEmpty() ? found->second->portType() : sourcePortType;
    // A source's port type is fixed once its ports are generated, so a change of type needs a new
    // source. With the same type the existing one is kept and just gets the new value.
    const auto existing = m_sources.find(key);
    if (existing != m_sources.end() && existing->second->outputPorts().front()->portType() != portType)
        unfeed(key);

    TKPatchPtr& source = m_sources[key];
    if (!source) {
        auto made = std::make_shared<TKPatchTestValueSource>();
        made->portType = portType;
        made->generatePorts();
        source = made;
        if (source->outputPorts().empty()) {
            ADD_FAILURE() << "no port class " << portType.toStdString();
            // The lookup above has already inserted an empty entry. Left there, it would be
            // dereferenced as a source by the next feed of this key.
            m_sources.erase(key);
            return;
        }
        container()->addSubnode(source);
        container()->connect(source->outputPorts().front(), found->second);
    }
    source->outputPorts().front()->setValue(value);
}

void TKValuePatchHarness::unfeed(const QString& key)
{
    const auto found = m_sources.find(key);
    if (found == m_sources.end())
        return;
    container()->deleteSubnode(found->second);
    m_sources.erase(found);
}

void TKValuePatchHarness::renderFrame(double time, int64_t iteration)
{
    attachProbe();
    // These sizes mark where the frame's own entries begin; they must be taken before the render
    // adds any.
    m_executionsBeforeLastFrame = m_executions->size();
    m_probeRecordsBeforeLastFrame = m_probeRecords->size();
    const TKFrameArguments arguments = TKDictionary::make();
    if (m_renderContext)
        TKRenderContext::storeInArguments(arguments, m_renderContext);
    const std::optional<QSizeF> size = m_renderContext ? m_renderContext->renderDestinationDimensions : std::nullopt;
    // The first frame, or one with another destination size, makes the whole tree execute. Getting
    // or losing a render context counts as a change of size when the context has one.
    if (!m_rendered || size != m_lastDestinationSize)
        m_root->setNeedsExecutionRecursively();
    m_rendered = true;
    m_lastDestinationSize = size;
    m_root->render(time, iteration, arguments);
    m_lastFrameTime = time;
}

// Moves on by a sixtieth of a second from the last rendered time, so a frame at 1.0 is followed by
// one at about 1.0167.
void TKValuePatchHarness::renderFrame()
{
    renderFrame(m_lastFrameTime + 1.0 / 60.0);
}

// The probe may run several times within a frame, and one run that saw the change is enough. The
// answer is false as well when the probe did not run or the key is unknown.
bool TKValuePatchHarness::outputChanged(const QString& key) const
{
    for (const ProbeRecord& record : lastFrameProbeRecords()) {
        const auto changed = record.changed.find(key);
        if (changed != record.changed.end() && changed->second)
            return true;
    }
    return false;
}

const std::vector<ProbeRecord>& TKValuePatchHarness::probeRecords() const
{
    return *m_probeRecords;
}

// With 3 records before the frame and 5 after it, this returns the last 2. They are copies, so
// later frames do not alter them.
std::vector<ProbeRecord> TKValuePatchHarness::lastFrameProbeRecords() const
{
    return {m_probeRecords->begin() + static_cast<std::ptrdiff_t>(m_probeRecordsBeforeLastFrame), m_probeRecords->end()};
}

std::vector<Execution> TKValuePatchHarness::lastFrameExecutions() const
{
    return {m_executions->begin() + static_cast<std::ptrdiff_t>(m_executionsBeforeLastFrame), m_executions->end()};
}

// Gives the result of the last execution in the frame. False can also mean that the patch did not
// execute at all; lastFrameExecutions tells the two apart.
bool TKValuePatchHarness::lastFrameResult() const
{
    const std::vector<Execution> executions = lastFrameExecutions();
    return !executions.empty() && executions.back().result;
}

} // namespace tkvaluetest
