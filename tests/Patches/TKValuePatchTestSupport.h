// Drives one value patch the way a composition plays it, for the tests of value patches.
//
//   auto h = TKValuePatchHarness::make<TKPatchSplit>();        // made, set up and put in a root
//   h.feed(TKPatchSplit::ValueInputPortKey, 2.0);              // through a stand-in source patch
//   h.setInput(TKPatchSplit::FactorInputPortKey, 3.0);         // as the inspector sets it
//   h.renderFrame();                                           // one frame (time 0, then +1/60 ...)
//   EXPECT_EQ(h.output(TKPatchSplit::UpperValueOutputPortKey).toDouble(), 3.0);
//   EXPECT_TRUE(h.executedInLastFrame());
//
// - make<P>(settings, containers): checks that the registry makes a P under P's type identifier,
//   makes one (a subclass that only counts its executions), sets it up from the settings
//   dictionary (a record's "state"; empty when none is given) through an importer of the native
//   format that records every import error, waits for the compile queue (a script's chunk read
//   runs there), and adds it to a root, or to the innermost of the
//   containers made by identifier inside the root ({"teskComposer.patch.iterator"}, say).
// - A probe (a consumer beside the patch, with an input per output) pulls every output in every
//   frame and records what it saw, so processors and providers are evaluated as in a
//   composition. A consumer under test is rendered by its container as usual.
// - Frames are rendered as the renderer renders them: the first frame, and every frame whose render
//   context has another destination size than the frame before, marks every patch for execution.
// - feed() connects a stand-in source patch to an input: its output has the port type asked for
//   (the input's own by default; any of number, index, boolean, string, colour, structure,
//   image, generic) and takes the value, which arrives through the connection at the next frame
//   and is converted by the input as connected values are. setInput() sets the input itself.
// - reread() writes the patch through the composition file writer, reads the record back from
//   the bytes and makes a new harness from it; writeAndReadRecord() is the one place that names
//   the writer.
// - inputKeys() and outputKeys() list the patch's port keys in port order, for checks of the
//   ports a setting makes.
#pragma once

#include "TKComposerCore.h"
#include "TKImportErrorType.h"
#include "TKNativeImporter.h"
#include "TKPatch.h"
#include "TKPatchManager.h"
#include "TKPatchRoot.h"
#include "TKRenderContext.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <typeinfo>
#include <utility>
#include <vector>

namespace tkvaluetest {

// One import error as a set-up reported it.
struct ImportReport {
    TKImportErrorType type;
    QString message;
    bool operator==(const ImportReport&) const = default;
};
std::ostream& operator<<(std::ostream& os, const ImportReport& report);

// The importer of native files, keeping every report in order as well.
class RecordingImporter : public TKNativeImporter {
public:
    void reportError(TKImportErrorType type, const QString& message) override;
    std::vector<ImportReport> reports;
};

// One call of the patch's execute().
struct Execution {
    double time = 0;
    int64_t iteration = 0;
    bool result = false;
};

// What the probe saw in one of its executions: every output's value, and the outputs that
// changed at that (time, iteration).
struct ProbeRecord {
    double time = 0;
    int64_t iteration = 0;
    std::map<QString, TKValue> values;
    std::map<QString, bool> changed;
};

// A settings dictionary of the entries.
inline TKDictionaryPtr settings(std::initializer_list<TKDictionary::Entry> entries)
{
    return TKDictionary::make(entries);
}

// A settings dictionary whose stored input port states give the ports these values, as a file
// stores them ({"inputPortStates": {key: {"value": value}}}).
TKDictionaryPtr storedInputs(std::initializer_list<std::pair<QString, TKValue>> values);

// The patch's record as the composition file writer writes it, read back from the XML bytes.
TKDictionaryPtr writeAndReadRecord(TKPatch& patch);

// The keys of the ports, in order.
QStringList portKeys(const std::vector<TKPortPtr>& ports);

// Checks the input's attribute table: display name, port type, minimum, maximum and default
// (a null value where the table has none).
void expectInputAttributes(const TKPatch& patch, const QString& key, const QString& name, const QString& type,
                           const TKValue& minimum, const TKValue& maximum, const TKValue& defaultValue);
// Runs the main thread's queued work (TKMainQueue) and polls until the condition holds, for work
// handed to other threads; false after the timeout.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A sample sentence for the string patches.
inline const QString kFox = QStringLiteral("The quick brown fox jumps over the lazy dog.");
// Equal as numbers, zeros by their sign too, and NaN equal to NaN.
::testing::AssertionResult sameDouble(double actual, double expected);

namespace detail {

// The patch class under test with its executions recorded.
template <typename PatchClass>
class Counted final : public PatchClass {
public:
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override
    {
        const bool result = PatchClass::execute(time, iteration, arguments);
        executions->push_back({time, iteration, result});
        return result;
    }
    std::shared_ptr<std::vector<Execution>> executions = std::make_shared<std::vector<Execution>>();
};

} // namespace detail

class TKValuePatchHarness {
public:
    // The patch and where its executions go.
    struct Made {
        TKPatchPtr patch;
        std::shared_ptr<std::vector<Execution>> executions;
    };
    using Factory = std::function<Made()>;

    template <typename PatchClass>
    static TKValuePatchHarness make(const TKDictionaryPtr& settings = nullptr, const QStringList& containers = {})
    {
        TKComposerCore::shared();
        const QString identifier = PatchClass::patchTypeIdentifier();
        const TKPatchClass* registered = TKPatchManager::shared().nodeClass(identifier);
        const TKPatchPtr made = registered ? registered->create() : nullptr;
        EXPECT_TRUE(made && typeid(*made) == typeid(PatchClass)) << "not registered: " << identifier.toStdString();
        const Factory factory = [] {
            auto patch = std::make_shared<detail::Counted<PatchClass>>();
            return Made{patch, patch->executions};
        };
        return TKValuePatchHarness(factory, settings, containers, QString());
    }

    // A new harness of the same class and containers whose patch is set up from the record that
    // the file writer writes for this one.
    TKValuePatchHarness reread() const;

    TKPatch& patch() const { return *m_patch; }
    const TKPatchPtr& patchPointer() const { return m_patch; }
    template <typename PatchClass>
    PatchClass& patchAs() const
    {
        return dynamic_cast<PatchClass&>(*m_patch);
    }
    const std::shared_ptr<TKPatchRoot>& root() const { return m_root; }
    // The containers around the patch, outermost first.
    const std::vector<TKPatchPtr>& containers() const { return m_containers; }
    // The import errors the patch's set-up reported, in order.
    const std::vector<ImportReport>& importErrors() const { return m_importer->reports; }
    // The keys of the patch's ports, in the order of its port lists.
    QStringList inputKeys() const;
    QStringList outputKeys() const;

    // ---- Inputs
    // Sets the input's own value; false when it did not change or there is no such input.
    bool setInput(const QString& key, const TKValue& value);
    // Gives the stand-in source of the input the value; the source is connected at the first call
    // (or when another port type is asked for) with an output of that type, the input's own type
    // when none is given.
    void feed(const QString& key, const TKValue& value, const QString& sourcePortType = QString());
    // Removes the input's stand-in source and its connection.
    void unfeed(const QString& key);

    // ---- Frames
    // The frames' render context (none: the arguments hold none).
    void setRenderContext(std::shared_ptr<TKRenderContext> context) { m_renderContext = std::move(context); }
    // Renders the root once with fresh frame arguments (the first frame, and a frame whose
    // destination size changed, with every patch marked for execution).
    void renderFrame(double time, int64_t iteration = 0);
    // The next frame: 1/60 s after the last one, the first at time 0.
    void renderFrame();
    double lastFrameTime() const { return m_lastFrameTime; }

    // ---- Outputs
    TKValue output(const QString& key) const { return m_patch->getValueForOutputKey(key); }
    // Whether the probe saw the output change in the last frame (in any of its iterations). As in
    // any graph, connecting the probe counts as a change of the output at the next frame.
    bool outputChanged(const QString& key) const;
    // Everything the probe saw, and what it saw in the last frame.
    const std::vector<ProbeRecord>& probeRecords() const;
    std::vector<ProbeRecord> lastFrameProbeRecords() const;

    // ---- Executions
    const std::vector<Execution>& executions() const { return *m_executions; }
    std::vector<Execution> lastFrameExecutions() const;
    bool executedInLastFrame() const { return !lastFrameExecutions().empty(); }
    // The result of the last execution in the last frame; false when the patch did not execute.
    bool lastFrameResult() const;

private:
    TKValuePatchHarness(Factory factory, const TKDictionaryPtr& settings, const QStringList& containers, const QString& id);
    // The innermost container: the patch's owner.
    TKPatchPtr container() const;
    // Connects a new probe to the patch's outputs when they are not the ones probed.
    void attachProbe();

    Factory m_factory;
    QStringList m_containerIdentifiers;
    std::shared_ptr<RecordingImporter> m_importer = std::make_shared<RecordingImporter>();
    std::shared_ptr<TKPatchRoot> m_root;
    std::vector<TKPatchPtr> m_containers;
    TKPatchPtr m_patch;
    std::shared_ptr<std::vector<Execution>> m_executions;
    TKPatchPtr m_probe;
    std::vector<TKPortPtr> m_probedOutputs; // what the probe is connected to
    std::shared_ptr<std::vector<ProbeRecord>> m_probeRecords = std::make_shared<std::vector<ProbeRecord>>();
    std::map<QString, TKPatchPtr> m_sources;
    std::shared_ptr<TKRenderContext> m_renderContext;
    bool m_rendered = false;
    std::optional<QSizeF> m_lastDestinationSize;
    double m_lastFrameTime = -1.0 / 60.0;
    size_t m_executionsBeforeLastFrame = 0;
    size_t m_probeRecordsBeforeLastFrame = 0;
};

} // namespace tkvaluetest
