/*
 * Decides from a frame's arguments whether the composition is an image filter; missing arguments
 * or a non-string type count as no.
 */
#include "TKPatchRoot.h"

bool TKPatchRoot::isImageFilterFrame(const TKFrameArguments& arguments)
{
    if (!arguments)
        return false;
    const TKValue* type = arguments->find(TKCompositionTypeArgumentKey);
    return type && type->isString() && type->string() == ImageFilterCompositionType;
}
