#pragma once

#include "TKPatchClass.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

// A catalogue of the available patch classes, for the application's patch library.
class TKPatchLibrary {
public:
    virtual ~TKPatchLibrary() = default;

    // Type identifier -> class.
    virtual QHash<QString, const TKPatchClass*> patches() const = 0;
    // Localized names of all classes, sorted by character code.
    virtual QStringList patchNames() const = 0;
    // All classes, in no defined order.
    virtual std::vector<const TKPatchClass*> patchTypes() const = 0;
    // The description of the class with exactly that localized name; empty when there is none.
    virtual QString patchDescription(const QString& name) const = 0;
};
