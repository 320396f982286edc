#pragma once

#include "Inspectors/TKPatchInspectorView.h"
#include "Patches/Image/TKPatchImageLoader.h"

#include <QByteArray>
#include <QImage>

// The image loader's node body: a 100 x 100 thumbnail of the image it shows, the fallback icon
// when its bytes are no image, an empty square without bytes (or while they are decoded); a
// 1-point grey frame around it. The thumbnail is the patch's, made where the bytes were decoded:
// nothing is decoded on the main thread. Follows the patch's changes like an inspector panel.
class TKPatchImageLoaderBodyView : public TKPatchInspector<TKPatchImageLoader> {
    Q_OBJECT
public:
    static constexpr int kSide = 100;

    explicit TKPatchImageLoaderBodyView(const std::shared_ptr<TKPatchImageLoader>& patch, QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(kSide, kSide); }

    enum class Content { empty, thumbnail, fallbackIcon };
    Content content() const { return m_content; }
    // The decoded image, scaled to fit the square (null unless the content is a thumbnail).
    const QImage& thumbnail() const { return m_thumbnail; }

protected:
    void refresh(TKPatchImageLoader& patch) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Content m_content = Content::empty;
    QImage m_thumbnail;
};
