#pragma once

// Geometry of the curve editor, without widgets:
//   CurveMapping        model point (time, value) <-> canvas point, for one canvas size, its
//                       insets and the shown ranges (Timelines::zoomedRange(), widened to double)
//   CurveDisplayList    what the canvas draws and hit-tests, in paint order: per timeline (store
//                       order) its strokes, then its handles; each item names its timeline, key
//                       frame and point. Strokes are drawn and hit inside the plot frame only;
//                       a handle beyond it is drawn at its edge, so every key frame shows
//   buildCurveDisplayList(store, mapping, dragged) builds it, in time linear in the key frames;
//                       what cannot be seen is left out, so that the list of a curve of any size
//                       stays about as long as the canvas is wide: segments outside the frame,
//                       connectors that their anchor's handle covers, and handles whose centre
//                       shares a pixel with a handle of the same size and timeline drawn above
//                       them; segments within one pixel column are joined into one stroke (the
//                       column's envelope of them). A pixel column holding more than 10 handles
//                       of one size and timeline draws at most 10 of them (those at its highest
//                       and lowest row and one per eighth of the rows between) and the connectors
//                       of drawn handles only; the dragged key frame's handles are always drawn
//   curveKeyFrame, curvePoint: the model objects an item or a point key names
// Hit testing is CurveHitTest.h's, painting CurvePainting.h's.

#include "Patches/Timeline/Timelines.h"

class KeyFrame;
class QPainterPath;
class TimeValue;
using KeyFramePtr = std::shared_ptr<KeyFrame>;
using TimeValuePtr = std::shared_ptr<TimeValue>;

#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <cstdint>
#include <memory>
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
    // Where the grid lies, right of the value labels and above the time labels: from the left
    // inset to the right edge, from the top edge to the bottom inset.
    QRectF plotFrame() const;
    // Where a handle of the radius is drawn for a canvas point: the point, kept inside the plot
    // frame (by the radius) when it lies beyond it.
    QPointF handleCentre(QPointF canvasPoint, double radius) const;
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

enum class CurveItemKind : uint8_t { line, cubic, circle };

enum class CurveItemRole : uint8_t {
    segment,     // cubic between two key frames (a line across a pixel column for several)
    flatLine,    // before the first or after the last key frame
    connector,   // anchor to a control's handle
    limitLine,   // bound of the dragged point
    handle,      // anchor or control circle (its grip is 3 radii)
};

// One thing drawn. Its look follows from its role, its point and its timeline
// (CurveDisplayList::style), so that the list of a large curve stays compact; its canvas points
// are held in single precision for the same reason.
struct CurveItem {
    CurveItemKind kind = CurveItemKind::line;
    CurveItemRole role = CurveItemRole::segment;
    CurvePointRole point = CurvePointRole::none;
    int timelineIndex = -1;
    int keyFrameIndex = -1;
    // line: p0 -> p1; cubic: p0, c0, c1, p1; circle: centre p0.
    std::array<float, 8> points{};

    QPointF p0() const { return at(0); }
    QPointF c0() const { return at(1); }
    QPointF c1() const { return at(2); }
    QPointF p1() const { return at(3); }
    void setPoint(int index, QPointF p)
    {
        points[size_t(2 * index)] = float(p.x());
        points[size_t(2 * index + 1)] = float(p.y());
    }

private:
    QPointF at(int index) const { return {points[size_t(2 * index)], points[size_t(2 * index + 1)]}; }
};

// How an item is drawn.
struct CurveItemStyle {
    QColor color;
    double opacity = 1.0;
    double width = 0.0;  // stroke width
    double radius = 0.0; // circle
    // Dash pattern in canvas points (on, off); {0, 0} for a solid stroke.
    std::array<double, 2> dash{0.0, 0.0};

    bool isDashed() const { return dash[0] > 0.0; }
};

// What the items of one timeline take from it.
struct CurveTimelineStyle {
    QColor color;
    double opacity = 1.0; // 0 for a hidden timeline
    bool selected = false;
};

// A point identified as the canvas keeps its view state: timeline and key-frame index.
struct CurvePointKey {
    int timelineIndex = -1;
    int keyFrameIndex = -1;
    CurvePointRole point = CurvePointRole::none;
    bool isValid() const { return timelineIndex >= 0 && keyFrameIndex >= 0 && point != CurvePointRole::none; }
    friend bool operator==(const CurvePointKey&, const CurvePointKey&) = default;
};

struct CurveBuildScratch;

struct CurveDisplayList {
    std::vector<CurveItem> items;
    // One per timeline of the store, in store order.
    std::vector<CurveTimelineStyle> timelines;
    // The plot frame of the mapping it was built for: strokes show and take presses inside it.
    QRectF strokeClip;
    // The anchors with no finite time or value, in store and key-frame order: drawn nowhere, the
    // editor lists them so that they can be edited or deleted.
    std::vector<CurvePointKey> unplaced;
    // Working memory of the build, kept for the next build into the list.
    std::shared_ptr<CurveBuildScratch> scratch;

    // Segments and flat lines in the timeline's colour, 4 wide when it is selected and 2
    // otherwise, flat lines dashed 10, 5; connectors 1 wide; handles filled, radius 5 for an
    // anchor and 2.5 for a control; limit lines red, 2 wide, dashed 8, 3, shown whatever the
    // timeline's opacity.
    CurveItemStyle style(const CurveItem& item) const;
};


// The list drawn for the store under the mapping; `dragged` adds the limit lines of the point
// being dragged. Key frames with a non-finite point draw nothing of their own; finite points
// that map too far away for drawing (a value of 1e308) are drawn at the plot frame's edge.
CurveDisplayList buildCurveDisplayList(const Timelines& store, const CurveMapping& mapping,
                                       const CurvePointKey& dragged = {});
// The same into `list`, whose storage is kept for the next build (a repaint of a large curve
// then touches no fresh memory).
void buildCurveDisplayList(const Timelines& store, const CurveMapping& mapping, const CurvePointKey& dragged,
                           CurveDisplayList& list);

// Takes the timelines' colours, visibility and selection into the list again (they change no
// item); a list of another number of timelines is left as it is.
void refreshCurveDisplayStyles(const Timelines& store, CurveDisplayList& list);

// The key frame and point of the store an item or key names; none when it is gone.
KeyFramePtr curveKeyFrame(const Timelines& store, int timelineIndex, int keyFrameIndex);
TimeValuePtr curvePoint(const Timelines& store, const CurvePointKey& key);

// The path of a line or cubic item, as drawn and hit.
QPainterPath curveItemPath(const CurveItem& item);
