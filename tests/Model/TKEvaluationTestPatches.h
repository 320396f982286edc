#pragma once

// Patches for the evaluation tests: each records its executions in a shared log.

#include "TKTestPrinters.h"

#include "Patches/Render/TKPatchClear.h"
#include "TKComposerCore.h"
#include "TKConnection.h"
#include "TKPatch.h"
#include "TKPatchIterator.h"
#include "TKPatchRoot.h"
#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortKeysTestSupport.h"
#include "TKPortProxy.h"

#include <functional>
#include <ostream>
#include <vector>

namespace tkeval {

using Mode = TKPlugInExecutionMode;
constexpr Mode processor = Mode::kTKPlugInExecutionModeProcessor;
constexpr Mode provider = Mode::kTKPlugInExecutionModeProvider;
constexpr Mode consumer = Mode::kTKPlugInExecutionModeConsumer;

// One execution: who, at which time and iteration.
struct Execution {
    QString name;
    double time = 0.0;
    int64_t iteration = 0;
    // Times are compared exactly, with no tolerance, so an expected time must be computed the same
    // way as the rendered one, such as frame / 60.0 on both sides.
    bool operator==(const Execution&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Execution. A failed comparison then shows entries like Sprite@(0.5, 0).
inline void PrintTo(const Execution& run, std::ostream* os)
{
    *os << run.name.toStdString() << "@(" << run.time << ", " << run.iteration << ")";
}

using Log = std::vector<Execution>;

// Keeps order and repeats, so a patch that ran twice appears twice; times and iterations are
// dropped.
inline QStringList names(const Log& log)
{
    QStringList result;
    for (const Execution& run : log)
        result << run.name;
    return result;
}

inline TKDictionaryPtr numberTable()
{
    return TKDictionary::make({{TKCompositionConstants::TKPortAttributeTypeKey, TKCompositionConstants::TKPortTypeNumber}});
}

// A patch with number inputs and outputs whose execute logs and then runs `work` (by default:
// every output = the sum of the inputs + 1). The mode is set before the ports are generated, so
// a consumer gets its Enable port.
class TKPatchTestLogged : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestLogged)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testlogged"); }
    static QString localizedName() { return QStringLiteral("Logged"); }

    QString name;
    // Not owned: the Log must outlive the patch's last execution. Null turns recording off.
    Log* log = nullptr;
    // The attribute and key overrides below answer from these two lists, so they must be filled
    // before generatePorts().
    QStringList inputKeys;
    QStringList outputKeys;
    // Replaces the default sum entirely. The patch arrives as an argument, so the callable need
    // not capture a shared_ptr to its own patch, which would form an ownership cycle.
    std::function<void(TKPatchTestLogged&, double time, int64_t iteration)> work;
    bool executeResult = true;
    bool canContain = false;

    bool canHaveSubpatches() const override { return canContain; }
    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return inputKeys; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return outputKeys; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override
    {
        return inputKeys.contains(key) ? numberTable() : nullptr;
    }
    TKDictionaryPtr outputPortAttributes(const QString& key) const override
    {
        return outputKeys.contains(key) ? numberTable() : nullptr;
    }

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override
    {
        if (log)
            log->push_back({name, time, iteration});
        // Runs after the push above, so a container's entry precedes any added during this call.
        // The base result is dropped; executeResult alone decides what is returned.
        if (canContain)
            TKPatch::execute(time, iteration, arguments);
        if (work) {
            work(*this, time, iteration);
        } else {
            // Inputs 2 and 3 put 6 on every output. With no inputs the outputs get 1, so a chain
            // of two patches yields 1, then 2.
            double sum = 1.0;
            for (const QString& key : inputKeys)
                sum += in(key);
            for (const QString& key : outputKeys)
                setValueForOutputKey(sum, key);
        }
        return executeResult;
    }

    double in(const QString& key) const
    {
        // A port of another class reads as 0.0 instead of failing.
        const auto* port = dynamic_cast<const TKPortNumber*>(inputPortsByKey().at(key).get());
        return port ? port->getDoubleValue() : 0.0;
    }
    double out(const QString& key) const { return getValueForOutputKey(key).toDouble(); }
    TKPortPtr input(const QString& key) const { return inputPortsByKey().at(key); }
    TKPortPtr output(const QString& key) const { return outputPortsByKey().at(key); }

    static std::shared_ptr<TKPatchTestLogged> make(const QString& name, Log& log, Mode mode, QStringList inputs = {},
                                                    QStringList outputs = {})
    {
        // Called only for its effect, before the patch is constructed; the result is not used.
        TKComposerCore::shared();
        auto patch = std::make_shared<TKPatchTestLogged>();
        patch->name = name;
        patch->log = &log;
        patch->inputKeys = std::move(inputs);
        patch->outputKeys = std::move(outputs);
        patch->setExecutionMode(mode);
        patch->generatePorts();
        return patch;
    }
};

// A Clear patch that logs its executions.
class TKPatchTestLoggedClear : public TKPatchClear {
public:
    QString name;
    Log* log = nullptr;

    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override
    {
        if (log)
            log->push_back({name, time, iteration});
        // Unlike TKPatchTestLogged, the result comes from the real Clear execution.
        return TKPatchClear::execute(time, iteration, arguments);
    }

    static std::shared_ptr<TKPatchTestLoggedClear> make(const QString& name, Log& log)
    {
        TKComposerCore::shared();
        auto patch = std::make_shared<TKPatchTestLoggedClear>();
        patch->name = name;
        patch->log = &log;
        patch->generatePorts();
        return patch;
    }
};

inline TKFrameArguments frameArguments(const QString& compositionType = QStringLiteral("composition"))
{
    return TKDictionary::make({{TKCompositionTypeArgumentKey, compositionType}});
}

inline void setEnabled(const TKPatchPtr& patch, bool enabled)
{
    // The Enable port must already exist, so call this after make(), and for a logged patch only
    // on one made as a consumer.
    patch->setValueForInputKey(enabled, TKPatch::EnableInputPortKey);
}

// Connects an output of one test patch to an input of another in a container.
inline TKConnectionPtr join(const TKPatchPtr& container, const std::shared_ptr<TKPatchTestLogged>& source,
                            const QString& sourceKey, const std::shared_ptr<TKPatchTestLogged>& destination,
                            const QString& destinationKey)
{
    return container->connect(source->output(sourceKey), destination->input(destinationKey));
}

} // namespace tkeval
