#pragma once

#include "GPU/Types.h"
#include "TKValue.h"

#include <QImage>
#include <QWidget>

class QLabel;

// An image port's image as it was when the inspector was made: the caption "Image" over a preview
// of its texture, stretched into imageViewWidth x imageViewHeight, in a 125 x 125 panel. Each
// showing reads the texture back anew; without an image, a texture or a read-back the caption
// stands alone.
class TKPortImageInspectorView : public QWidget {
    Q_OBJECT

public:
    static constexpr int panelSize = 125;
    static constexpr int defaultImageViewSize = 90;

    explicit TKPortImageInspectorView(TKMetalImagePtr image, int imageViewWidth = defaultImageViewSize,
                                      int imageViewHeight = defaultImageViewSize, QWidget* parent = nullptr);

    const TKMetalImagePtr& image() const { return m_image; }
    int imageViewWidth() const { return m_imageViewWidth; }
    int imageViewHeight() const { return m_imageViewHeight; }

    // Reads the texture back and shows it (showing the panel does this).
    void refreshPreview();
    // The preview last read back; null when there is none.
    const QImage& preview() const { return m_preview; }
    QWidget* previewView() const;

    // The size of a texture's preview: the texture's own when it fits the bounds; else scaled by
    // maxWidth / width when the width is too large, unless the height then still exceeds
    // maxHeight, and otherwise by maxHeight / height; each side truncated.
    static QSize previewSize(int width, int height, int maxWidth, int maxHeight);
    // Level 0 of the texture at its preview size, as 8-bit premultiplied ARGB whatever the
    // texture's format; null when it cannot be read.
    static QImage previewImage(gpu::Texture& texture, int maxWidth, int maxHeight);

protected:
    void showEvent(QShowEvent* event) override;

private:
    TKMetalImagePtr m_image;
    int m_imageViewWidth;
    int m_imageViewHeight;
    QLabel* m_previewView = nullptr;
    QImage m_preview;
};
