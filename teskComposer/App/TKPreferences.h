#pragma once

#include "TKSignal.h"

#include <QSettings>
#include <QString>

#include <array>
#include <memory>
#include <optional>

// The user's preferences, kept in the application's settings. One shared instance; views observe
// objectWillChange and read the values again. Main thread only.
class TKPreferences {
public:
    enum class UserInterfaceTheme : int { dark = 1, light = 2, system = 3 };
    enum class GridSize : int { small = 100, medium = 200, large = 400 };
    enum class LineStyle { lines, curves, rectangular };

    static constexpr std::array<UserInterfaceTheme, 3> allUserInterfaceThemes{UserInterfaceTheme::dark, UserInterfaceTheme::light,
                                                                               UserInterfaceTheme::system};
    static constexpr std::array<GridSize, 3> allGridSizes{GridSize::small, GridSize::medium, GridSize::large};
    static constexpr std::array<LineStyle, 3> allLineStyles{LineStyle::lines, LineStyle::curves, LineStyle::rectangular};

    static std::optional<UserInterfaceTheme> userInterfaceThemeFromRawValue(int raw);
    static std::optional<GridSize> gridSizeFromRawValue(int raw);
    static QString rawValue(LineStyle style);
    static std::optional<LineStyle> lineStyleFromRawValue(const QString& raw);
    // The texts of the settings window.
    static QString title(UserInterfaceTheme theme);
    static QString title(GridSize size);
    static QString title(LineStyle style);

    static TKPreferences& shared();

    // Over the given settings (tests pass their own); the default is the application's.
    explicit TKPreferences(std::unique_ptr<QSettings> settings = nullptr);

    UserInterfaceTheme userInterfaceTheme() const;
    void setUserInterfaceTheme(UserInterfaceTheme theme);
    double dafaultEditorZoom() const;
    void setDafaultEditorZoom(double zoom);
    bool showGrid() const;
    void setShowGrid(bool show);
    GridSize gridSize() const;
    void setGridSize(GridSize size);
    LineStyle lineStyle() const;
    void setLineStyle(LineStyle style);

    // Fires once after a stored value really changed.
    TKSignal<> objectWillChange;

private:
    template <typename T, typename Read>
    void write(const QString& key, const T& newValue, Read read);

    std::unique_ptr<QSettings> m_settings;
};
