/*
 * Turns raw numbers and texts into plug-in modes, and timebase modes back into text. Each reader
 * gives none for a value outside its enum, so callers can tell bad data from a real mode.
 */
#include "TKCompositionConstants.h"

std::optional<TKPlugInExecutionMode> TKPlugInExecutionModeFromRawValue(int64_t raw)
{
    // The range is tested before the cast, which would accept 7 without complaint. Execution modes
    // start at 1, so 0 is refused here although the other two readers take it.
    if (raw >= 1 && raw <= 3)
        return static_cast<TKPlugInExecutionMode>(raw);
    return std::nullopt;
}

std::optional<TKPlugInTimeMode> TKPlugInTimeModeFromRawValue(int64_t raw)
{
    if (raw >= 0 && raw <= 2)
        return static_cast<TKPlugInTimeMode>(raw);
    return std::nullopt;
}

std::optional<TKPlugInTimebaseMode> TKPlugInTimebaseModeFromRawValue(int64_t raw)
{
    if (raw >= 0 && raw <= 2)
        return static_cast<TKPlugInTimebaseMode>(raw);
    return std::nullopt;
}

QString TKTimebaseModeString(TKPlugInTimebaseMode mode)
{
    switch (mode) {
    case TKPlugInTimebaseMode::kTKPlugInTimebaseModeParent: return QStringLiteral("parent");
    case TKPlugInTimebaseMode::kTKPlugInTimebaseModeLocal: return QStringLiteral("local");
    case TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal: return QStringLiteral("external");
    }
    // Reached only by a value that is none of the three enumerators.
    return QStringLiteral("parent");
}

std::optional<TKPlugInTimebaseMode> TKTimebaseModeFromString(const QString& text)
{
    // The whole text must match, case included: "Parent" gives none.
    if (text == QLatin1String("parent"))
        return TKPlugInTimebaseMode::kTKPlugInTimebaseModeParent;
    if (text == QLatin1String("local"))
        return TKPlugInTimebaseMode::kTKPlugInTimebaseModeLocal;
    if (text == QLatin1String("external"))
        return TKPlugInTimebaseMode::kTKPlugInTimebaseModeExternal;
    return std::nullopt;
}
