/*
 * Assembles the dictionary a composition file is made from and, separately, walks a patch tree to
 * deliver pending port updates. The root's record comes from the writer passed in; settings,
 * attributes and groups are copied deeply, so later edits to the live document do not reach the
 * result.
 */
#include "CompositionFileWriter.h"

#include "TKComposition.h"
#include "TKCompositionConstants.h"
#include "TKPatch.h"

namespace {
using C = TKCompositionConstants;
}

void CompositionFileWriter::portUIUpdatesRecursively(TKPatch& patch)
{
    for (const TKPatchPtr& subnode : patch.subnodes()) {
        if (subnode)
            portUIUpdatesRecursively(*subnode);
    }
    for (const TKPortPtr& port : patch.inputPorts()) {
        if (port && port->isPortNeedsDisplay()) {
            port->setUiTrigger(port->uiTrigger() + 1);
            // Cleared after the count goes up, so a mark set again during that call is dropped
            // too.
            port->setPortNeedsDisplay(false);
        }
    }
    for (const TKPortPtr& port : patch.outputPorts()) {
        if (port && port->isPortNeedsDisplay()) {
            // An output only announces the property; its counter is not raised.
            port->notifyChanged(TKPortProperty::uiTrigger);
            port->setPortNeedsDisplay(false);
        }
    }
}

TKDictionaryPtr CompositionFileWriter::documentSettingsRecord(const QString& editorWindowFrame, const QString& renderWindowFrame,
                                                              const TKDictionaryPtr& editorSettings)
{
    // Null editor settings become an empty dictionary, so the record has all three keys.
    return TKDictionary::make({
        {C::TKEditorEditorWindowFrameKey, editorWindowFrame},
        {C::TKEditorRenderWindowFrameKey, renderWindowFrame},
        {C::TKEditorSettingsKey, TKValue(editorSettings ? editorSettings->deepCopy() : TKDictionary::make())},
    });
}

TKDictionaryPtr CompositionFileWriter::topDictionary(const TKComposition* composition, const TKDictionaryPtr& documentSettings,
                                                     const TKValue& parameterGroups, const TKRecordWriter& writer)
{
    auto top = TKDictionary::make();
    top->insert(C::TKCompositionFileFrameworkVersion, QStringLiteral("1.0"));
    if (composition) {
        // Without a composition or a root patch this entry is absent, but settings and groups are
        // still written.
        if (const TKPatchPtr root = composition->rootPatch())
            top->insert(C::TKCompositionRootPatchKey, TKValue(writer.dictionaryRepresentation(*root)));
    }
    top->insert(C::TKDocumentSettingsKey,
                TKValue(documentSettings ? documentSettings->deepCopy() : documentSettingsRecord(QString(), QString(), nullptr)));
    if (composition) {
        if (const TKDictionaryPtr attributes = composition->attributes()) {
            // Attributes under these keys are skipped, or they would replace the entries made
            // here. The user info is not among them: Document::fileDictionary stores it in the
            // attributes first, and the loop below carries it into the file.
            static const QStringList ownEntries{C::TKCompositionFileFrameworkVersion, C::TKCompositionRootPatchKey,
                                               C::TKDocumentSettingsKey, C::TKCompositionPatchParameterGroups};
            for (const auto& [key, value] : attributes->entries()) {
                if (!ownEntries.contains(key))
                    top->insert(key, value.deepCopy());
            }
        }
    }
    // An array value whose pointer is null counts as no groups and is written as an empty
    // dictionary.
    const bool hasGroups = (parameterGroups.isArray() && parameterGroups.array()) || parameterGroups.isDictionary();
    top->insert(C::TKCompositionPatchParameterGroups, hasGroups ? parameterGroups.deepCopy() : TKValue(TKDictionary::make()));
    return top;
}
