#pragma once

#include "TKValue.h"

// A patch that keeps the state dictionary it was read from because it cannot represent all of
// it: the record writer writes its settings and the states of ports it lacks back as they were
// read.
class TKKeptRecord {
public:
    virtual ~TKKeptRecord() = default;
    // The state as read; none while the patch writes its own record. Read under the graph lock.
    virtual TKDictionaryPtr keptRecordState() const = 0;
};
