#pragma once

#include "TKSignal.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class TKPreferences;

// The General tab of the settings: the grid (on or off, and its size, which can be chosen only
// while the grid is on), the line style and the theme (shown, never changed here). Follows every
// change of the preferences. Main thread.
class MacPrefsViewGeneral : public QWidget {
public:
    static constexpr int pickerWidth = 150;

    explicit MacPrefsViewGeneral(TKPreferences& preferences, QWidget* parent = nullptr);

    QCheckBox* gridCheckBox() const { return m_grid; }
    QComboBox* gridSizePicker() const { return m_gridSize; }
    QComboBox* lineStylePicker() const { return m_lineStyle; }
    QComboBox* themePicker() const { return m_theme; }

private:
    void showValues();

    TKPreferences& m_preferences;
    QCheckBox* m_grid = nullptr;
    QComboBox* m_gridSize = nullptr;
    QComboBox* m_lineStyle = nullptr;
    QComboBox* m_theme = nullptr;
    TKSignalConnection m_connection;
};
