/*
 * Keeps preferences in QSettings and converts between stored raw values and enums. Getters read
 * the settings on every call and fall back to a fixed default when nothing usable is stored, so
 * callers need no error handling. Setters go through write(), which compares what the getter
 * answers before and after storing and emits objectWillChange only on a difference.
 */
#include "TKPreferences.h"

namespace {

// These names, spelling included, are where existing settings are stored; after a change to one,
// the old value is no longer found and the default applies.
const QString kThemeKey = QStringLiteral("userInterfaceTheme");
const QString kZoomKey = QStringLiteral("dafaultEditorZoom");
const QString kShowGridKey = QStringLiteral("showGrid");
const QString kGridSizeKey = QStringLiteral("gridSize");
const QString kLineStyleKey = QStringLiteral("lineStyle");

} // namespace

// Searches the known themes instead of casting, so a stored 4 gives none and not an enum value
// without a name.
std::optional<TKPreferences::UserInterfaceTheme> TKPreferences::userInterfaceThemeFromRawValue(int raw)
{
    for (auto theme : allUserInterfaceThemes)
        if (static_cast<int>(theme) == raw)
            return theme;
    return std::nullopt;
}

std::optional<TKPreferences::GridSize> TKPreferences::gridSizeFromRawValue(int raw)
{
    for (auto size : allGridSizes)
        if (static_cast<int>(size) == raw)
            return size;
    return std::nullopt;
}

// The stored text is separate from the enumerator's name and from title(): lines is stored as
// "straight" and shown as "Lines".
QString TKPreferences::rawValue(LineStyle style)
{
    switch (style) {
    case LineStyle::lines: return QStringLiteral("straight");
    case LineStyle::curves: return QStringLiteral("curves");
    case LineStyle::rectangular: return QStringLiteral("rectangular");
    }
    return QStringLiteral("curves");
}

// Searches by rawValue(), so the two directions cannot disagree; "straight" gives lines, while
// "lines" gives none.
std::optional<TKPreferences::LineStyle> TKPreferences::lineStyleFromRawValue(const QString& raw)
{
    for (auto style : allLineStyles)
        if (rawValue(style) == raw)
            return style;
    return std::nullopt;
}

QString TKPreferences::title(UserInterfaceTheme theme)
{
    switch (theme) {
    case UserInterfaceTheme::dark: return QStringLiteral("Dark");
    case UserInterfaceTheme::light: return QStringLiteral("Light");
    case UserInterfaceTheme::system: return QStringLiteral("System");
    }
    return QString();
}

QString TKPreferences::title(GridSize size)
{
    switch (size) {
    case GridSize::small: return QStringLiteral("Small");
    case GridSize::medium: return QStringLiteral("Medium");
    case GridSize::large: return QStringLiteral("Large");
    }
    return QString();
}

QString TKPreferences::title(LineStyle style)
{
    switch (style) {
    case LineStyle::lines: return QStringLiteral("Lines");
    case LineStyle::curves: return QStringLiteral("Curves");
    case LineStyle::rectangular: return QStringLiteral("Rectangular");
    }
    return QString();
}

TKPreferences& TKPreferences::shared()
{
    static TKPreferences preferences;
    return preferences;
}

// A default QSettings takes its location from the application's organization and name, so these
// must be set before the first call of shared().
TKPreferences::TKPreferences(std::unique_ptr<QSettings> settings)
    : m_settings(settings ? std::move(settings) : std::make_unique<QSettings>())
{
}

// Compares through the getter, not the raw setting: storing dark where nothing was stored writes 1
// but emits nothing, as the getter answered dark already. Observers are told after the write and
// can read the new value.
template <typename T, typename Read>
void TKPreferences::write(const QString& key, const T& newValue, Read read)
{
    const auto oldValue = read();
    m_settings->setValue(key, newValue);
    if (read() != oldValue)
        objectWillChange.emit();
}

TKPreferences::UserInterfaceTheme TKPreferences::userInterfaceTheme() const
{
    bool ok = false;
    const int raw = m_settings->value(kThemeKey).toInt(&ok);
    if (!ok)
        return UserInterfaceTheme::dark;
    // A number that is no theme, such as 7, counts as dark, just like a missing value.
    return userInterfaceThemeFromRawValue(raw).value_or(UserInterfaceTheme::dark);
}

void TKPreferences::setUserInterfaceTheme(UserInterfaceTheme theme)
{
    write(kThemeKey, static_cast<int>(theme), [this] { return userInterfaceTheme(); });
}

double TKPreferences::dafaultEditorZoom() const
{
    bool ok = false;
    const double zoom = m_settings->value(kZoomKey).toDouble(&ok);
    // Any number is accepted as it is; no range is applied here.
    return ok ? zoom : 1.0;
}

void TKPreferences::setDafaultEditorZoom(double zoom)
{
    write(kZoomKey, zoom, [this] { return dafaultEditorZoom(); });
}

bool TKPreferences::showGrid() const
{
    const QVariant value = m_settings->value(kShowGridKey);
    return value.isValid() ? value.toBool() : false;
}

void TKPreferences::setShowGrid(bool show)
{
    write(kShowGridKey, show, [this] { return showGrid(); });
}

TKPreferences::GridSize TKPreferences::gridSize() const
{
    bool ok = false;
    const int raw = m_settings->value(kGridSizeKey).toInt(&ok);
    if (!ok)
        return GridSize::medium;
    return gridSizeFromRawValue(raw).value_or(GridSize::medium);
}

void TKPreferences::setGridSize(GridSize size)
{
    write(kGridSizeKey, static_cast<int>(size), [this] { return gridSize(); });
}

TKPreferences::LineStyle TKPreferences::lineStyle() const
{
    // A missing value reads as empty text, which matches no style and so gives curves.
    return lineStyleFromRawValue(m_settings->value(kLineStyleKey).toString()).value_or(LineStyle::curves);
}

void TKPreferences::setLineStyle(LineStyle style)
{
    write(kLineStyleKey, rawValue(style), [this] { return lineStyle(); });
}
