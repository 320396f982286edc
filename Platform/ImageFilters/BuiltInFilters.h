// The registry's built-in catalogue: every category's filters.
#pragma once

#include "ImageFilters/FilterDescriptor.h"

#include <vector>

namespace imf {

// The descriptors of the built-in catalogue, category by category.
std::vector<FilterDescriptor> builtInFilterDescriptors();

} // namespace imf
