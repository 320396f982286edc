/*
 * Combines a line edit, an icon and a clear button on a background the widget paints itself. The
 * line edit holds the only copy of the text, and typing, setSearchString() and the clear button
 * all pass through its textChanged signal, which updates the button and then emits
 * searchStringChanged(). Return, clearing and a first showing end in leaveTextField().
 */
#include "SearchView.h"

#include "App/EditorIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>

namespace {

constexpr int kIconSize = 14;

} // namespace

SearchView::SearchView(QWidget* parent)
    : QWidget(parent)
{
    m_glass = new QLabel(this);
    m_glass->setPixmap(EditorIcons::icon(QStringLiteral("magnifyingglass")).pixmap(kIconSize, kIconSize));

    m_textField = new QLineEdit(this);
    m_textField->setPlaceholderText(tr("Search"));
    // The line edit's own frame and the macOS focus ring are turned off because paintEvent() draws
    // the border around the whole row.
    m_textField->setFrame(false);
    m_textField->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_textField->setTextMargins(4, 4, 4, 4);

    m_clearButton = new QToolButton(this);
    m_clearButton->setIcon(EditorIcons::icon(QStringLiteral("multiply.circle.fill")));
    m_clearButton->setIconSize(QSize(kIconSize, kIconSize));
    m_clearButton->setAutoRaise(true);
    m_clearButton->setFocusPolicy(Qt::NoFocus);
    m_clearButton->setCursor(Qt::ArrowCursor);
    // Hidden by hand because the empty field emits no textChanged at the start.
    m_clearButton->setVisible(false);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 0, 6, 0);
    layout->setSpacing(0);
    layout->addWidget(m_glass);
    layout->addWidget(m_textField, 1);
    layout->addWidget(m_clearButton);
    layout->addSpacing(4);

    connect(m_textField, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clearButton->setVisible(!text.isEmpty());
        Q_EMIT searchStringChanged(text);
    });
    connect(m_textField, &QLineEdit::returnPressed, this, &SearchView::leaveTextField);
    connect(m_clearButton, &QToolButton::clicked, this, [this] {
        // clear() emits textChanged with an empty text, so the button is hidden and listeners are
        // told before the focus is given up.
        m_textField->clear();
        leaveTextField();
    });
}

QString SearchView::searchString() const
{
    return m_textField->text();
}

void SearchView::setSearchString(const QString& searchString)
{
    m_textField->setText(searchString);
}

bool SearchView::isTextFieldFocused() const
{
    return m_textField->hasFocus();
}

void SearchView::leaveTextField()
{
    m_textField->clearFocus();
}

void SearchView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so the path is inset by half its width to keep the border
    // inside the widget: 200 x 30 gives a path of 198 x 28 at (1, 1).
    const QRectF field = QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    QPainterPath shape;
    shape.addRoundedRect(field, cornerRadius, cornerRadius);
    painter.fillPath(shape, palette().color(QPalette::Base));
    painter.setPen(QPen(QColor(Qt::gray), borderWidth));
    painter.drawPath(shape);
}

void SearchView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when a minimised window is restored, and
    // leave the focus alone. The zero timer waits until the showing is done, so that focus given
    // to the field during it is cleared as well.
    if (!event->spontaneous())
        QTimer::singleShot(0, this, &SearchView::leaveTextField);
}
