#include "NodeActionButton.h"

#include "App/EditorIcons.h"

#include <QFrame>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QIcon>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The popover's window: tells when it closes (a click outside, Escape, or closePopover()).
class NodeActionPopover : public QFrame {
public:
    std::function<void()> hidden;

    NodeActionPopover()
        : QFrame(nullptr, Qt::Popup)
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
    popover->show();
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
    popover->adjustSize();
    const QList<QGraphicsView*> views = scene() ? scene()->views() : QList<QGraphicsView*>();
    if (views.isEmpty())
        return;
    // Above the button, centred on it: the popover points down at it.
    const QGraphicsView* view = views.first();
    const QRect button = view->mapFromScene(mapToScene(boundingRect())).boundingRect();
    const QPoint top = view->viewport()->mapToGlobal(QPoint(button.center().x(), button.top()));
    QPoint origin(top.x() - popover->width() / 2, top.y() - popover->height());
    // Below it when there is no room above.
    if (const QScreen* screen = view->screen(); screen && origin.y() < screen->availableGeometry().top())
        origin.setY(view->viewport()->mapToGlobal(button.bottomLeft()).y());
    popover->move(origin);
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
