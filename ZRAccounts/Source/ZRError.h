#pragma once

#include <QString>
#include <QVariantMap>

// An error of the accounts library: a domain, a code and the texts a host shows.
struct ZRError {
    // Keys of userInfo.
    static inline const QString descriptionKey = QStringLiteral("localizedDescription");
    static inline const QString failureReasonKey = QStringLiteral("localizedFailureReason");
    static inline const QString recoverySuggestionKey = QStringLiteral("localizedRecoverySuggestion");

    QString domain;
    qint64 code = 0;
    QVariantMap userInfo;

    // The description of userInfo, else the generic one naming domain and code.
    QString localizedDescription() const;
    QString failureReason() const { return userInfo.value(failureReasonKey).toString(); }
    QString recoverySuggestion() const { return userInfo.value(recoverySuggestionKey).toString(); }

    friend bool operator==(const ZRError&, const ZRError&) = default;
};
