// How the catalogue's filters are made: a category file declares its filters with the records of
// CatalogueRecords.h, builds their images from the shader code of CatalogueShaders.h, and says
// where its kernel-language stages read with CatalogueReads.h.
#pragma once

#include "ImageFilters/CatalogueReads.h"
#include "ImageFilters/CatalogueRecords.h"
#include "ImageFilters/CatalogueShaders.h"

#include <vector>

namespace imf::catalogue {

// The catalogue's filters, one list per category file; builtInFilterDescriptors() appends them.
std::vector<FilterDescriptor> colorEffectFilters(); // ColorEffectFilters.cpp
std::vector<FilterDescriptor> colorAdjustmentFilters(); // ColorAdjustmentFilters.cpp
std::vector<FilterDescriptor> compositeOperationFilters(); // CompositeOperationFilters.cpp
std::vector<FilterDescriptor> generatorFilters();     // GeneratorFilters.cpp
std::vector<FilterDescriptor> gradientFilters();      // GradientFilters.cpp
std::vector<FilterDescriptor> halftoneEffectFilters(); // HalftoneEffectFilters.cpp
std::vector<FilterDescriptor> blurFilters();        // BlurFilters.cpp
std::vector<FilterDescriptor> sharpenFilters();     // SharpenFilters.cpp
std::vector<FilterDescriptor> stylizeFilters();     // StylizeFilters.cpp
std::vector<FilterDescriptor> distortionEffectFilters();   // DistortionEffectFilters.cpp
std::vector<FilterDescriptor> geometryAdjustmentFilters(); // GeometryAdjustmentFilters.cpp
std::vector<FilterDescriptor> tileEffectFilters();         // TileEffectFilters.cpp
std::vector<FilterDescriptor> reductionFilters();   // ReductionFilters.cpp
std::vector<FilterDescriptor> transitionFilters();  // TransitionFilters.cpp

} // namespace imf::catalogue
