#pragma once

#include "TKColor.h"

#include <QWidget>

// A colour port's colour as it was when the inspector was made: the caption "Color" over a
// 50 x 20 swatch with rounded corners.
class TKPortColorInspectorView : public QWidget {
    Q_OBJECT

public:
    static constexpr int swatchWidth = 50;
    static constexpr int swatchHeight = 20;
    static constexpr qreal swatchCornerRadius = 4.0;

    explicit TKPortColorInspectorView(const TKColor& color, QWidget* parent = nullptr);

    const TKColor& color() const { return m_color; }
    QWidget* swatch() const { return m_swatch; }
    // The colour as the swatch paints it: components limited to 0...1.
    static QColor displayColor(const TKColor& color);

private:
    TKColor m_color;
    QWidget* m_swatch = nullptr;
};
