#include "TKPatchImageLoaderBodyView.h"

#include "TKFileReading.h"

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
    const std::optional<QByteArray> bytes = patch.shownBytes();
    if (!bytes) {
        m_content = Content::empty;
        m_bytes.clear();
        m_thumbnail = QImage();
        update();
        return;
    }
    // Decoded again only for other bytes.
    if (m_content != Content::empty && m_bytes == *bytes)
        return;
    m_bytes = *bytes;
    const std::optional<QImage> image = TKFileReading::decodeImage(m_bytes);
    if (image) {
        const qreal ratio = devicePixelRatioF();
        m_thumbnail = image->scaled(QSize(kSide, kSide) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        m_thumbnail.setDevicePixelRatio(ratio);
        m_content = Content::thumbnail;
    } else {
        m_thumbnail = QImage();
        m_content = Content::fallbackIcon;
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
    painter.drawRect(square.adjusted(0.5, 0.5, -0.5, -0.5));
}
