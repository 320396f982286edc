#include "TKPatchMacro.h"

// Everything a macro does is the container behaviour of TKPatch.
