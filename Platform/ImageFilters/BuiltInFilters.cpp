/*
 * Gathers the filter descriptors of the whole catalogue into one list by calling one function per
 * group of filters and appending what it returns, so a new group becomes known by adding its
 * function here.
 */
#include "ImageFilters/BuiltInFilters.h"

#include "ImageFilters/CatalogueConventions.h"

namespace imf {

std::vector<FilterDescriptor> builtInFilterDescriptors()
{
    std::vector<FilterDescriptor> descriptors;
    // The list of functions fixes the order of the result. Each call returns a temporary that
    // lives until its inner loop ends, so its descriptors can be moved out.
    for (std::vector<FilterDescriptor> (*part)() : {
             catalogue::colorEffectFilters,
             catalogue::colorAdjustmentFilters,
             catalogue::compositeOperationFilters,
             catalogue::generatorFilters,
             catalogue::gradientFilters,
             catalogue::halftoneEffectFilters,
             catalogue::blurFilters,
             catalogue::sharpenFilters,
             catalogue::stylizeFilters,
             catalogue::distortionEffectFilters,
             catalogue::geometryAdjustmentFilters,
             catalogue::tileEffectFilters,
             catalogue::reductionFilters,
             catalogue::transitionFilters,
         })
        for (FilterDescriptor& descriptor : part())
            descriptors.push_back(std::move(descriptor));
    return descriptors;
}

} // namespace imf
