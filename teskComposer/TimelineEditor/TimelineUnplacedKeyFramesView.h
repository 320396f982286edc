#pragma once

#include "Patches/Timeline/Timelines.h"

#include <QWidget>

#include <memory>
#include <vector>

class CurveCanvas;
class KeyFrame;
class QLabel;
class QListWidget;
class QPushButton;
using KeyFramePtr = std::shared_ptr<KeyFrame>;

// The key frames of the canvas's curves whose anchor has no finite time or value, which the
// canvas cannot draw: one row each ("<timeline>: T <time>, V <value>"), hidden while there are
// none. A selected row's key frame can be given finite values ("Edit Values…", the canvas's
// value input) or deleted ("Delete Key Frame", marked as the canvas's edits are). Each row holds
// its key frame, wherever later edits move it. Main thread.
class TimelineUnplacedKeyFramesView : public QWidget {
    Q_OBJECT

public:
    explicit TimelineUnplacedKeyFramesView(CurveCanvas* canvas, QWidget* parent = nullptr);

    // Lists the key frames without a place again (after the curves changed).
    void refresh();

    int rowCount() const;
    QString rowText(int row) const;
    void selectRow(int row);
    QListWidget* list() const { return m_list; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* deleteButton() const { return m_delete; }

    void editSelected();
    void deleteSelected();

private:
    struct Row {
        TimelinePtr timeline;
        KeyFramePtr keyFrame;
    };
    // The key frame of the selected row where it is now; invalid once it is gone.
    int selectedRow() const;
    bool keyOf(const Row& row, int& timelineIndex, int& keyFrameIndex) const;
    void updateButtons();

    CurveCanvas* m_canvas;
    std::vector<Row> m_rows;
    QLabel* m_title = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_delete = nullptr;
};
