#pragma once

#include "Patches/Timeline/Timelines.h"

#include <QFont>
#include <QLineF>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <vector>

// The grid of the curve editor: one line and one label per tick of the time and value lists, in
// canvas coordinates (origin top left, y down), with the curves' mapping:
//   X = hi + 20 + (w - 2 hi) (t - xl) / (xu - xl),  Y = vi + (h - 2 vi) - 20 - (h - 2 vi) (v - yl) / (yu - yl).
// A time tick's line runs from the bottom inset up to the top edge, its label centred 20 below
// the line's foot; a value tick's line runs from the left inset to the right edge, its label
// ending kLabelGap left of it. Only ticks whose line lies in the plot frame (right of the left
// inset, above the bottom inset) are drawn, and every label lies inside the canvas: a label at
// an edge is moved in, and a value label wider than the inset leaves room for is cut short with
// an ellipsis. Labels are set in a font of kLabelPixelSize pixels, the canvas's own unit.
// A tick that rounds to 0 at one decimal is the zero line (black, 1.5 wide), every other one grey
// and 0.5 wide. An axis whose visible range has no finite positive length, and a tick that is not
// finite, draw nothing.
class TimelineAxes {
public:
    static constexpr double kLabelOffset = 20;
    static constexpr double kLabelGap = 4;
    // Space kept between a value label and the canvas's left edge.
    static constexpr double kLabelMargin = 2;
    static constexpr int kLabelPixelSize = 10;
    static constexpr double kZeroLineWidth = 1.5;
    static constexpr double kGridLineWidth = 0.5;
    static constexpr double kLabelOpacity = 0.4;

    struct Line {
        QLineF line;
        bool zero = false; // the black zero line
        double tick = 0.0;
        friend bool operator==(const Line&, const Line&) = default;
    };
    struct Label {
        QRectF box; // the text's box, inside the canvas
        QString text;
        friend bool operator==(const Label&, const Label&) = default;
    };
    struct Geometry {
        double width = 1000;
        double height = 500;
        double horizontalInset = 30;
        double verticalInset = 30;
    };
    // Decimals of each axis's labels.
    struct Format {
        int timeDecimals = 2;
        int valueDecimals = 2;
    };

    // Time ticks first, then value ticks, each in list order.
    std::vector<Line> lines;
    std::vector<Label> labels;

    static TimelineAxes build(const Geometry& geometry, const Timelines::ZoomedRange& visible, const std::vector<double>& xValues,
                              const std::vector<double>& yValues, const Format& format);
    // With two decimals on both axes.
    static TimelineAxes build(const Geometry& geometry, const Timelines::ZoomedRange& visible, const std::vector<double>& xValues,
                              const std::vector<double>& yValues);

    // Draws the lines, then the labels.
    void paint(QPainter& painter) const;

    // Whether the tick is drawn as the zero line.
    static bool isZeroTick(double tick);
    // The tick with that many decimals ("%.2f" by default), whatever the locale.
    static QString labelText(double tick, int decimals = 2);
    // The decimals that tell neighbouring ticks of the step apart: 2, or more for a step below
    // 0.01 (at most 9).
    static int decimalsFor(double step);
    // The labels' font, and the size of a label's text in it.
    static QFont labelFont();
    static QSizeF labelSize(const QString& text);
};
