#pragma once

// Geometry of the curve editor, without widgets:
//   CurveMapping        model point (time, value) <-> canvas point, for one canvas size, its
//                       insets and the shown ranges (Timelines::zoomedRange(), widened to double)
//   CurveDisplayList    what the canvas draws and hit-tests, in paint order: per timeline (store
//                       order) its strokes, then its handles; each item names its timeline, key
//                       frame and point
//   buildCurveDisplayList(store, mapping, dragged) builds it, in time linear in the key frames

#include "Patches/Timeline/Timelines.h"

class KeyFrame;
class TimeValue;
using KeyFramePtr = std::shared_ptr<KeyFrame>;
using TimeValuePtr = std::shared_ptr<TimeValue>;

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The visible ranges shift the plotted area this far right and up from the inset rectangle.
inline constexpr double kCurvePlotOffset = 20.0;
inline constexpr double kCurveAnchorRadius = 5.0;
inline constexpr double kCurveControlRadius = 2.5;

struct CurveMapping {
    QSizeF size{1000.0, 500.0};
    double horizontalInset = 30.0;
    double verticalInset = 30.0;
    double xl = 0.0, xu = 1.0; // time
    double yl = 0.0, yu = 1.0; // value

    static CurveMapping make(QSizeF size, double horizontalInset, double verticalInset,
                             const Timelines::ZoomedRange& ranges);
    // The store's zoomed ranges (none gives 0 ... 1 on both axes).
    static CurveMapping fromStore(const Timelines* store, QSizeF size, double horizontalInset, double verticalInset);

    // Plot width and height: the size less both insets.
    double plotWidth() const { return size.width() - 2.0 * horizontalInset; }
    double plotHeight() const { return size.height() - 2.0 * verticalInset; }
    // Whether the mapping can be used: every quantity finite, ranges of nonzero length, a canvas
    // larger than its insets. An invalid mapping draws nothing and takes no clicks.
    bool isValid() const;

    QPointF toCanvas(double time, double value) const;
    QPointF toCanvas(QPointF modelPoint) const { return toCanvas(modelPoint.x(), modelPoint.y()); }
    // (time, value) under a canvas point.
    QPointF toModel(QPointF canvasPoint) const;
    // A canvas movement in model units (dt, dv): the value grows upwards.
    QPointF translationToModel(QPointF canvasDelta) const;
};

// Which point of a key frame an item belongs to.
enum class CurvePointRole : uint8_t { none, anchor, leftControl, rightControl };

enum class CurveItemKind : uint8_t { line, cubic, circle, text };

enum class CurveItemRole : uint8_t {
    segment,     // cubic between two key frames
    flatLine,    // before the first or after the last key frame
    connector,   // anchor to control
    limitLine,   // bound of the dragged point
    handle,      // anchor or control circle (its grip is 3 radii)
    label,       // text
};

struct CurveItem {
    CurveItemKind kind = CurveItemKind::line;
    CurveItemRole role = CurveItemRole::segment;
    CurvePointRole point = CurvePointRole::none;
    // line: p0 -> p1; cubic: p0, c0, c1, p1; circle: centre p0; text: baseline origin p0.
    QPointF p0, c0, c1, p1;
    double radius = 0.0;
    double width = 0.0; // stroke width; for a text its advance width
    QColor color;
    double opacity = 1.0;
    // Dash pattern in canvas points (on, off); {0, 0} for a solid stroke.
    std::array<double, 2> dash{0.0, 0.0};
    QString text;
    int timelineIndex = -1;
    int keyFrameIndex = -1;

    bool isDashed() const { return dash[0] > 0.0; }
};

struct CurveDisplayList {
    std::vector<CurveItem> items;
};

// A point identified as the canvas keeps its view state: timeline and key-frame index.
struct CurvePointKey {
    int timelineIndex = -1;
    int keyFrameIndex = -1;
    CurvePointRole point = CurvePointRole::none;
    bool isValid() const { return timelineIndex >= 0 && keyFrameIndex >= 0 && point != CurvePointRole::none; }
    friend bool operator==(const CurvePointKey&, const CurvePointKey&) = default;
};

// The list drawn for the store under the mapping; `dragged` adds the limit lines of the point
// being dragged. Key frames with a non-finite point draw nothing of their own.
CurveDisplayList buildCurveDisplayList(const Timelines& store, const CurveMapping& mapping,
                                       const CurvePointKey& dragged = {});
// The same into `list`, whose storage is kept for the next build (a repaint of a large curve
// then touches no fresh memory).
void buildCurveDisplayList(const Timelines& store, const CurveMapping& mapping, const CurvePointKey& dragged,
                           CurveDisplayList& list);

// The topmost item under a canvas point: grips of 3 radii around handles, stroke outlines of the
// item's width otherwise; items of opacity 0 take no clicks. -1 for none.
int hitTestCurveDisplayList(const CurveDisplayList& list, QPointF canvasPoint);

// The key frame and point of the store an item or key names; none when it is gone.
KeyFramePtr curveKeyFrame(const Timelines& store, int timelineIndex, int keyFrameIndex);
TimeValuePtr curvePoint(const Timelines& store, const CurvePointKey& key);

class QPainter;
// Draws the list in order, antialiased; items of opacity 0 are skipped.
void paintCurveDisplayList(QPainter& painter, const CurveDisplayList& list);
