#pragma once

#include "Patches/Timeline/Timelines.h"

#include <QWidget>

#include <memory>
#include <vector>

class CurveCanvas;
class KeyFrame;
class QAbstractItemModel;
class QLabel;
class QListView;
class QPushButton;
using KeyFramePtr = std::shared_ptr<KeyFrame>;

// The key frames of the canvas's curves whose anchor has no finite time or value, which the
// canvas cannot draw: one row each ("<timeline>: T <time>, V <value>"), hidden while there are
// none. A selected row's key frame can be given finite values ("Edit Values…", the canvas's
// value input) or deleted ("Delete Key Frame", marked as the canvas's edits are). Each row holds
// its key frame, wherever later edits move it.
//
// The rows are kept: a refresh takes the canvas's list of them (built with its drawing, only when
// a curve or the view changed) and changes only the rows that differ from those shown (the run
// between the rows that stayed at the start and at the end), so that an edit that leaves the
// key frames without a place as they were (a drag of a placed key frame) inserts and removes
// nothing. A row's text is made when the list shows it. Main thread.
class TimelineUnplacedKeyFramesView : public QWidget {
    Q_OBJECT

public:
    explicit TimelineUnplacedKeyFramesView(CurveCanvas* canvas, QWidget* parent = nullptr);
    ~TimelineUnplacedKeyFramesView() override;

    // Takes the key frames without a place again (after the curves changed).
    void refresh();

    int rowCount() const;
    QString rowText(int row) const;
    void selectRow(int row);
    QListView* list() const { return m_list; }
    QAbstractItemModel* model() const;
    QPushButton* editButton() const { return m_edit; }
    QPushButton* deleteButton() const { return m_delete; }

    void editSelected();
    void deleteSelected();

private:
    struct Row {
        TimelinePtr timeline;
        KeyFramePtr keyFrame;
        friend bool operator==(const Row&, const Row&) = default;
    };
    class Model;

    // The key frame of the selected row where it is now; invalid once it is gone.
    int selectedRow() const;
    bool keyOf(const Row& row, int& timelineIndex, int& keyFrameIndex) const;
    void updateButtons();

    CurveCanvas* m_canvas;
    Model* m_model = nullptr;
    // The rows a refresh builds, kept for the next one.
    std::vector<Row> m_scratch;
    QLabel* m_title = nullptr;
    QListView* m_list = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_delete = nullptr;
};
