#include "CurveGeometry.h"

#include "Patches/Timeline/KeyFrame.h"
#include "Patches/Timeline/TimeValue.h"
#include "Patches/Timeline/Timeline.h"

#include <QPainterPath>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>

namespace {

constexpr double kCurveSelectedWidth = 4.0;
constexpr double kCurveStrokeWidth = 2.0;
constexpr double kCurveConnectorWidth = 1.0;
constexpr double kCurveLimitWidth = 2.0;

QColor curveQColor(const TKColor& c)
{
    const TKColor u = c.withoutNaN();
    return QColor::fromRgbF(float(TKColor::unitComponent(u.red)), float(TKColor::unitComponent(u.green)),
                            float(TKColor::unitComponent(u.blue)), float(TKColor::unitComponent(u.alpha)));
}

CurveTimelineStyle curveTimelineStyle(const Timeline* timeline)
{
    if (!timeline)
        return {QColor(), 0.0, false};
    return {curveQColor(timeline->color()), timeline->visible() ? 1.0 : 0.0, timeline->isSelected()};
}

} // namespace

// ---- Mapping

CurveMapping CurveMapping::make(QSizeF size, double horizontalInset, double verticalInset,
                                const Timelines::ZoomedRange& ranges)
{
    CurveMapping m;
    m.size = size;
    m.horizontalInset = horizontalInset;
    m.verticalInset = verticalInset;
    m.xl = double(ranges.x.lowerBound);
    m.xu = double(ranges.x.upperBound);
    m.yl = double(ranges.y.lowerBound);
    m.yu = double(ranges.y.upperBound);
    return m;
}

CurveMapping CurveMapping::fromStore(const Timelines* store, QSizeF size, double horizontalInset, double verticalInset)
{
    const Timelines::ZoomedRange ranges =
        store ? store->zoomedRange() : Timelines::ZoomedRange{{0.0f, 1.0f}, {0.0f, 1.0f}};
    return make(size, horizontalInset, verticalInset, ranges);
}

bool CurveMapping::isValid() const
{
    const double values[] = {size.width(), size.height(), horizontalInset, verticalInset, xl, xu, yl, yu};
    for (double v : values) {
        if (!std::isfinite(v))
            return false;
    }
    const double spanX = xu - xl, spanY = yu - yl;
    return plotWidth() > 0.0 && plotHeight() > 0.0 && spanX != 0.0 && spanY != 0.0 && std::isfinite(spanX)
           && std::isfinite(spanY);
}

QPointF CurveMapping::toCanvas(double time, double value) const
{
    const double w = plotWidth(), h = plotHeight();
    return {horizontalInset + kCurvePlotOffset + w * (time - xl) / (xu - xl),
            verticalInset + h - kCurvePlotOffset - h * (value - yl) / (yu - yl)};
}

QPointF CurveMapping::toModel(QPointF canvasPoint) const
{
    const double w = plotWidth(), h = plotHeight();
    return {xl + (canvasPoint.x() - horizontalInset - kCurvePlotOffset) * (xu - xl) / w,
            yl + (h - (canvasPoint.y() - verticalInset) - kCurvePlotOffset) * (yu - yl) / h};
}

QRectF CurveMapping::plotFrame() const
{
    return QRectF(horizontalInset, 0.0, size.width() - horizontalInset, size.height() - verticalInset);
}

QPointF CurveMapping::handleCentre(QPointF canvasPoint, double radius) const
{
    const QRectF frame = plotFrame();
    const double left = frame.left() + radius, right = std::max(left, frame.right() - radius);
    const double top = frame.top() + radius, bottom = std::max(top, frame.bottom() - radius);
    // A NaN (an infinity less an infinity) sits at the frame's middle.
    const auto keep = [](double v, double low, double high) { return std::isnan(v) ? (low + high) / 2.0 : std::clamp(v, low, high); };
    return {keep(canvasPoint.x(), left, right), keep(canvasPoint.y(), top, bottom)};
}

QPointF CurveMapping::translationToModel(QPointF canvasDelta) const
{
    return {canvasDelta.x() * (xu - xl) / plotWidth(), -canvasDelta.y() * (yu - yl) / plotHeight()};
}

// ---- Display list

// Canvas points of one key frame whose anchor is finite (`valid`), as CurveProjection::stroke
// gives them.
struct CurveKeyFramePoints {
    QPointF anchor;
    QPointF left, right; // absolute canvas points of the controls
    bool valid = false;
    bool leftValid = false, rightValid = false;
    bool leftShown = false, rightShown = false;
    // Which of its handles the list draws (worked out before the connectors).
    bool anchorDrawn = false, leftDrawn = false, rightDrawn = false;
};

namespace {

struct CurveListBuilder {
    std::vector<CurveItem>& items;
    int timelineIndex = 0;

    CurveItem& add(CurveItemKind kind, CurveItemRole role, int keyFrame, CurvePointRole point)
    {
        CurveItem& item = items.emplace_back();
        item.kind = kind;
        item.role = role;
        item.point = point;
        item.timelineIndex = timelineIndex;
        item.keyFrameIndex = keyFrame;
        return item;
    }

    void line(CurveItemRole role, int keyFrame, CurvePointRole point, QPointF from, QPointF to)
    {
        CurveItem& item = add(CurveItemKind::line, role, keyFrame, point);
        item.setPoint(0, from);
        item.setPoint(3, to);
    }

    void handle(int keyFrame, CurvePointRole point, QPointF centre)
    {
        add(CurveItemKind::circle, CurveItemRole::handle, keyFrame, point).setPoint(0, centre);
    }
};

// How many key frames ahead the build fetches the model's points.
constexpr int kCurvePrefetchDistance = 16;

// How far beyond the canvas a stroke's points may lie: far enough that clipping hides the
// difference, near enough for the rasteriser's fixed-point numbers.
constexpr double kCurveFarBand = 1e5;

// The mapping as the build applies it to every point, worked out once: model points to canvas
// points held within kCurveFarBand of the canvas (so that a point mapped far away still draws a
// usable stroke), and those to handle centres kept inside the plot frame.
class CurveProjection {
public:
    explicit CurveProjection(const CurveMapping& mapping)
        : m_xl(mapping.xl), m_yl(mapping.yl), m_sx(mapping.plotWidth() / (mapping.xu - mapping.xl)),
          m_sy(mapping.plotHeight() / (mapping.yu - mapping.yl)), m_x0(mapping.horizontalInset + kCurvePlotOffset),
          m_y0(mapping.verticalInset + mapping.plotHeight() - kCurvePlotOffset), m_width(mapping.size.width()),
          m_height(mapping.size.height()), m_anchor(mapping, kCurveAnchorRadius), m_control(mapping, kCurveControlRadius)
    {
    }

    QPointF stroke(double time, double value) const
    {
        return {hold(m_x0 + (time - m_xl) * m_sx, m_width), hold(m_y0 - (value - m_yl) * m_sy, m_height)};
    }
    QPointF anchorHandle(QPointF stroke) const { return m_anchor.keep(stroke); }
    QPointF controlHandle(QPointF stroke) const { return m_control.keep(stroke); }

private:
    struct HandleBounds {
        HandleBounds(const CurveMapping& mapping, double radius)
        {
            const QPointF topLeft = mapping.handleCentre(QPointF(-kCurveFarBand, -kCurveFarBand), radius);
            const QPointF bottomRight = mapping.handleCentre(QPointF(kCurveFarBand, kCurveFarBand) + QPointF(mapping.size.width(), mapping.size.height()), radius);
            left = topLeft.x();
            top = topLeft.y();
            right = bottomRight.x();
            bottom = bottomRight.y();
        }
        QPointF keep(QPointF p) const { return {std::clamp(p.x(), left, right), std::clamp(p.y(), top, bottom)}; }
        double left, right, top, bottom;
    };

    static double hold(double v, double extent)
    {
        return std::isnan(v) ? extent / 2.0 : std::clamp(v, -kCurveFarBand, extent + kCurveFarBand);
    }

    double m_xl, m_yl, m_sx, m_sy, m_x0, m_y0, m_width, m_height;
    HandleBounds m_anchor, m_control;
};

void curveKeyFramePoints(const KeyFrame& keyFrame, const CurveProjection& projection, CurveKeyFramePoints& points)
{
    const TimeValue& anchor = *keyFrame.anchor();
    const double t = anchor.time(), v = anchor.value();
    points.valid = std::isfinite(t) && std::isfinite(v);
    if (!points.valid)
        return;
    points.anchor = projection.stroke(t, v);
    const auto control = [&](const TimeValue& c, QPointF& out, bool& valid, bool& shown) {
        const double ct = t + c.time(), cv = v + c.value();
        valid = std::isfinite(c.time()) && std::isfinite(c.value()) && std::isfinite(ct) && std::isfinite(cv);
        shown = valid && c.time() != 0.0;
        if (valid)
            out = projection.stroke(ct, cv);
    };
    control(*keyFrame.leftControl(), points.left, points.leftValid, points.leftShown);
    control(*keyFrame.rightControl(), points.right, points.rightValid, points.rightShown);
}

// The lowest and highest y of a cubic Bezier: its ends and the extremes between them, where its
// derivative -- a quadratic a u^2 + b u + c -- vanishes.
std::pair<double, double> cubicYExtent(double p0, double p1, double p2, double p3)
{
    double low = std::min(p0, p3), high = std::max(p0, p3);
    const auto take = [&](double u) {
        if (!(u > 0.0 && u < 1.0))
            return;
        const double w = 1.0 - u;
        const double y = w * w * w * p0 + 3.0 * w * w * u * p1 + 3.0 * w * u * u * p2 + u * u * u * p3;
        low = std::min(low, y);
        high = std::max(high, y);
    };
    const double a = -p0 + 3.0 * p1 - 3.0 * p2 + p3;
    const double b = 2.0 * (p0 - 2.0 * p1 + p2);
    const double c = p1 - p0;
    if (a == 0.0) {
        if (b != 0.0)
            take(-c / b);
    } else if (const double discriminant = b * b - 4.0 * a * c; discriminant >= 0.0) {
        // The stable form of the two roots.
        const double q = -0.5 * (b + std::copysign(std::sqrt(discriminant), b));
        take(q / a);
        if (q != 0.0)
            take(c / q);
    }
    return {low, high};
}

// Joins the segments of one timeline that lie within one pixel column: a run of them is drawn as
// one vertical stroke through the column between their lowest and highest point (a curve across
// a column covers exactly the rows between its lowest and highest point there). A segment that
// leaves its column is drawn as it is; one whose box misses the plot frame is not drawn.
class CurveStrokeMerger {
public:
    CurveStrokeMerger(CurveListBuilder& builder, QRectF clip) : m_builder(builder), m_clip(clip) {}
    ~CurveStrokeMerger() { flush(); }

    void segment(int keyFrame, QPointF p0, QPointF c0, QPointF c1, QPointF p1)
    {
        const double left = std::min({p0.x(), c0.x(), c1.x(), p1.x()});
        const double right = std::max({p0.x(), c0.x(), c1.x(), p1.x()});
        const double top = std::min({p0.y(), c0.y(), c1.y(), p1.y()});
        const double bottom = std::max({p0.y(), c0.y(), c1.y(), p1.y()});
        if (right < m_clip.left() || left > m_clip.right() || bottom < m_clip.top() || top > m_clip.bottom()) {
            flush();
            return;
        }
        const double column = std::floor(left);
        if (std::floor(right) != column) {
            flush();
            addCubic(keyFrame, p0, c0, c1, p1);
            return;
        }
        const auto [low, high] = cubicYExtent(p0.y(), c0.y(), c1.y(), p1.y());
        if (m_count > 0 && column == m_column) {
            m_left = std::min(m_left, left);
            m_right = std::max(m_right, right);
            m_low = std::min(m_low, low);
            m_high = std::max(m_high, high);
            m_keyFrame = keyFrame;
            ++m_count;
            return;
        }
        flush();
        m_count = 1;
        m_column = column;
        m_keyFrame = keyFrame;
        m_left = left;
        m_right = right;
        m_low = low;
        m_high = high;
        m_first = {p0, c0, c1, p1};
    }

    void flush()
    {
        if (m_count == 1) {
            addCubic(m_keyFrame, m_first[0], m_first[1], m_first[2], m_first[3]);
        } else if (m_count > 1) {
            // Through the middle of what the run covers; a run that stays on one row still gets
            // its width.
            CurveItem& item = m_builder.add(CurveItemKind::line, CurveItemRole::segment, m_keyFrame, CurvePointRole::none);
            const double x = (m_left + m_right) / 2.0;
            if (m_high - m_low > m_right - m_left) {
                item.setPoint(0, QPointF(x, m_low));
                item.setPoint(3, QPointF(x, m_high));
            } else {
                item.setPoint(0, QPointF(m_left, (m_low + m_high) / 2.0));
                item.setPoint(3, QPointF(m_right, (m_low + m_high) / 2.0));
            }
        }
        m_count = 0;
    }

private:
    void addCubic(int keyFrame, QPointF p0, QPointF c0, QPointF c1, QPointF p1)
    {
        CurveItem& item = m_builder.add(CurveItemKind::cubic, CurveItemRole::segment, keyFrame, CurvePointRole::none);
        item.setPoint(0, p0);
        item.setPoint(1, c0);
        item.setPoint(2, c1);
        item.setPoint(3, p1);
    }

    CurveListBuilder& m_builder;
    QRectF m_clip;
    int m_count = 0;
    int m_keyFrame = -1;
    double m_column = 0.0;
    double m_left = 0.0, m_right = 0.0, m_low = 0.0, m_high = 0.0;
    std::array<QPointF, 4> m_first;
};

// Canvases larger than this many pixels keep every handle (the cells would take more memory
// than the handles they save).
constexpr int64_t kCurveMaximumCellCanvas = int64_t(1) << 24;

// A pixel column holding more handles of one size and timeline than this is dense: of its handles
// the list keeps the topmost at its highest row and at its lowest row, and one per band of the
// rows between them (kCurveHandleBands bands), so that a column draws a bounded number of handles
// however many key frames fall in it. A column with at most this many draws as it always did.
constexpr int kCurveHandlesPerColumn = 10;
constexpr int kCurveHandleBands = 8;

} // namespace

// Working memory of the build, kept with the list.
struct CurveBuildScratch {
    std::vector<CurveKeyFramePoints> points;
    // One bit per canvas pixel and handle size: a handle whose centre falls in a pixel where one
    // of its timeline's handles of its size is drawn above it adds nothing to the picture.
    std::vector<uint64_t> cells;
    std::vector<uint32_t> touchedCells;
    int64_t cellWidth = 0;
    int64_t cellHeight = 0;
    // Per pixel column and handle size (anchor 0, control 1): the handles whose centre falls
    // there, their lowest and highest row, and the bands of a dense column that hold a handle.
    struct Column {
        int32_t count = 0;
        int32_t top = INT32_MAX;
        int32_t bottom = INT32_MIN;
        uint32_t bands = 0;
    };
    std::vector<Column> columns;
    std::vector<uint32_t> touchedColumns;

    void prepareCells(QSizeF canvas)
    {
        cellWidth = int64_t(std::ceil(canvas.width()));
        cellHeight = int64_t(std::ceil(canvas.height()));
        if (cellWidth * cellHeight > kCurveMaximumCellCanvas) {
            cellWidth = cellHeight = 0;
            return;
        }
        const size_t words = size_t((2 * cellWidth * cellHeight + 63) / 64);
        if (cells.size() < words)
            cells.assign(words, 0);
        if (columns.size() < size_t(2 * cellWidth))
            columns.assign(size_t(2 * cellWidth), Column());
    }
    // False when the pixel of the centre holds a handle of the size already.
    bool claim(QPointF centre, bool control)
    {
        const int64_t x = int64_t(std::floor(centre.x())), y = int64_t(std::floor(centre.y()));
        if (x < 0 || y < 0 || x >= cellWidth || y >= cellHeight)
            return true;
        const int64_t bit = (y * cellWidth + x) * 2 + (control ? 1 : 0);
        uint64_t& word = cells[size_t(bit / 64)];
        const uint64_t mask = uint64_t(1) << (bit % 64);
        if (word & mask)
            return false;
        if (word == 0)
            touchedCells.push_back(uint32_t(bit / 64));
        word |= mask;
        return true;
    }
    void clearCells()
    {
        for (const uint32_t word : touchedCells)
            cells[word] = 0;
        touchedCells.clear();
        for (const uint32_t column : touchedColumns)
            columns[column] = Column();
        touchedColumns.clear();
    }

    Column* column(QPointF centre, bool control)
    {
        const int64_t x = int64_t(std::floor(centre.x()));
        if (x < 0 || x >= cellWidth)
            return nullptr;
        return &columns[size_t(2 * x + (control ? 1 : 0))];
    }
    // Counts a handle's centre in its column.
    void count(QPointF centre, bool control)
    {
        Column* c = column(centre, control);
        if (!c)
            return;
        if (c->count == 0)
            touchedColumns.push_back(uint32_t(c - columns.data()));
        const int32_t row = int32_t(std::floor(centre.y()));
        ++c->count;
        c->top = std::min(c->top, row);
        c->bottom = std::max(c->bottom, row);
    }
    // Whether the list draws a handle, asked from the topmost handle down: one per pixel, and in
    // a dense column only those at its highest and lowest row and the first of each band.
    // `forced` (the dragged key frame's) is drawn whatever its column holds.
    bool keep(QPointF centre, bool control, bool forced)
    {
        if (forced) {
            claim(centre, control);
            return true;
        }
        Column* c = column(centre, control);
        if (!c || c->count <= kCurveHandlesPerColumn)
            return claim(centre, control);
        const int32_t row = int32_t(std::floor(centre.y()));
        if (row == c->top || row == c->bottom)
            return claim(centre, control);
        const int64_t span = int64_t(c->bottom) - int64_t(c->top) + 1;
        const uint32_t band = uint32_t(std::clamp<int64_t>((int64_t(row) - c->top) * kCurveHandleBands / span, 0, kCurveHandleBands - 1));
        if (c->bands & (1u << band))
            return false;
        if (!claim(centre, control))
            return false;
        c->bands |= 1u << band;
        return true;
    }
};

CurveDisplayList buildCurveDisplayList(const Timelines& store, const CurveMapping& mapping, const CurvePointKey& dragged)
{
    CurveDisplayList list;
    buildCurveDisplayList(store, mapping, dragged, list);
    return list;
}

void buildCurveDisplayList(const Timelines& store, const CurveMapping& mapping, const CurvePointKey& dragged,
                           CurveDisplayList& list)
{
    list.items.clear();
    list.timelines.clear();
    list.unplaced.clear();
    list.strokeClip = QRectF();
    if (!mapping.isValid()) {
        // Nothing is drawn; the key frames without a place are still listed.
        const std::vector<TimelinePtr>& timelines = store.timelinesArray();
        for (size_t ti = 0; ti < timelines.size(); ++ti) {
            const std::vector<KeyFramePtr> none;
            const std::vector<KeyFramePtr>& keyFrames = timelines[ti] ? timelines[ti]->keyFramesArray() : none;
            for (size_t k = 0; k < keyFrames.size(); ++k) {
                const TimeValue& anchor = *keyFrames[k]->anchor();
                if (!std::isfinite(anchor.time()) || !std::isfinite(anchor.value()))
                    list.unplaced.push_back({int(ti), int(k), CurvePointRole::anchor});
            }
        }
        return;
    }
    list.strokeClip = mapping.plotFrame();
    if (!list.scratch)
        list.scratch = std::make_shared<CurveBuildScratch>();
    CurveBuildScratch& scratch = *list.scratch;
    scratch.prepareCells(mapping.size);
    const std::vector<TimelinePtr>& timelines = store.timelinesArray();
    list.timelines.reserve(timelines.size());

    const double w = mapping.size.width();
    const CurveProjection projection(mapping);
    // Strokes are wider than their line: a segment just outside the frame still shows there.
    const QRectF strokeBounds = list.strokeClip.adjusted(-kCurveSelectedWidth, -kCurveSelectedWidth, kCurveSelectedWidth, kCurveSelectedWidth);
    std::vector<CurveKeyFramePoints>& points = scratch.points;
    for (size_t ti = 0; ti < timelines.size(); ++ti) {
        const Timeline* timeline = timelines[ti].get();
        list.timelines.push_back(curveTimelineStyle(timeline));
        if (!timeline)
            continue;
        const std::vector<KeyFramePtr>& keyFrames = timeline->keyFramesArray();
        const int n = int(keyFrames.size());
        if (n == 0)
            continue;
        CurveListBuilder b{list.items, int(ti)};

        points.resize(size_t(n));
        for (int k = 0; k < n; ++k) {
            // The points of a key frame lie behind two pointers: fetch them ahead of their turn,
            // the key frame first, its points once it has arrived.
            if (k + 2 * kCurvePrefetchDistance < n)
                __builtin_prefetch(keyFrames[size_t(k + 2 * kCurvePrefetchDistance)].get());
            if (k + kCurvePrefetchDistance < n) {
                const KeyFrame& ahead = *keyFrames[size_t(k + kCurvePrefetchDistance)];
                __builtin_prefetch(ahead.anchor().get());
                __builtin_prefetch(ahead.leftControl().get());
                __builtin_prefetch(ahead.rightControl().get());
            }
            curveKeyFramePoints(*keyFrames[size_t(k)], projection, points[size_t(k)]);
            if (!points[size_t(k)].valid)
                list.unplaced.push_back({int(ti), k, CurvePointRole::anchor});
        }

        // Segments, joined where they are thinner than a pixel and left out beyond the frame.
        {
            CurveStrokeMerger merger(b, strokeBounds);
            for (int k = 1; k < n; ++k) {
                const CurveKeyFramePoints& prev = points[size_t(k - 1)];
                const CurveKeyFramePoints& p = points[size_t(k)];
                if (prev.valid && p.valid && prev.rightValid && p.leftValid)
                    merger.segment(k, prev.anchor, prev.right, p.left, p.anchor);
                else
                    merger.flush();
            }
        }
        // Flat lines before the first key frame and after the last that have a place (key frames
        // without a time come last).
        int first = 0, last = n - 1;
        while (first < n && !points[size_t(first)].valid)
            ++first;
        while (last >= 0 && !points[size_t(last)].valid)
            --last;
        if (first < n) {
            b.line(CurveItemRole::flatLine, first, CurvePointRole::none, points[size_t(first)].anchor,
                   QPointF(-w, points[size_t(first)].anchor.y()));
            b.line(CurveItemRole::flatLine, last, CurvePointRole::none, points[size_t(last)].anchor,
                   QPointF(w, points[size_t(last)].anchor.y()));
        }
        // Which handles are drawn, found from the top down, so that of the handles of one size
        // whose centres share a pixel the topmost is kept, and a dense column keeps a bounded
        // number (CurveBuildScratch::keep).
        for (int k = 0; k < n; ++k) {
            const CurveKeyFramePoints& p = points[size_t(k)];
            if (!p.valid)
                continue;
            scratch.count(projection.anchorHandle(p.anchor), false);
            if (p.leftShown)
                scratch.count(projection.controlHandle(p.left), true);
            if (p.rightShown)
                scratch.count(projection.controlHandle(p.right), true);
        }
        const int forcedKeyFrame = dragged.timelineIndex == int(ti) ? dragged.keyFrameIndex : -1;
        for (int k = n - 1; k >= 0; --k) {
            CurveKeyFramePoints& p = points[size_t(k)];
            p.anchorDrawn = p.leftDrawn = p.rightDrawn = false;
            if (!p.valid)
                continue;
            const bool forced = k == forcedKeyFrame;
            p.rightDrawn = p.rightShown && scratch.keep(projection.controlHandle(p.right), true, forced);
            p.leftDrawn = p.leftShown && scratch.keep(projection.controlHandle(p.left), true, forced);
            p.anchorDrawn = scratch.keep(projection.anchorHandle(p.anchor), false, forced);
        }

        // Connectors, but those that the anchor's handle covers whole and those that join the
        // same two pixels as the one drawn just before (neighbours in one column); in a dense
        // column only those of drawn handles.
        std::array<int64_t, 4> lastConnector[2];
        lastConnector[0].fill(INT64_MIN);
        lastConnector[1].fill(INT64_MIN);
        for (int k = 0; k < n; ++k) {
            const CurveKeyFramePoints& p = points[size_t(k)];
            if (!p.valid || !(p.leftShown || p.rightShown))
                continue;
            const QPointF anchor = projection.anchorHandle(p.anchor);
            const CurveBuildScratch::Column* column = scratch.column(anchor, false);
            const bool dense = column && column->count > kCurveHandlesPerColumn;
            const auto connect = [&](CurvePointRole role, QPointF control, bool controlDrawn) {
                if (dense && !p.anchorDrawn && !controlDrawn)
                    return;
                const QPointF end = projection.controlHandle(control);
                const QPointF d = end - anchor;
                if (std::hypot(d.x(), d.y()) <= kCurveAnchorRadius - kCurveConnectorWidth / 2.0)
                    return;
                const std::array<int64_t, 4> pixels{int64_t(std::floor(anchor.x())), int64_t(std::floor(anchor.y())),
                                                    int64_t(std::floor(end.x())), int64_t(std::floor(end.y()))};
                std::array<int64_t, 4>& last = lastConnector[role == CurvePointRole::leftControl ? 0 : 1];
                if (pixels == last)
                    return;
                last = pixels;
                b.line(CurveItemRole::connector, k, role, anchor, end);
            };
            if (p.leftShown)
                connect(CurvePointRole::leftControl, p.left, p.leftDrawn);
            if (p.rightShown)
                connect(CurvePointRole::rightControl, p.right, p.rightDrawn);
        }

        // Limits of the dragged point.
        if (dragged.timelineIndex == int(ti)) {
            if (const TimeValuePtr point = curvePoint(store, dragged)) {
                for (double limit : point->limits()) {
                    const double x = mapping.toCanvas(limit, 0.0).x();
                    if (!std::isfinite(x))
                        continue;
                    b.line(CurveItemRole::limitLine, dragged.keyFrameIndex, CurvePointRole::none,
                           QPointF(x, mapping.size.height() - mapping.verticalInset), QPointF(x, mapping.verticalInset));
                }
            }
        }

        // Handles, above the strokes, in key-frame order.
        for (int k = 0; k < n; ++k) {
            const CurveKeyFramePoints& p = points[size_t(k)];
            if (p.anchorDrawn)
                b.handle(k, CurvePointRole::anchor, projection.anchorHandle(p.anchor));
            if (p.leftDrawn)
                b.handle(k, CurvePointRole::leftControl, projection.controlHandle(p.left));
            if (p.rightDrawn)
                b.handle(k, CurvePointRole::rightControl, projection.controlHandle(p.right));
        }
        scratch.clearCells();
    }
}

void refreshCurveDisplayStyles(const Timelines& store, CurveDisplayList& list)
{
    const std::vector<TimelinePtr>& timelines = store.timelinesArray();
    if (timelines.size() != list.timelines.size())
        return;
    for (size_t i = 0; i < timelines.size(); ++i)
        list.timelines[i] = curveTimelineStyle(timelines[i].get());
}

CurveItemStyle CurveDisplayList::style(const CurveItem& item) const
{
    CurveItemStyle style;
    if (item.role == CurveItemRole::limitLine) {
        style.color = QColor(Qt::red);
        style.width = kCurveLimitWidth;
        style.dash = {8.0, 3.0};
        return style;
    }
    if (item.timelineIndex >= 0 && size_t(item.timelineIndex) < timelines.size()) {
        const CurveTimelineStyle& timeline = timelines[size_t(item.timelineIndex)];
        style.color = timeline.color;
        style.opacity = timeline.opacity;
        if (item.role == CurveItemRole::segment || item.role == CurveItemRole::flatLine)
            style.width = timeline.selected ? kCurveSelectedWidth : kCurveStrokeWidth;
    }
    switch (item.role) {
    case CurveItemRole::flatLine:
        style.dash = {10.0, 5.0};
        break;
    case CurveItemRole::connector:
        style.width = kCurveConnectorWidth;
        break;
    case CurveItemRole::handle:
        style.radius = item.point == CurvePointRole::anchor ? kCurveAnchorRadius : kCurveControlRadius;
        break;
    case CurveItemRole::segment:
    case CurveItemRole::limitLine:
        break;
    }
    return style;
}

KeyFramePtr curveKeyFrame(const Timelines& store, int timelineIndex, int keyFrameIndex)
{
    const TimelinePtr timeline = store.timelineAt(timelineIndex);
    return timeline ? timeline->getKeyFrameAt(keyFrameIndex) : nullptr;
}

TimeValuePtr curvePoint(const Timelines& store, const CurvePointKey& key)
{
    const KeyFramePtr keyFrame = curveKeyFrame(store, key.timelineIndex, key.keyFrameIndex);
    if (!keyFrame)
        return nullptr;
    switch (key.point) {
    case CurvePointRole::anchor:
        return keyFrame->anchor();
    case CurvePointRole::leftControl:
        return keyFrame->leftControl();
    case CurvePointRole::rightControl:
        return keyFrame->rightControl();
    case CurvePointRole::none:
        break;
    }
    return nullptr;
}

QPainterPath curveItemPath(const CurveItem& item)
{
    QPainterPath path(item.p0());
    if (item.kind == CurveItemKind::cubic)
        path.cubicTo(item.c0(), item.c1(), item.p1());
    else
        path.lineTo(item.p1());
    return path;
}
