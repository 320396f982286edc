#pragma once

#include "Editor/PortValueBinding.h"

#include <QImage>
#include <QWidget>

#include <memory>

class PortFileChooser;
class QMimeData;
class QToolButton;

// The image well of a published image input: a 50 x 50 thumbnail of the image the published
// port was last given (an empty grey well without one), a button that clears the port, a file
// chooser on a click, and drops of files. A chosen or dropped file is read and decoded on a worker
// thread through the checked decoder (the device's side limit, the allocation limit), never on the
// main thread; its image then goes to the port, and a file that gives none empties the port, with
// the reason as the well's tool tip. Only regular files up to
// PortValueBinding::maximumImageFileSize are read; anything else changes nothing. The latest file
// (or a clear) wins over files still being decoded.
//
// Main thread. refresh() reads the port again (the row calls it when the port changes); the
// thumbnail of an image the well did not decode itself is made on the worker pool.
class PublishedImagePortView : public QWidget {
    Q_OBJECT

public:
    static constexpr int wellSize = 50;

    explicit PublishedImagePortView(const std::shared_ptr<TKPortProxy>& port,
                                    PortValueBinding::ChangeNote changeNote = {}, QWidget* parent = nullptr);

    void setFileChooser(std::shared_ptr<PortFileChooser> chooser) { m_fileChooser = std::move(chooser); }

    // The thumbnail shown now (null without one; at most PortValueBinding::imageWellThumbnailSide
    // a side), and the clear button (shown with a thumbnail).
    const QImage& thumbnail() const { return m_thumbnail; }
    // Why the last file gave no image; empty after an image or a clear.
    const QString& refusal() const { return m_refusal; }
    // Whether a file is being read and decoded, or a thumbnail made.
    bool isLoading() const { return m_loads->pending > 0; }
    QToolButton* clearButton() const { return m_clearButton; }
    QWidget* well() const { return m_well; }

    void refresh();
    // Opens the file chooser; a chosen file goes to the port.
    void chooseFile();
    // Starts reading and decoding the file on a worker thread; its image reaches the port later
    // (on the main thread). False, changing nothing, when the path names no regular file within
    // the size limit now.
    bool takeFile(const QString& path);
    // Takes the first local file URL of the data; false (refused) when there is none.
    bool handleDrop(const QMimeData* data);
    static bool hasLocalFile(const QMimeData* data);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The loads of the well, shared with their completions (which outlive the view): the latest
    // one asked for is the one taken.
    struct Loads {
        uint64_t latest = 0;
        int pending = 0;
    };
    void takeDecoded(PortValueBinding::DecodedImage decoded);
    void showThumbnail();

    PortValueBinding m_binding;
    std::shared_ptr<PortFileChooser> m_fileChooser;
    std::shared_ptr<Loads> m_loads = std::make_shared<Loads>();
    QImage m_thumbnail;
    qint64 m_thumbnailSource = 0; // the cache key of the image the thumbnail was made from
    QString m_refusal;
    QToolButton* m_clearButton = nullptr;
    QWidget* m_well = nullptr;
    // Lives as long as the view: a chooser that answers late finds it gone.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};
