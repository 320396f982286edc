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
// chooser on a click, and drops of files. A chosen or dropped file is not decoded here: its
// bytes go to the port, whose conversion decides what it stores. Only regular files up to
// PortValueBinding::maximumImageFileSize are read; anything else changes nothing.
//
// Main thread. refresh() reads the port again (the row calls it when the port changes).
class PublishedImagePortView : public QWidget {
    Q_OBJECT

public:
    static constexpr int wellSize = 50;

    explicit PublishedImagePortView(const std::shared_ptr<TKPortProxy>& port,
                                    PortValueBinding::ChangeNote changeNote = {}, QWidget* parent = nullptr);

    void setFileChooser(std::shared_ptr<PortFileChooser> chooser) { m_fileChooser = std::move(chooser); }

    // The thumbnail shown now (null without one), and the clear button (shown with a thumbnail).
    const QImage& thumbnail() const { return m_thumbnail; }
    QToolButton* clearButton() const { return m_clearButton; }
    QWidget* well() const { return m_well; }

    void refresh();
    // Opens the file chooser; a chosen file goes to the port.
    void chooseFile();
    // Reads the file and hands its bytes to the port; false (nothing changed) when it is not a
    // regular file within the size limit or cannot be read.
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
    PortValueBinding m_binding;
    std::shared_ptr<PortFileChooser> m_fileChooser;
    QImage m_thumbnail;
    QToolButton* m_clearButton = nullptr;
    QWidget* m_well = nullptr;
    // Lives as long as the view: a chooser that answers late finds it gone.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};
