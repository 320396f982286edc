/*
 * Shows a scaled copy of an image's texture under a caption. Construction reads no pixels:
 * showEvent() calls refreshPreview(), which has previewImage() read the texture back and shrink it
 * to previewSize(). A null QImage stands for each kind of failure along the way and hides the
 * preview label.
 */
#include "TKPortImageInspectorView.h"

#include "PortInspectors/GenericInspectorView.h"
#include "TKMetalImage.h"

#include "GPU/Texture.h"

#include <QLabel>
#include <QPixmap>
#include <QShowEvent>
#include <QVBoxLayout>

TKPortImageInspectorView::TKPortImageInspectorView(TKMetalImagePtr image, int imageViewWidth, int imageViewHeight, QWidget* parent)
    : QWidget(parent)
    , m_image(std::move(image))
    , m_imageViewWidth(imageViewWidth)
    , m_imageViewHeight(imageViewHeight)
{
    setFixedSize(panelSize, panelSize);
    // The panel has a fixed size of its own, so the layout must not shrink it to its content.
    QVBoxLayout* layout = GenericInspectorView::makePanelLayout(this, false);
    auto* caption = new QLabel(tr("Image"), this);
    m_previewView = new QLabel(this);
    // The label stretches its pixmap to its full size, so the aspect ratio kept by previewSize()
    // is not kept on screen: a 90 x 45 preview fills a 90 x 90 label.
    m_previewView->setScaledContents(true);
    m_previewView->setFixedSize(m_imageViewWidth, m_imageViewHeight);
    m_previewView->hide();
    layout->addWidget(caption, 0, Qt::AlignHCenter);
    layout->addWidget(m_previewView, 0, Qt::AlignHCenter);
}

QWidget* TKPortImageInspectorView::previewView() const
{
    return m_previewView;
}

void TKPortImageInspectorView::refreshPreview()
{
    const gpu::TexturePtr texture = m_image ? m_image->metalTexture() : nullptr;
    m_preview = texture ? previewImage(*texture, m_imageViewWidth, m_imageViewHeight) : QImage();
    // Clearing as well as hiding drops the pixmap of an earlier showing, so a failed read does not
    // leave an outdated picture behind.
    if (m_preview.isNull()) {
        m_previewView->clear();
        m_previewView->hide();
        return;
    }
    m_previewView->setPixmap(QPixmap::fromImage(m_preview));
    m_previewView->show();
}

QSize TKPortImageInspectorView::previewSize(int width, int height, int maxWidth, int maxHeight)
{
    // Never enlarges. Within 90 x 90, an image of 360 x 180 gets the factor 0.25 and becomes 90 x
    // 45, while 180 x 360 first gets 0.5, is still 180 high, and so takes 0.25 and becomes 45 x
    // 90.
    double factor = 1.0;
    if (width > maxWidth) {
        factor = double(maxWidth) / double(width);
        if (static_cast<int64_t>(double(height) * factor) > maxHeight)
            factor = double(maxHeight) / double(height);
    } else if (height > maxHeight) {
        // The width already fits here and the factor is below 1, so it needs no second check.
        factor = double(maxHeight) / double(height);
    }
    return QSize(static_cast<int>(double(width) * factor), static_cast<int>(double(height) * factor));
}

QImage TKPortImageInspectorView::previewImage(gpu::Texture& texture, int maxWidth, int maxHeight)
{
    gpu::Result<QImage> read = texture.toImage();
    if (!read || read->isNull())
        return QImage();
    const QImage pixels = read->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QSize size = previewSize(pixels.width(), pixels.height(), maxWidth, maxHeight);
    // Truncation can reduce a side to 0: 1440 x 10 within 90 x 90 gives 90 x 0, which counts as no
    // preview.
    if (size.isEmpty())
        return QImage();
    // The size already carries the proportions, so the scaling must hit it exactly instead of
    // fitting the ratio again.
    return size == pixels.size() ? pixels : pixels.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void TKPortImageInspectorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window restored by the window system keeps its last preview and costs no new read-back.
    if (!event->spontaneous())
        refreshPreview();
}
