/*
 * Shows the image a port holds as a thumbnail and lets the user replace or clear it. A click or a
 * drop leads to takeFile(), which has the file decoded in the background; takeDecoded() then
 * writes the port and refreshes the view. An image that reached the port another way is sampled
 * down in the background by refresh(). Both kinds of work count as pending in the shared m_loads,
 * but stale results are told apart differently: a decode by its load number, a sampling by the
 * cache key of its image.
 */
#include "PublishedImagePortView.h"

#include "PortFileChooser.h"

#include "TKFileReading.h"
#include "TKMainQueue.h"
#include "TKPortProxy.h"
#include "TKWorkerPool.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The 50 x 50 well: the thumbnail scaled to fit (aspect kept) under a grey border, or a faint
// grey square.
class ImageWell : public QWidget {
public:
    // Keeps a plain pointer to the view and reads its thumbnail at each paint, so the view must
    // outlive the well; being the well's parent, it does.
    explicit ImageWell(const PublishedImagePortView* view, QWidget* parent)
        : QWidget(parent)
        , m_view(view)
    {
        setFixedSize(PublishedImagePortView::wellSize, PublishedImagePortView::wellSize);
        // Lets presses through to the view behind, whose release handler opens the chooser.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Inset by half a pixel so that the 1-wide pen, centred on the outline, covers whole
        // pixels: 0.5 to 49.5 on a side of 50.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QImage& thumbnail = m_view->thumbnail();
        if (thumbnail.isNull()) {
            painter.fillRect(rect(), QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.01f));
        } else {
            // A 200 x 100 thumbnail becomes 50 x 25 and is centred; one smaller than the well is
            // enlarged.
            QSize size = thumbnail.size().scaled(this->size(), Qt::KeepAspectRatio);
            QRect target(QPoint(), size);
            target.moveCenter(rect().center());
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target, thumbnail);
        }
        painter.setPen(QPen(Qt::gray, 1.0));
        painter.drawRect(frame);
    }

private:
    const PublishedImagePortView* m_view;
};

} // namespace

PublishedImagePortView::PublishedImagePortView(const std::shared_ptr<TKPortProxy>& port, PortValueBinding::ChangeNote changeNote,
                                               QWidget* parent)
    : QWidget(parent)
    , m_binding(port, std::move(changeNote))
    , m_fileChooser(PortFileChooser::standard())
{
    setAcceptDrops(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 15);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_clearButton = new QToolButton(this);
    m_clearButton->setAutoRaise(true);
    m_clearButton->setIcon(QIcon::fromTheme(QStringLiteral("edit-clear"), style()->standardIcon(QStyle::SP_LineEditClearButton)));
    m_clearButton->setToolTip(tr("Clear"));
    m_well = new ImageWell(this, this);
    row->addWidget(m_clearButton, 0, Qt::AlignVCenter);
    row->addWidget(m_well, 0, Qt::AlignVCenter);
    row->addStretch(1);
    outer->addLayout(row);
    connect(m_clearButton, &QToolButton::clicked, this, [this] {
        // The decode itself goes on and still counts as pending until it ends; only its result is
        // dropped, as its number no longer matches.
        ++m_loads->latest; // a file still being decoded does not come back
        m_refusal.clear();
        m_well->setToolTip(QString());
        m_binding.clearImage();
        refresh();
    });
    // Comes last because it ends in showThumbnail(), which uses both the button and the well.
    refresh();
}

void PublishedImagePortView::refresh()
{
    const std::optional<QImage> image = m_binding.thumbnail();
    if (!image || image->isNull()) {
        m_thumbnail = QImage();
        // Forgets the key, so a sampling still running no longer matches and drops its result, and
        // the same image set again later is sampled anew.
        m_thumbnailSource = 0;
    } else if (image->cacheKey() != m_thumbnailSource) {
        // An image the well did not decode itself (one read with the composition, say): sampled
        // down on the worker pool, whatever its size; the well is empty until then.
        m_thumbnail = QImage();
        // Recorded before the work starts: another refresh() with the same image finds its key
        // here and starts no second sampling.
        m_thumbnailSource = image->cacheKey();
        ++m_loads->pending;
        TKRunInBackground([source = *image, loads = m_loads, view = QPointer<PublishedImagePortView>(this)] {
            QImage thumbnail = TKFileReading::thumbnailOf(source, PortValueBinding::imageWellThumbnailSide);
            TKMainQueue::dispatch([thumbnail = std::move(thumbnail), key = source.cacheKey(), loads, view] {
                // Counted down ahead of the checks, so that a closed view or a replaced image
                // still balances the increment.
                --loads->pending;
                if (!view || view->m_thumbnailSource != key)
                    return; // the port holds another image by now
                view->m_thumbnail = thumbnail;
                view->showThumbnail();
            });
        });
    }
    showThumbnail();
}

void PublishedImagePortView::showThumbnail()
{
    // The button follows the thumbnail, not the port: it stays hidden while an image is being
    // sampled.
    m_clearButton->setVisible(!m_thumbnail.isNull());
    m_well->update();
}

void PublishedImagePortView::chooseFile()
{
    if (!m_fileChooser)
        return;
    // The chooser may answer after the view is gone, so the weak token is tested before the
    // captured this is used.
    m_fileChooser->chooseFile(this, [this, alive = std::weak_ptr<char>(m_alive)](const QString& path) {
        if (alive.lock())
            takeFile(path);
    });
}

bool PublishedImagePortView::takeFile(const QString& path)
{
    // Refused before the load number moves, so an unsuitable path does not displace a decode
    // already under way.
    if (!PortValueBinding::isImageFileCandidate(path))
        return false;
    const uint64_t load = ++m_loads->latest;
    ++m_loads->pending;
    // The completion holds the binding, not the view: a file dropped on a well that closes
    // meanwhile still reaches its port.
    PortValueBinding::decodeImageFileInBackground(
        path, [loads = m_loads, load, binding = m_binding, view = QPointer<PublishedImagePortView>(this)](
                  PortValueBinding::DecodedImage decoded) {
            --loads->pending;
            // With two files dropped in turn, numbered 1 and 2, file 2 is taken whenever it ends;
            // if file 1 ends after it, 1 is not the latest and is ignored.
            if (load != loads->latest)
                return; // overtaken by a later file or a clear
            if (view) {
                view->takeDecoded(std::move(decoded));
                return;
            }
            binding.setDecodedImage(decoded);
        });
    return true;
}

void PublishedImagePortView::takeDecoded(PortValueBinding::DecodedImage decoded)
{
    // A file that could not be read leaves the port, the thumbnail and the earlier refusal as they
    // were.
    if (decoded.unread)
        return;
    m_refusal = decoded.refusal;
    m_well->setToolTip(m_refusal);
    m_binding.setDecodedImage(decoded);
    // The thumbnail made with the decode stands for the port's image, which is the decoded one.
    const std::optional<QImage> image = m_binding.thumbnail();
    // Keeping the thumbnail and its key before refresh() spares a second sampling, since refresh()
    // then finds the key it expects. If the port holds some other image, the keys differ and
    // refresh() samples that one itself.
    if (decoded.image && image && !decoded.thumbnail.isNull() && image->cacheKey() == decoded.image->pixels().cacheKey()) {
        m_thumbnail = decoded.thumbnail;
        m_thumbnailSource = image->cacheKey();
    }
    refresh();
}

// Looks only at the kind of URL; whether the file is suitable is left to takeFile().
bool PublishedImagePortView::hasLocalFile(const QMimeData* data)
{
    if (!data)
        return false;
    const QList<QUrl> urls = data->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

bool PublishedImagePortView::handleDrop(const QMimeData* data)
{
    if (!data)
        return false;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            // The result is not passed on: true means that a local file was found, not that it was
            // accepted. Of a web link and two files, the first file is tried and the second
            // ignored.
            takeFile(url.toLocalFile());
            return true;
        }
    }
    return false;
}

void PublishedImagePortView::mousePressEvent(QMouseEvent* event)
{
    // The click is the well's: its release opens the chooser.
    if (event->button() == Qt::LeftButton)
        event->accept();
    else
        QWidget::mousePressEvent(event);
}

void PublishedImagePortView::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the view cancels the click; inside, the margins count as well as the
    // thumbnail.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        chooseFile();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void PublishedImagePortView::dragEnterEvent(QDragEnterEvent* event)
{
    // Qt sends the later move and drop events only to a widget that accepted the enter.
    if (hasLocalFile(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void PublishedImagePortView::dragMoveEvent(QDragMoveEvent* event)
{
    if (hasLocalFile(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void PublishedImagePortView::dropEvent(QDropEvent* event)
{
    if (handleDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}
