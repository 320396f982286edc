/*
 * Turns the state of the patch's thumbnail into a content kind and a scaled image, and paints from
 * those two alone, so drawing never asks the patch for anything. When the patch has bytes but no
 * thumbnail yet, the refresh requests one and shows the empty square until a later change of the
 * patch brings the refresh that stores the picture.
 */
#include "TKPatchImageLoaderBodyView.h"

#include <QIcon>
#include <QPainter>
#include <QStyle>

TKPatchImageLoaderBodyView::TKPatchImageLoaderBodyView(const std::shared_ptr<TKPatchImageLoader>& patch, QWidget* parent)
    : TKPatchInspector(patch, parent)
{
    setFixedSize(kSide, kSide);
    setAttribute(Qt::WA_TranslucentBackground);
    refreshControls();
}

void TKPatchImageLoaderBodyView::refresh(TKPatchImageLoader& patch)
{
    using State = TKPatchImageLoader::Thumbnail::State;
    const TKPatchImageLoader::Thumbnail thumbnail = patch.thumbnail();
    switch (thumbnail.state) {
    case State::noBytes:
        m_content = Content::empty;
        m_thumbnail = QImage();
        break;
    case State::notDecoded:
        // Decoded off the main thread; the thumbnail comes with the patch's next change.
        patch.requestThumbnail();
        m_content = Content::empty;
        m_thumbnail = QImage();
        break;
    case State::undecodable:
        m_content = Content::fallbackIcon;
        m_thumbnail = QImage();
        break;
    case State::decoded: {
        // The patch's small thumbnail fitted to the square.
        const qreal ratio = devicePixelRatioF();
        // Scaled in device pixels: at a ratio of 2 the box is 200 x 200, so a 400 x 200 image
        // becomes 200 x 100 pixels, which the ratio set next makes count as 100 x 50 points.
        m_thumbnail = thumbnail.image.scaled(QSize(kSide, kSide) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        m_thumbnail.setDevicePixelRatio(ratio);
        m_content = Content::thumbnail;
        break;
    }
    }
    update();
}

void TKPatchImageLoaderBodyView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF square(0, 0, kSide, kSide);
    if (m_content == Content::thumbnail) {
        const QSizeF size = m_thumbnail.deviceIndependentSize();
        const QRectF target(square.center().x() - size.width() / 2, square.center().y() - size.height() / 2,
                            size.width(), size.height());
        painter.drawImage(target, m_thumbnail);
    } else if (m_content == Content::fallbackIcon) {
        const QIcon icon = QIcon::fromTheme(QStringLiteral("emblem-system"), style()->standardIcon(QStyle::SP_FileIcon));
        icon.paint(&painter, square.toRect().adjusted(10, 10, -10, -10));
    }
    QPen frame(Qt::gray);
    frame.setWidthF(1.0);
    frame.setJoinStyle(Qt::MiterJoin);
    frame.setCapStyle(Qt::FlatCap);
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    // The half-point inset keeps the 1-point pen inside the widget: centred on 0.5 and 99.5, it
    // covers 0 to 1 and 99 to 100.
    painter.drawRect(square.adjusted(0.5, 0.5, -0.5, -0.5));
}
