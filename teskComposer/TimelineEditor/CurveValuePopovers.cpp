/*
 * Shows and edits the coordinates of a curve point in two small widgets: a passive read-out beside
 * the pointer and a popup with editable fields. In the popup, numbers pass from the model to the
 * fields through showNumbers() and back through commit(). Both apply the same mode, so an anchor's
 * coordinates added for display are subtracted again on writing. A field's modified flag separates
 * typed text from text the code has set, and decides what is written and what may be overwritten.
 */
#include "CurveValuePopovers.h"

#include "Patches/Timeline/TimeValue.h"
#include "TKNumberText.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

std::optional<double> curveTypedNumber(QStringView text)
{
    const std::optional<double> number = TKParseDouble(text);
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    return number;
}

void placeOnScreen(QWidget* widget, QPoint topLeft)
{
    // The screen is chosen by the widget's centre, then by its corner, its parent's screen and the
    // primary one, as a point may lie on no screen.
    QScreen* screen = QGuiApplication::screenAt(topLeft + QPoint(widget->width() / 2, widget->height() / 2));
    if (!screen)
        screen = QGuiApplication::screenAt(topLeft);
    if (!screen && widget->parentWidget())
        screen = widget->parentWidget()->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        widget->move(topLeft);
        return;
    }
    const QRect available = screen->availableGeometry();
    const QSize size = widget->frameGeometry().size().expandedTo(widget->size());
    // QRect::right() is the last pixel inside, hence the 1: with pixels 0 to 1919 and a width of
    // 200, x is at most 1720. The outer maximum wins for a widget larger than the screen, which
    // keeps its left and top edges visible.
    const int x = std::max(available.left(), std::min(topLeft.x(), available.right() + 1 - size.width()));
    const int y = std::max(available.top(), std::min(topLeft.y(), available.bottom() + 1 - size.height()));
    widget->move(x, y);
}

// ---- Read-out

CurveDragReadout::CurveDragReadout(QWidget* parent) : QWidget(parent)
{
    // Mouse events go through to the canvas beneath, so the panel can't interrupt the drag it
    // describes.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    m_label = new QLabel(this);
    m_label->setAlignment(Qt::AlignCenter);
    QPalette text = m_label->palette();
    // The panel is painted white whatever the palette, so the text colour is fixed as well.
    text.setColor(QPalette::WindowText, Qt::black);
    m_label->setPalette(text);
    layout->addWidget(m_label);
    hide();
}

void CurveDragReadout::show(QPointF pointer, double radius, QPointF modelPoint)
{
    m_label->setText(QStringLiteral("T: %1\nV: %2").arg(TKFormatFixed(modelPoint.x(), 4), TKFormatFixed(modelPoint.y(), 4)));
    // The placement below needs the size for the new text, so the panel is resized first.
    adjustSize();
    const double offset = 25.0 + radius;
    // The offset applies to the panel's left edge but to its vertical centre. With radius 4 it is
    // 29: for a pointer at y 100 and a height of 40, the top is at 109, or at 51 when flipped.
    QPointF topLeft(pointer.x() + offset, pointer.y() + offset - height() / 2.0);
    // Where that leaves the canvas, the other side of the pointer; then inside whatever remains.
    if (const QWidget* canvas = parentWidget()) {
        if (topLeft.x() + width() > canvas->width())
            topLeft.setX(pointer.x() - offset - width());
        if (topLeft.y() + height() > canvas->height())
            topLeft.setY(pointer.y() - offset - height() / 2.0);
        // std::clamp needs an upper bound not below the lower one; a panel wider than the canvas
        // starts at 0.
        topLeft.setX(std::clamp(topLeft.x(), 0.0, std::max(0.0, double(canvas->width() - width()))));
        topLeft.setY(std::clamp(topLeft.y(), 0.0, std::max(0.0, double(canvas->height() - height()))));
    }
    move(topLeft.toPoint());
    QWidget::show();
    raise();
}

void CurveDragReadout::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(160, 160, 160), 1));
    painter.setBrush(Qt::white);
    // Half a pixel of inset keeps the one-pixel border inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

QString CurveDragReadout::text() const { return m_label->text(); }

// ---- Manual input

namespace {

QString curveModeName(CurveValueInput::Mode mode)
{
    return mode == CurveValueInput::Mode::relative ? QStringLiteral("relative") : QStringLiteral("absolute");
}

} // namespace

CurveValueInput::CurveValueInput(TimelinesPtr store, TimeValuePtr point, TimeValuePtr anchor, QWidget* parent)
    : QWidget(parent, Qt::Popup), m_store(std::move(store)), m_point(std::move(point)), m_anchor(std::move(anchor))
{
    // Closing the popup deletes it, so a pointer kept to it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);

    // Without an anchor the mode widgets stay null, which the methods below check for.
    if (m_anchor) {
        m_modeButton = new QPushButton(this);
        connect(m_modeButton, &QPushButton::clicked, this, &CurveValueInput::toggleModeList);
        layout->addWidget(m_modeButton, 0, Qt::AlignHCenter);
        m_modeList = new QWidget(this);
        auto* list = new QVBoxLayout(m_modeList);
        list->setContentsMargins(0, 0, 0, 0);
        m_relativeButton = new QPushButton(QStringLiteral("relative"), m_modeList);
        m_absoluteButton = new QPushButton(QStringLiteral("absolute"), m_modeList);
        list->addWidget(m_relativeButton);
        list->addWidget(m_absoluteButton);
        connect(m_relativeButton, &QPushButton::clicked, this, [this] {
            setMode(Mode::relative);
            toggleModeList();
        });
        connect(m_absoluteButton, &QPushButton::clicked, this, [this] {
            setMode(Mode::absolute);
            toggleModeList();
        });
        m_modeList->hide();
        layout->addWidget(m_modeList);
    }

    m_fields = new QWidget(this);
    auto* fields = new QVBoxLayout(m_fields);
    fields->setContentsMargins(0, 0, 0, 0);
    const auto row = [&](const QString& label, const QString& placeholder) {
        auto* line = new QHBoxLayout;
        line->addWidget(new QLabel(label, m_fields));
        auto* field = new QLineEdit(m_fields);
        field->setPlaceholderText(placeholder);
        line->addWidget(field);
        fields->addLayout(line);
        return field;
    };
    m_time = row(QStringLiteral("Time: "), QStringLiteral("Enter Time"));
    m_value = row(QStringLiteral("Value: "), QStringLiteral("Enter Value"));
    layout->addWidget(m_fields);
    for (QLineEdit* field : {m_time, m_value}) {
        connect(field, &QLineEdit::editingFinished, this, [this, field] { commit(field); });
        // Return emits editingFinished as well; whichever commit comes second finds the field
        // unmodified and does nothing.
        connect(field, &QLineEdit::returnPressed, this, [this, field] {
            commit(field);
            close();
        });
    }
    updateModeTitle();
    showNumbers(true);
}

// Setting the text clears a field's modified flag, so text typed but not committed is dropped here
// and not read in the new mode.
void CurveValueInput::setMode(Mode mode)
{
    m_mode = mode;
    updateModeTitle();
    showNumbers(true); // the fields show other numbers now
}

void CurveValueInput::toggleModeList()
{
    m_modeListShown = !m_modeListShown;
    if (m_modeList) {
        m_modeList->setVisible(m_modeListShown);
        // The list and the fields take each other's place, so numbers can't be typed while a mode
        // is being chosen.
        m_fields->setVisible(!m_modeListShown);
    }
    updateModeTitle();
}

void CurveValueInput::updateModeTitle()
{
    if (m_modeButton)
        m_modeButton->setText((m_modeListShown ? QStringLiteral("▼ ") : QStringLiteral("▶ ")) + curveModeName(m_mode));
}

void CurveValueInput::refresh() { showNumbers(false); }

void CurveValueInput::showNumbers(bool all)
{
    if (!m_point)
        return;
    // With an anchor at time 0.5 and a stored offset of 0.25, absolute shows 0.7500 and relative
    // 0.2500.
    const bool absolute = m_mode == Mode::absolute && m_anchor;
    const double time = m_point->time() + (absolute ? m_anchor->time() : 0.0);
    const double value = m_point->value() + (absolute ? m_anchor->value() : 0.0);
    for (auto [field, number] : {std::pair{m_time, time}, std::pair{m_value, value}}) {
        if (all || !field->isModified())
            field->setText(TKFormatFixed(number, 4));
    }
}

void CurveValueInput::commit(QLineEdit* field)
{
    // Fields show four decimals, so writing back untouched text would round the model: 0.123456
    // would become 0.1235.
    if (!m_point || !field->isModified())
        return;
    const std::optional<double> number = curveTypedNumber(field->text());
    if (number) {
        {
            // The inner block ends the edit scope before the callback runs.
            const Timelines::EditScope scope(m_store);
            const bool absolute = m_mode == Mode::absolute && m_anchor;
            // This reverses showNumbers(): 0.9 typed in absolute mode with the anchor at 0.5
            // stores 0.4.
            if (field == m_time)
                m_point->setTime(*number - (absolute ? m_anchor->time() : 0.0));
            else
                m_point->setValue(*number - (absolute ? m_anchor->value() : 0.0));
        }
        if (m_edited)
            m_edited();
    }
    // Refused or written, the field shows the model's number (a time next to a taken one, a
    // control's time its side kept).
    field->setModified(false);
    // With its flag cleared this field is refreshed, while the other keeps any text still being
    // typed.
    showNumbers(false);
}
