#pragma once

#include "TKPatchLibrary.h"

#include <QString>
#include <QStringList>

// The entry object of the core library. Its first use registers every patch class, the port
// classes and the proxy port class with TKPatchManager::shared(); it also serves as the patch
// catalogue.
class TKComposerCore : public TKPatchLibrary {
public:
    // Made once, thread-safely, on first use.
    static TKComposerCore& shared();

    QHash<QString, const TKPatchClass*> patches() const override;
    QStringList patchNames() const override;
    std::vector<const TKPatchClass*> patchTypes() const override;
    QString patchDescription(const QString& name) const override;

    // The patch type identifiers in registration order, registered or not yet built.
    static QStringList registrationOrder();

    TKComposerCore(const TKComposerCore&) = delete;
    TKComposerCore& operator=(const TKComposerCore&) = delete;

private:
    TKComposerCore();
    void commonInit();
};
