#include "TKPatchRoot.h"
