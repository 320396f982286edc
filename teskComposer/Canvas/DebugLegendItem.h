#pragma once

#include "Editor/EditorColors.h"
#include "TKProcessedState.h"

#include <QLabel>

// One chip of the debug legend: its text at 9 points on the colour with which debug mode tints
// patches of the state, so the legend matches the nodes.
class DebugLegendItem : public QLabel {
    Q_OBJECT

public:
    static constexpr double cornerRadius = 2;

    DebugLegendItem(TKProcessedState processedState, const QString& text, QWidget* parent = nullptr);

    TKProcessedState processedState() const { return m_processedState; }
    // Untouched and evaluated have colours of their own; any other value is processed.
    static EditorColors::Name colorName(TKProcessedState state);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TKProcessedState m_processedState;
};
