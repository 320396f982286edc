/*
 * Pairs TKPatchImageWithString with the Quartz Composer class QCTextImage, translates its text,
 * font and size ports and names its inspector view.
 */
#include "Definitions/PatchDefinition.h"
#include "Inspectors/TKImageWithStringInspectorView.h"
#include "Patches/Image/TKPatchImageWithString.h"

PatchDefinition TKPatchImageWithStringDefinition()
{
    using P = TKPatchImageWithString;
    PatchDefinition definition;
    definition.tkPatchClass = &P::staticPatchClass();
    definition.qcIdentifier = QStringLiteral("QCTextImage");
    // Leading and kerning lead to an offset and a shift port, and the glyph size to the font size.
    definition.qcInputPortTranslations = {
        {QStringLiteral("inputString"), P::StringInputPortKey},
        {QStringLiteral("inputFontName"), P::FontNameInputPortKey},
        {QStringLiteral("inputGlyphSize"), P::FontSizeInputPortKey},
        {QStringLiteral("inputLeading"), P::FontLeadingOffsetInputPortKey},
        {QStringLiteral("inputKerning"), P::FontKerningShiftInputPortKey},
        {QStringLiteral("inputWidth"), P::ImageWidthInputPortKey},
        {QStringLiteral("inputHeight"), P::ImageHeightInputPortKey},
    };
    // Width and height occur on both sides with different targets: as inputs they lead to the
    // image size, as outputs to the display size. Keeping inputs and outputs in separate tables
    // lets similar names go to different ports.
    definition.qcOutputPortTranslations = {
        {QStringLiteral("outputImage"), P::ImageOutputPortKey},
        {QStringLiteral("outputWidth"), P::DisplayWidthOutputPortKey},
        {QStringLiteral("outputHeight"), P::DisplayHeightOutputPortKey},
        {QStringLiteral("outputLineCount"), P::LineCountOutputPortKey},
        {QStringLiteral("outputGlyphCount"), P::CharacterCountOutputPortKey},
    };
    definition.patchInspectorView = patchViewFactory<P, TKImageWithStringInspectorView>();
    return definition;
}
