#include "NodeActionButton.h"

#include "App/EditorIcons.h"

#include <QFrame>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The rectangle of the size placed as near to `wanted` as keeps it inside `area` (at the area's
// top left where it is larger).
QRect nodePopoverKeptInside(QRect wanted, const QRect& area)
{
    wanted.moveLeft(std::max(area.left(), std::min(wanted.left(), area.right() + 1 - wanted.width())));
    wanted.moveTop(std::max(area.top(), std::min(wanted.top(), area.bottom() + 1 - wanted.height())));
    return wanted;
}

// The available geometry of the screen at a global point (that of `fallback` off every screen).
QRect nodePopoverScreenArea(QPoint at, const QWidget* fallback)
{
    const QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen && fallback)
        screen = fallback->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The popover's window: tells when it closes (a click outside, Escape, or closePopover()), and
// stays inside the screen when its content makes it grow.
class NodeActionPopover : public QFrame {
public:
    std::function<void()> hidden;

    NodeActionPopover()
        : QFrame(nullptr, Qt::Popup | Qt::FramelessWindowHint)
    {
        setAttribute(Qt::WA_DeleteOnClose);
        setFrameShape(QFrame::StyledPanel);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QFrame::keyPressEvent(event);
    }

    void hideEvent(QHideEvent* event) override
    {
        QFrame::hideEvent(event);
        if (auto done = std::exchange(hidden, nullptr))
            done();
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QFrame::resizeEvent(event);
        if (!isVisible())
            return;
        const QRect area = nodePopoverScreenArea(frameGeometry().center(), this);
        if (area.isEmpty())
            return;
        const QPoint kept = nodePopoverKeptInside(frameGeometry(), area).topLeft();
        if (kept != frameGeometry().topLeft())
            move(pos() + (kept - frameGeometry().topLeft()));
    }
};

} // namespace

NodeActionButton::NodeActionButton(ContentMaker content, QGraphicsItem* parent)
    : QGraphicsObject(parent)
    , m_content(std::move(content))
    , m_icon(EditorIcons::icon(QStringLiteral("gearshape")))
{
    setAcceptedMouseButtons(Qt::LeftButton);
}

NodeActionButton::~NodeActionButton()
{
    if (QWidget* popover = m_popover) {
        static_cast<NodeActionPopover*>(popover)->hidden = nullptr;
        delete popover;
    }
}

void NodeActionButton::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    const bool wasShown = isShown();
    m_hovered = hovered;
    if (isShown() != wasShown) {
        update();
        Q_EMIT shownChanged();
    }
}

bool NodeActionButton::isPopoverOpen() const
{
    return m_popover && m_popover->isVisible();
}

QWidget* NodeActionButton::popover() const
{
    return isPopoverOpen() ? m_popover.data() : nullptr;
}

void NodeActionButton::click()
{
    if (!isShown() || isPopoverOpen() || !m_content)
        return;
    auto* popover = new NodeActionPopover;
    auto* layout = new QVBoxLayout(popover);
    layout->setContentsMargins(popoverMargin, popoverMargin, popoverMargin, popoverMargin);
    if (QWidget* content = m_content(popover))
        layout->addWidget(content);
    popover->hidden = [this] {
        m_popover = nullptr;
        update();
        Q_EMIT shownChanged();
    };
    m_popover = popover;
    placePopover();
    const QSize placed = popover->size();
    popover->show();
    // Shown, it may have taken another size: placed again for that one.
    if (m_popover && popover->size() != placed)
        placePopover();
    update();
    Q_EMIT shownChanged();
}

void NodeActionButton::closePopover()
{
    if (m_popover)
        m_popover->close();
}

void NodeActionButton::placePopover()
{
    QWidget* popover = m_popover;
    const QList<QGraphicsView*> views = scene() ? scene()->views() : QList<QGraphicsView*>();
    if (views.isEmpty()) {
        popover->adjustSize();
        return;
    }
    const QGraphicsView* view = views.first();
    const QRect button = view->mapFromScene(mapToScene(boundingRect())).boundingRect();
    const QPoint top = view->viewport()->mapToGlobal(QPoint(button.center().x(), button.top()));
    const QPoint bottom = view->viewport()->mapToGlobal(QPoint(button.center().x(), button.bottom() + 1));
    const QRect area = nodePopoverScreenArea(top, view);
    // The size its content asks for, as large as the screen allows (a window's own adjustment
    // would stop at two thirds of it); the content keeps its minimum.
    popover->ensurePolished();
    if (QLayout* layout = popover->layout())
        layout->activate();
    QSize wantedSize = popover->sizeHint().expandedTo(popover->minimumSizeHint());
    if (!area.isEmpty())
        wantedSize = wantedSize.boundedTo(area.size());
    popover->resize(wantedSize.expandedTo(popover->minimumSize()));
    const QSize size = popover->frameGeometry().size().expandedTo(popover->size());
    // Above the button, centred on it: the popover points down at it. Below it when there is no
    // room above; where neither has room, on the side with more, moved up or down as far as the
    // screen needs. Always whole inside the screen's available area when it fits there.
    QRect wanted(QPoint(top.x() - size.width() / 2, top.y() - size.height()), size);
    if (!area.isEmpty()) {
        const int roomAbove = top.y() - area.top();
        const int roomBelow = area.bottom() + 1 - bottom.y();
        if (size.height() > roomAbove && (size.height() <= roomBelow || roomBelow > roomAbove))
            wanted.moveTop(bottom.y());
        wanted = nodePopoverKeptInside(wanted, area);
    }
    popover->move(wanted.topLeft() + (popover->pos() - popover->frameGeometry().topLeft()));
}

QRectF NodeActionButton::boundingRect() const
{
    return QRectF(0, 0, side, side);
}

void NodeActionButton::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    if (!isShown())
        return;
    m_icon.paint(painter, boundingRect().toAlignedRect());
}

void NodeActionButton::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
}

void NodeActionButton::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && boundingRect().contains(event->pos()))
        click();
    event->accept();
}
