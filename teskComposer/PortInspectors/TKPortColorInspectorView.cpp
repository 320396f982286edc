/*
 * Shows a colour as a caption over a small painted swatch. The colour is stored as given, and only
 * the copy for the swatch goes through displayColor(), so color() can still return components
 * outside the displayable range.
 */
#include "TKPortColorInspectorView.h"

#include "PortInspectors/GenericInspectorView.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace {

class ColorSwatch : public QWidget {
public:
    ColorSwatch(const QColor& color, QWidget* parent)
        : QWidget(parent)
        , m_color(color)
    {
        // The panel's layout sizes itself to its content, and a plain widget has no size hint of
        // its own, so the swatch must fix its size.
        setFixedSize(TKPortColorInspectorView::swatchWidth, TKPortColorInspectorView::swatchHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        const qreal radius = TKPortColorInspectorView::swatchCornerRadius;
        shape.addRoundedRect(QRectF(rect()), radius, radius);
        painter.fillPath(shape, m_color);
    }

private:
    QColor m_color;
};

float unitComponent(double value)
{
    // Limits 1.7 to 1 and -0.2 to 0. A NaN fails the comparison and also becomes 0. The limit
    // matters most for alpha, since QColor::fromRgbF() returns an invalid colour for an alpha
    // outside 0 to 1.
    return value >= 0.0 ? static_cast<float>(std::min(value, 1.0)) : 0.0f;
}

} // namespace

TKPortColorInspectorView::TKPortColorInspectorView(const TKColor& color, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
{
    QVBoxLayout* layout = GenericInspectorView::makePanelLayout(this, true);
    auto* caption = new QLabel(tr("Color"), this);
    m_swatch = new ColorSwatch(displayColor(color), this);
    layout->addWidget(caption, 0, Qt::AlignHCenter);
    layout->addWidget(m_swatch, 0, Qt::AlignHCenter);
}

QColor TKPortColorInspectorView::displayColor(const TKColor& color)
{
    return QColor::fromRgbF(unitComponent(color.red), unitComponent(color.green), unitComponent(color.blue),
                            unitComponent(color.alpha));
}
