/*
 * Edits the shared preferences through a form and keeps no values of its own. A user's choice is
 * written to the preferences by a slot, and their change signal runs showValues(), which reads the
 * controls back from them. The pickers store each case's number as item data, so choices are
 * matched by case and not by title.
 */
#include "MacPrefsViewGeneral.h"

#include "App/TKPreferences.h"
#include "Maker/ZRViewModifiers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>

#include <array>

namespace {

// A picker over all cases of an enumeration, each item holding its case.
template <typename Enum, size_t N>
QComboBox* picker(const std::array<Enum, N>& cases)
{
    auto* box = new QComboBox();
    for (const Enum value : cases)
        box->addItem(TKPreferences::title(value), static_cast<int>(value));
    box->setFixedWidth(MacPrefsViewGeneral::pickerWidth);
    return box;
}

template <typename Enum>
void showCase(QComboBox* box, Enum value)
{
    const QSignalBlocker blocker(box);
    // A case that is not among the items makes findData() return -1, which leaves the box without
    // a selection.
    box->setCurrentIndex(box->findData(static_cast<int>(value)));
}

} // namespace

MacPrefsViewGeneral::MacPrefsViewGeneral(TKPreferences& preferences, QWidget* parent) : QWidget(parent), m_preferences(preferences)
{
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setVerticalSpacing(20);

    m_grid = new QCheckBox();
    m_gridSize = picker(TKPreferences::allGridSizes);
    auto* gridRow = new QWidget();
    auto* gridLayout = new QHBoxLayout(gridRow);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->addWidget(m_grid);
    gridLayout->addWidget(m_gridSize);
    gridLayout->addStretch(1);
    form->addRow(QStringLiteral("Grid"), gridRow);

    m_lineStyle = picker(TKPreferences::allLineStyles);
    form->addRow(QStringLiteral("Line Style"), ZRViewKit::leftAligned(m_lineStyle));

    m_theme = picker(TKPreferences::allUserInterfaceThemes);
    auto* themeLabel = new QLabel(QStringLiteral("Theme"));
    form->addRow(themeLabel, ZRViewKit::leftAligned(m_theme));
    ZRViewKit::enabled(themeLabel, false);
    ZRViewKit::enabled(m_theme, false);

    connect(m_grid, &QCheckBox::toggled, this, [this](bool on) { m_preferences.setShowGrid(on); });
    // activated comes from the user's choice and not from setCurrentIndex(), so showing a value
    // does not write it back.
    connect(m_gridSize, &QComboBox::activated, this, [this](int index) {
        if (const auto size = TKPreferences::gridSizeFromRawValue(m_gridSize->itemData(index).toInt()))
            m_preferences.setGridSize(*size);
    });
    connect(m_lineStyle, &QComboBox::activated, this, [this](int index) {
        // The item data serves as an index here, so allLineStyles must list its cases in the order
        // of their values, starting at 0.
        m_preferences.setLineStyle(TKPreferences::allLineStyles[static_cast<size_t>(m_lineStyle->itemData(index).toInt())]);
    });
    m_connection = m_preferences.objectWillChange.connect([this] { showValues(); });
    showValues();
}

void MacPrefsViewGeneral::showValues()
{
    {
        // Without the block, setChecked() would emit toggled and call setShowGrid() while a change
        // is still being shown.
        const QSignalBlocker blocker(m_grid);
        m_grid->setChecked(m_preferences.showGrid());
    }
    m_gridSize->setEnabled(m_preferences.showGrid());
    showCase(m_gridSize, m_preferences.gridSize());
    showCase(m_lineStyle, m_preferences.lineStyle());
    showCase(m_theme, m_preferences.userInterfaceTheme());
}
