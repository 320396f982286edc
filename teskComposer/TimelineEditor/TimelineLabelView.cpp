/*
 * Builds one timeline's row and carries changes both ways between its widgets and the model. User
 * input goes out through m_edit, which is handed each setter call as a change to run, while
 * refresh() brings the model's state back in with the checkbox's and field's signals blocked. The
 * timeline is held weakly and locked at each use, so input to a row whose timeline is gone changes
 * no model. m_editing guards the swap between name label and name field, because several events
 * can end an edit.
 */
#include "TimelineLabelView.h"

#include "CurveValuePopovers.h"
#include "Patches/Timeline/Timeline.h"
#include "TimelineColorSelectionBar.h"
#include "TimelinePalette.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>

// The filled circle of the timeline's colour, opaque.
class TimelineLabelView::Swatch : public QWidget {
public:
    QColor color = Qt::blue;
    std::function<void()> clicked;

    explicit Swatch(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("timelineSwatch"));
        setFixedSize(kSwatchDiameter, kSwatchDiameter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(rect());
    }
    // Accepting the press makes the swatch receive the release, and keeps the press from going on
    // to the enclosing cell, which would take it as the start of a selection click.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Releasing outside the widget cancels the click. The test uses the bounding square, so
        // the corners around the circle count too.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked)
            clicked();
    }
};

TimelineLabelView::TimelineLabelView(EditRunner edit, QWidget* parent) : QWidget(parent), m_edit(std::move(edit))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(m_visible = new QCheckBox(this));
    layout->addWidget(m_swatch = new Swatch(this));
    layout->addWidget(m_nameLabel = new QLabel(this));
    layout->addWidget(m_nameField = new QLineEdit(this));
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_nameLabel->installEventFilter(this);
    m_nameField->setPlaceholderText(QString());
    m_nameField->hide();
    m_nameField->installEventFilter(this);

    // toggled() is also emitted by setChecked(), not just by the user, which is why refresh()
    // blocks the box's signals.
    connect(m_visible, &QCheckBox::toggled, this, [this](bool on) {
        if (const std::shared_ptr<Timeline> timeline = m_timeline.lock())
            m_edit([&] { timeline->setVisible(on); });
    });
    m_swatch->clicked = [this] { togglePalette(); };
    // textEdited() comes from typing and not from setText(), so filling the field from the model
    // does not rename the output.
    connect(m_nameField, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (const std::shared_ptr<Timeline> timeline = m_timeline.lock())
            m_edit([&] { timeline->setOutputPortDisplayName(text); });
    });
    connect(m_nameField, &QLineEdit::editingFinished, this, &TimelineLabelView::endEditing);
}

TimelineLabelView::~TimelineLabelView()
{
    // Deleted here, while the members still exist, rather than with the other children in
    // QWidget's destructor, because its callback captures this.
    delete m_palette.data();
}

QWidget* TimelineLabelView::swatch() const
{
    return m_swatch;
}

void TimelineLabelView::setTimeline(const std::shared_ptr<Timeline>& timeline)
{
    // An open palette is tied to the timeline it was opened for, so it goes when the row is bound
    // to another; binding the same one again leaves it open.
    if (timeline != m_timeline.lock())
        delete m_palette.data();
    m_timeline = timeline;
    refresh();
}

void TimelineLabelView::refresh()
{
    const std::shared_ptr<Timeline> timeline = m_timeline.lock();
    if (!timeline)
        return;
    // Without the blocker, setChecked() would send the model's own value back through m_edit as if
    // the user had changed it.
    const QSignalBlocker blockVisible(m_visible);
    m_visible->setChecked(timeline->visible());
    m_swatch->color = TimelinePalette::rowColor(timeline->color());
    m_swatch->update();
    m_nameLabel->setText(timeline->outputPortDisplayName());
    // The field being typed in keeps its text.
    if (!m_nameField->hasFocus() && m_nameField->text() != timeline->outputPortDisplayName()) {
        const QSignalBlocker blockName(m_nameField);
        m_nameField->setText(timeline->outputPortDisplayName());
    }
    if (m_palette)
        m_palette->update();
}

void TimelineLabelView::beginEditing()
{
    const std::shared_ptr<Timeline> timeline = m_timeline.lock();
    // A repeated call during an edit would select the whole text again, and the next keystroke
    // would replace it.
    if (!timeline || m_editing)
        return;
    m_editing = true;
    {
        const QSignalBlocker blockName(m_nameField);
        m_nameField->setText(timeline->outputPortDisplayName());
    }
    m_nameLabel->hide();
    m_nameField->show();
    m_nameField->setFocus(Qt::MouseFocusReason);
    m_nameField->selectAll();
}

void TimelineLabelView::endEditing()
{
    if (!m_editing)
        return;
    // Cleared before hide(), which takes the focus from the field and can lead back here through
    // the event filter; the nested call then returns at once.
    m_editing = false;
    m_nameField->hide();
    m_nameLabel->show();
    refresh();
}

void TimelineLabelView::togglePalette()
{
    if (m_palette) {
        m_palette->close();
        return;
    }
    const std::weak_ptr<Timeline> timeline = m_timeline;
    if (timeline.expired())
        return;
    m_palette = new TimelineColorSelectionBar(timeline, [this](int index) { choosePaletteColor(index); }, this);
    // Below the swatch, its arrow side at the top, inside the screen.
    const QPoint below = m_swatch->mapToGlobal(QPoint(m_swatch->width() / 2, m_swatch->height() + 2));
    // For the 15-pixel swatch the anchor is its local point (7, 17); taking half the palette's
    // width off x centres the palette on it.
    placeOnScreen(m_palette, QPoint(below.x() - m_palette->width() / 2, below.y()));
    m_palette->show();
}

void TimelineLabelView::choosePaletteColor(int index)
{
    const std::shared_ptr<Timeline> timeline = m_timeline.lock();
    if (!timeline || index < 0 || index >= int(TimelinePalette::colors().size()))
        return;
    // rowColor() makes the entry opaque, so a choice also replaces any translucency the timeline's
    // colour had.
    const TKColor color = TimelinePalette::storedColor(TimelinePalette::rowColor(TimelinePalette::colors()[size_t(index)]));
    m_edit([&] { timeline->setColor(color); });
    refresh();
}

bool TimelineLabelView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_nameLabel && event->type() == QEvent::MouseButtonDblClick) {
        beginEditing();
        return true;
    }
    // The filter sees FocusOut before the field does. If the field then emits editingFinished() as
    // well, endEditing() finds m_editing false and returns.
    if (watched == m_nameField && event->type() == QEvent::FocusOut && m_editing) {
        // editingFinished() covers Return and the loss of focus of a changed field; this covers
        // an unchanged one.
        endEditing();
    }
    return QWidget::eventFilter(watched, event);
}
