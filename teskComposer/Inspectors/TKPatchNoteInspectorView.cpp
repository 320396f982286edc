/*
 * Lays out a row of round colour buttons, each writing its colour to the note when clicked. The
 * ring is not set by the click: a refresh compares the note's colour with the palette and marks
 * the match, so it also follows colours set elsewhere.
 */
#include "TKPatchNoteInspectorView.h"

#include "Format/TKColorForms.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>

namespace {

// A 15-point circle of its colour with 3 points around it, ringed in black when chosen.
class Swatch : public QAbstractButton {
public:
    Swatch(const TKColor& color, QWidget* parent = nullptr) : QAbstractButton(parent), m_color(color)
    {
        setFixedSize(21, 21);
        setCursor(Qt::PointingHandCursor);
    }

    void setRinged(bool ringed)
    {
        if (ringed != m_ringed) {
            m_ringed = ringed;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(3, 3, 15, 15);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(float(m_color.red), float(m_color.green), float(m_color.blue), float(m_color.alpha)));
        painter.drawEllipse(circle);
        if (m_ringed) {
            // The 2-point pen is centred on the circle's edge and so reaches 1 point beyond it,
            // from 2 to 19, which the margin of the 21-point button leaves room for.
            painter.setPen(QPen(Qt::black, 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(circle);
        }
    }

private:
    TKColor m_color;
    bool m_ringed = false;
};

} // namespace

// Built once, on the first call, from hue and brightness pairs that share the saturation 0.6 and
// the alpha 0.8. A colour's position here is its swatch's index.
const std::array<TKColor, TKPatchNoteInspectorView::kSwatchCount>& TKPatchNoteInspectorView::pastelColors()
{
    static const std::array<TKColor, kSwatchCount> colors = [] {
        const std::pair<double, double> hueAndBrightness[kSwatchCount] = {
            {0.0, 0.9}, {0.08, 0.9}, {0.17, 0.9}, {0.33, 0.9}, {0.5, 0.9}, {0.67, 0.95}, {0.75, 0.95}, {0.83, 0.9}, {0.9, 0.95}, {0.98, 0.9},
        };
        std::array<TKColor, kSwatchCount> made;
        for (size_t index = 0; index < kSwatchCount; ++index)
            made[index] = TKColor::fromHSB(hueAndBrightness[index].first, 0.6, hueAndBrightness[index].second, 0.8);
        return made;
    }();
    return colors;
}

TKPatchNoteInspectorView::TKPatchNoteInspectorView(const std::shared_ptr<TKPatchNote>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(5);
    layout->setAlignment(Qt::AlignCenter);
    for (size_t index = 0; index < kSwatchCount; ++index) {
        const TKColor color = pastelColors()[index];
        auto* swatch = new Swatch(color);
        m_swatches[index] = swatch;
        layout->addWidget(swatch);
        // The colour is captured by copy, because the loop's variable is gone by the time of a
        // click.
        connect(swatch, &QAbstractButton::clicked, this, [this, color] { write([&color](TKPatchNote& note) { note.setColor(color); }); });
    }
    setFixedSize(280, 50);
    refreshControls();
}

void TKPatchNoteInspectorView::refresh(TKPatchNote& patch)
{
    // Both sides are quantized before comparing. A component of 0.9 falls between two 8-bit steps
    // (0.9 x 255 = 229.5), so a note read from a file would fail an exact comparison with its own
    // swatch.
    const TKColor stored = TKColorQuantized(patch.color());
    m_ringed.reset();
    for (size_t index = 0; index < kSwatchCount; ++index) {
        // The first match wins, so at most one swatch is ringed; a colour outside the palette
        // rings none.
        const bool ringed = !m_ringed && TKColorQuantized(pastelColors()[index]) == stored;
        if (ringed)
            m_ringed = index;
        // The cast holds because the constructor puts nothing but Swatch objects in this array.
        static_cast<Swatch*>(m_swatches[index])->setRinged(ringed);
    }
}
