#pragma once

// Small patch classes for the model tests.

#include "TKComposerCore.h"
#include "TKCompositionConstants.h"
#include "TKCompositionImporterProtocol.h"
#include "TKPatch.h"
#include "TKPatchRoot.h"
#include "TKPortKeysTestSupport.h"
#include "TKPortNumber.h"

#include <map>

namespace tktest {

// The registry, filled once for the whole test program.
inline void fillRegistry()
{
    // Called for its effect alone; the factories below do this themselves, so a test that uses
    // them needs no set-up step.
    TKComposerCore::shared();
}

// A none default leaves its key out of the table altogether, so "no default" stays distinct from a
// stored value.
inline TKDictionaryPtr table(const QString& type, const TKValue& defaultValue = TKValue())
{
    auto attributes = TKDictionary::make({{TKCompositionConstants::TKPortAttributeTypeKey, type}});
    if (!defaultValue.isNone())
        attributes->insert(TKCompositionConstants::TKPortAttributeDefaultValueKey, defaultValue);
    return attributes;
}

// A patch whose declared ports and execution mode the test chooses.
class TKPatchTestConfigurable : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestConfigurable)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testconfigurable"); }
    static QString localizedName() { return QStringLiteral("Configurable"); }

    // An unset optional is not the same as an empty list: unset answers nullopt, while make() with
    // no keys stores an empty list and so answers with zero keys.
    std::optional<QStringList> inputKeys;
    std::optional<QStringList> outputKeys;
    std::map<QString, TKDictionaryPtr> inputTables;
    std::map<QString, TKDictionaryPtr> outputTables;

    std::optional<QStringList> sortedPropertyInputPortKeys() const override { return inputKeys; }
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override { return outputKeys; }
    TKDictionaryPtr inputPortAttributes(const QString& key) const override
    {
        // A key without a table gives nullptr; find also keeps the query free of side effects,
        // where operator[] would insert an entry and cannot be called on a const map.
        const auto it = inputTables.find(key);
        return it == inputTables.end() ? nullptr : it->second;
    }
    TKDictionaryPtr outputPortAttributes(const QString& key) const override
    {
        const auto it = outputTables.find(key);
        return it == outputTables.end() ? nullptr : it->second;
    }

    // Number inputs and outputs under the given keys.
    static std::shared_ptr<TKPatchTestConfigurable> make(QStringList inputs, QStringList outputs,
                                                          TKPlugInExecutionMode mode = TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor)
    {
        fillRegistry();
        auto patch = std::make_shared<TKPatchTestConfigurable>();
        patch->inputKeys = inputs;
        patch->outputKeys = outputs;
        for (const QString& key : inputs)
            patch->inputTables[key] = table(TKCompositionConstants::TKPortTypeNumber);
        for (const QString& key : outputs)
            patch->outputTables[key] = table(TKCompositionConstants::TKPortTypeNumber);
        patch->setExecutionMode(mode);
        // Runs last because the keys, tables and mode set above have to be in place when the ports
        // are built.
        patch->generatePorts();
        return patch;
    }
};

// A container.
class TKPatchTestMacro : public TKPatch {
    TK_PATCH_CLASS(TKPatchTestMacro)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.testmacro"); }
    static QString localizedName() { return QStringLiteral("Test Macro"); }
    bool canHaveSubpatches() const override { return true; }
};

// An evaluation stand-in: renders once per (time, iteration), pulls every input and writes the
// sum of its number inputs plus one to every number output.
class TKPatchTestStandIn : public TKPatchTestConfigurable {
    TK_PATCH_CLASS(TKPatchTestStandIn)
public:
    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.teststandin"); }

    int executions = 0;

    bool render(double time, int64_t iteration, const TKFrameArguments& arguments) override
    {
        // Refuses a nested call made while the inputs are being pulled, and a repeat of the last
        // pair. Only one pair is remembered: after (1, 0) and (1, 1), a render at (1, 0) runs
        // again.
        if (isRendering() || (m_time == time && m_iteration == iteration))
            return false;
        m_time = time;
        m_iteration = iteration;
        setIsRendering(true);
        double sum = 1.0;
        // A copy, so the loop stays valid even if pulling an input changes the patch's port list.
        const std::vector<TKPortPtr> inputs = inputPorts();
        for (const TKPortPtr& port : inputs) {
            port->evaluateInputPortValue(time, iteration, arguments);
            // Other port types are pulled too but add nothing. Number inputs 2 and 3 give 1 + 2 +
            // 3 = 6; with no inputs the result is 1.
            if (const auto* number = dynamic_cast<const TKPortNumber*>(port.get()))
                sum += number->getDoubleValue();
        }
        for (const TKPortPtr& port : outputPorts())
            port->setValue(sum);
        ++executions;
        setIsRendering(false);
        return true;
    }

    // Hides the inherited make(), which would build the base class and so lack this render().
    static std::shared_ptr<TKPatchTestStandIn> make(QStringList inputs, QStringList outputs)
    {
        fillRegistry();
        auto patch = std::make_shared<TKPatchTestStandIn>();
        patch->inputKeys = inputs;
        patch->outputKeys = outputs;
        for (const QString& key : inputs)
            patch->inputTables[key] = table(TKCompositionConstants::TKPortTypeNumber);
        for (const QString& key : outputs)
            patch->outputTables[key] = table(TKCompositionConstants::TKPortTypeNumber);
        patch->generatePorts();
        return patch;
    }

private:
    // With -1 as the starting time, a first render at (0, 0) is not mistaken for a repeat.
    double m_time = -1.0;
    int64_t m_iteration = 0;
};

// Translates nothing and keeps the reported errors.
class TestImporter : public TKCompositionImporterProtocol {
public:
    // In the order reported; nothing here clears it, so a reused importer keeps earlier entries.
    std::vector<std::pair<TKImportErrorType, QString>> errors;

    std::optional<QString> translatePortIdentifier(const std::optional<QString>& identifier) override { return identifier; }
    std::optional<QString> translatePatchIdentifier(const std::optional<QString>& identifier, TKDictionaryPtr&) override
    {
        return identifier;
    }
    std::optional<QString> translateInputPortKey(const std::optional<QString>& key, const TKPatch*) override { return key; }
    std::optional<QString> translateOutputPortKey(const std::optional<QString>& key, const TKPatch*) override { return key; }
    // The return type cannot express a missing key, so a fixed word takes its place.
    QString translateIvarKey(const std::optional<QString>& key, const TKPatch*) override { return key.value_or(QStringLiteral("unkown")); }
    TKDictionaryPtr getUserInfoDictionary(const TKDictionaryPtr&) override { return TKDictionary::make(); }
    void reportError(TKImportErrorType error, const QString& message) override { errors.emplace_back(error, message); }
};

} // namespace tktest
