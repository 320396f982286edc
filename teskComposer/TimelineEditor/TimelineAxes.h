#pragma once

#include "Patches/Timeline/Timelines.h"

#include <QLineF>
#include <QPainter>
#include <QPointF>
#include <QString>

#include <vector>

// The grid of the curve editor: one line and one label per tick of the time and value lists, in
// canvas coordinates (origin top left, y down), with the curves' mapping:
//   X = hi + 20 + (w - 2 hi) (t - xl) / (xu - xl),  Y = vi + (h - 2 vi) - 20 - (h - 2 vi) (v - yl) / (yu - yl).
// A time tick's line runs from the bottom inset up to the top edge, its label 20 below the line's
// foot; a value tick's line runs from the left inset to the right edge, its label 20 left of it.
// A tick that rounds to 0 at one decimal is the zero line (black, 1.5 wide), every other one grey
// and 0.5 wide. An axis whose visible range has no finite positive length, and a tick that is not
// finite, draw nothing.
class TimelineAxes {
public:
    static constexpr double kLabelOffset = 20;
    static constexpr double kZeroLineWidth = 1.5;
    static constexpr double kGridLineWidth = 0.5;
    static constexpr double kLabelFontSize = 10;
    static constexpr double kLabelOpacity = 0.4;

    struct Line {
        QLineF line;
        bool zero = false; // the black zero line
        float tick = 0.0f;
        friend bool operator==(const Line&, const Line&) = default;
    };
    struct Label {
        QPointF centre;
        QString text;
        friend bool operator==(const Label&, const Label&) = default;
    };
    struct Geometry {
        double width = 1000;
        double height = 500;
        double horizontalInset = 30;
        double verticalInset = 30;
    };

    // Time ticks first, then value ticks, each in list order.
    std::vector<Line> lines;
    std::vector<Label> labels;

    static TimelineAxes build(const Geometry& geometry, const Timelines::ZoomedRange& visible, const std::vector<float>& xValues,
                              const std::vector<float>& yValues);

    // Draws the lines, then the labels (in the painter's font at kLabelFontSize points).
    void paint(QPainter& painter) const;

    // Whether the tick is drawn as the zero line.
    static bool isZeroTick(float tick);
    // "%.2f", whatever the locale.
    static QString labelText(float tick);
};
