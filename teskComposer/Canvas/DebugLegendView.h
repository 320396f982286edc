#pragma once

#include <QWidget>

class DebugLegendItem;

// The legend of debug mode: processed, evaluated and untouched chips, left to right.
class DebugLegendView : public QWidget {
    Q_OBJECT

public:
    explicit DebugLegendView(QWidget* parent = nullptr);

    // The chips in order.
    QList<DebugLegendItem*> items() const;
};
