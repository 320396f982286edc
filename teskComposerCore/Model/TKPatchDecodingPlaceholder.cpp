// Placeholder definitions of the patch record decoding of TKPatch, so that the model links and
// patch classes can override them. The decoding implementation replaces this file.

#include "TKPatch.h"

// Of the set-up only the port generation, so that patches made in code get their ports.
void TKPatch::setUp(const TKDictionaryPtr&, TKCompositionImporterProtocol&)
{
    generatePorts();
}

TKPatchPtr TKPatch::createSubnode(const TKDictionaryPtr&, TKCompositionImporterProtocol&)
{
    return nullptr;
}

void TKPatch::importNotes(const TKArrayPtr&)
{
}

void TKPatch::decodeConnection(const TKDictionaryPtr&, TKCompositionImporterProtocol&)
{
}

void TKPatch::decodeInputPorts(const TKDictionaryPtr&, const QString&, TKCompositionImporterProtocol&)
{
}

void TKPatch::decodeOutputPorts(const TKDictionaryPtr&, const QString&, TKCompositionImporterProtocol&)
{
}
