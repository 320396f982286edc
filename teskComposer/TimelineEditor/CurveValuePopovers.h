#pragma once

#include "Patches/Timeline/Timelines.h"

class KeyFrame;
class TimeValue;
using KeyFramePtr = std::shared_ptr<KeyFrame>;
using TimeValuePtr = std::shared_ptr<TimeValue>;

#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStringView;

// A typed coordinate: a whole finite number in C-locale notation; none for anything else (no
// number, an overflow to infinity, "nan", "inf").
std::optional<double> curveTypedNumber(QStringView text);

// Moves a top-level widget (a popup) to `topLeft`, or as near to it as keeps the whole widget
// inside the available geometry of the screen there.
void placeOnScreen(QWidget* widget, QPoint topLeft);

// The read-out of a dragged point: "T: 0.5000" over "V: -1.0000" on a white rounded panel. A
// child of the canvas, placed 25 points plus the handle's radius right of and below the pointer,
// or left of or above it where it would leave the canvas.
class CurveDragReadout : public QWidget {
    Q_OBJECT
public:
    explicit CurveDragReadout(QWidget* parent = nullptr);
    void show(QPointF pointer, double radius, QPointF modelPoint);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label = nullptr;
};

// The manual input of a point's time and value: a popup whose fields write a number once it is
// typed in full (Return, Tab, or the focus leaving the field); text that is not a finite number
// is refused and the field shows the model's number again. Return also closes the popup. A time
// that another key frame has moves next to it (the model's rule), and the field shows where.
// For a control it offers "relative" (the stored offset) and "absolute" (anchor plus offset,
// the mode it opens in); for an anchor both are its own coordinates.
class CurveValueInput : public QWidget {
    Q_OBJECT
public:
    enum class Mode { relative, absolute };

    // `anchor` is none when `point` is itself an anchor.
    CurveValueInput(TimelinesPtr store, TimeValuePtr point, TimeValuePtr anchor, QWidget* parent = nullptr);

    // Called after each write into the model.
    void setEditedCallback(std::function<void()> callback) { m_edited = std::move(callback); }

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    // Shows the model's numbers again; a field typed in and not yet finished keeps its text.
    void refresh();

    QLineEdit* timeField() const { return m_time; }
    QLineEdit* valueField() const { return m_value; }
    // None for an anchor.
    QPushButton* modeButton() const { return m_modeButton; }
    QPushButton* relativeButton() const { return m_relativeButton; }
    QPushButton* absoluteButton() const { return m_absoluteButton; }

private:
    void showNumbers(bool all);
    // Writes the field's number into the model if it was typed in, or shows the model's again.
    void commit(QLineEdit* field);
    void toggleModeList();
    void updateModeTitle();

    TimelinesPtr m_store;
    TimeValuePtr m_point;
    TimeValuePtr m_anchor;
    Mode m_mode = Mode::absolute;
    bool m_modeListShown = false;
    std::function<void()> m_edited;
    QLineEdit* m_time = nullptr;
    QLineEdit* m_value = nullptr;
    QWidget* m_fields = nullptr;
    QWidget* m_modeList = nullptr;
    QPushButton* m_modeButton = nullptr;
    QPushButton* m_relativeButton = nullptr;
    QPushButton* m_absoluteButton = nullptr;
};
