#pragma once

#include <QString>

#include <optional>

// The kinds of problem a composition reader reports; the raw value is the printed name.
enum class TKImportErrorType {
    missingPatch,
    missingPatchType,
    missingPort,
    connectionError,
    missingPortType,
    missingIvar,
    otherError,
};

inline QString TKRawValue(TKImportErrorType type)
{
    switch (type) {
    case TKImportErrorType::missingPatch: return QStringLiteral("Missing Patch");
    case TKImportErrorType::missingPatchType: return QStringLiteral("Missing Patch Type");
    case TKImportErrorType::missingPort: return QStringLiteral("Missing Port");
    case TKImportErrorType::connectionError: return QStringLiteral("Connection Error");
    case TKImportErrorType::missingPortType: return QStringLiteral("Missing Port Type");
    case TKImportErrorType::missingIvar: return QStringLiteral("Missing iVar");
    case TKImportErrorType::otherError: return QStringLiteral("Import Error");
    }
    return QString();
}

// Exactly one of the seven printed names; none for any other text.
inline std::optional<TKImportErrorType> TKImportErrorTypeFromRawValue(const QString& raw)
{
    for (int i = 0; i <= static_cast<int>(TKImportErrorType::otherError); ++i) {
        const auto type = static_cast<TKImportErrorType>(i);
        if (TKRawValue(type) == raw)
            return type;
    }
    return std::nullopt;
}
