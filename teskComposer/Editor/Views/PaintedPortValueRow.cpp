/*
 * Paints a port's name and value as one canvas row and creates a real widget only while one is
 * needed: a line edit in a proxy item, a menu or a popover. The values are read from m_binding at
 * each paint. Port changes arrive through observe(), pass over the main queue and repaint only
 * when painted() differs from the last picture. A press is routed by editor kind to a direct
 * write, a slider drag, a menu, a popover or beginTextEdit(), whose counterpart is endTextEdit().
 * m_isFocused enters into the layout and is changed through setFocused().
 */
#include "PaintedPortValueRow.h"

#include "DoubleSlider.h"
#include "PaintDetail.h"
#include "PortValuePopover.h"
#include "PortValueStyle.h"

#include "TKMainQueue.h"
#include "TKPortProxy.h"

#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

// The text field of one edit: tells the row when it loses focus and when Escape abandons it.
class EditField : public QLineEdit {
public:
    std::function<void()> focusLost;
    std::function<void()> escaped;

protected:
    void focusOutEvent(QFocusEvent* event) override
    {
        // QLineEdit finishes with the event first, because the callback ends the edit and
        // schedules this field for deletion.
        QLineEdit::focusOutEvent(event);
        if (focusLost)
            focusLost();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Without a handler, as after endTextEdit() has cleared it, Escape goes to QLineEdit like
        // any other key.
        if (event->key() == Qt::Key_Escape && escaped) {
            event->accept();
            escaped();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// The colour swatch at the editor's trailing edge.
QRectF swatchRect(const QRectF& editor)
{
    QRectF swatch(0.0, 0.0, PortValueStyle::swatchSize, PortValueStyle::swatchSize);
    swatch.moveCenter(QPointF(editor.right() - PortValueStyle::swatchSize / 2.0, editor.center().y()));
    return swatch;
}

} // namespace

PaintedPortValueRow::PaintedPortValueRow(TKPortPtr port, bool showPortNames, double portValueWidth,
                                         PortValueBinding::ChangeNote changeNote, QGraphicsItem* parent)
    : QGraphicsObject(parent)
    , m_binding(std::move(port), std::move(changeNote))
    , m_showPortNames(showPortNames)
    , m_portValueWidth(portValueWidth)
{
    observe();
}

PaintedPortValueRow::~PaintedPortValueRow()
{
    // The proxy is a child item and goes with the row, its field included. Losing focus on the way
    // would call endTextEdit() on a row already being destroyed, so the callback is cleared first.
    if (m_activeEditor) {
        if (auto* field = static_cast<EditField*>(m_activeEditor->widget()))
            field->focusLost = nullptr;
    }
    // Menus and popovers are windows of their own.
    delete m_menu.data();
    if (m_popover) {
        // Disconnected before the delete, so that a closed() sent while the popover goes does not
        // reach this row.
        m_popover->disconnect(this);
        delete m_popover.data();
    }
}

QRectF PaintedPortValueRow::boundingRect() const
{
    return QRectF(0.0, 0.0, m_portValueWidth, PortValueStyle::rowHeight);
}

QRectF PaintedPortValueRow::nameRect() const
{
    // Hidden names take no width, which puts the editor at the left edge; a negative width from
    // the binding counts as 0.
    const double width = m_showPortNames ? std::max(0.0, m_binding.nameWidth(m_portValueWidth, m_isFocused)) : 0.0;
    return QRectF(0.0, 0.0, width, PortValueStyle::rowHeight);
}

QRectF PaintedPortValueRow::editorRect() const
{
    const PortValueEditorKind kind = m_binding.editorKind();
    // A rect of zero width contains no point, so mousePressEvent() ignores presses on these kinds.
    if (kind == PortValueEditorKind::none || kind == PortValueEditorKind::image)
        return QRectF(nameRect().right(), 0.0, 0.0, PortValueStyle::rowHeight);
    const double width = PortValueBinding::editorWidthFor(m_isFocused) * (kind == PortValueEditorKind::indexMenu ? 2.0 : 1.0);
    return QRectF(nameRect().right(), 0.0, width, PortValueStyle::rowHeight);
}

QString PaintedPortValueRow::valueText() const
{
    switch (m_binding.editorKind()) {
    case PortValueEditorKind::indexText: return m_binding.indexText();
    case PortValueEditorKind::indexMenu: {
        const int64_t index = m_binding.index();
        for (const PortValueIndexOption& option : m_binding.inputOptions()) {
            if (option.index == index)
                return option.title;
        }
        // An index that matches none of the options shows as empty text.
        return QString();
    }
    case PortValueEditorKind::string: return m_binding.string();
    case PortValueEditorKind::numberText:
        // While an editable number is focused, the text being typed stands in for the port's
        // value, which stays unchanged until Return.
        return m_isFocused && !m_binding.isReadOnly() ? m_temporaryNumberStringValue : m_binding.numberText();
    default: return QString();
    }
}

QLineEdit* PaintedPortValueRow::activeTextField() const
{
    return m_activeEditor ? qobject_cast<QLineEdit*>(m_activeEditor->widget()) : nullptr;
}

void PaintedPortValueRow::refresh()
{
    // Observing comes first, so that a published port that has changed since the last call is
    // followed from here on.
    observe();
    updateIfChanged();
}

PaintedPortValueRow::Painted PaintedPortValueRow::painted() const
{
    // The snapshot that updateIfChanged() compares. valueText() is empty for the boolean, slider
    // and colour kinds, so their values are added separately below; without that, a change to them
    // would not repaint the row.
    Painted painted;
    painted.kind = m_binding.editorKind();
    painted.readOnly = m_binding.isReadOnly();
    painted.focused = m_isFocused;
    painted.editing = m_activeEditor != nullptr;
    // The name stays empty while names are hidden, so renaming the port then causes no repaint.
    if (m_showPortNames)
        painted.name = m_binding.nameText();
    painted.value = valueText();
    switch (painted.kind) {
    case PortValueEditorKind::boolean: painted.boolean = m_binding.boolean(); break;
    case PortValueEditorKind::numberSlider: painted.number = m_binding.number(); break;
    case PortValueEditorKind::color: {
        const TKColor c = m_binding.color();
        painted.color = {c.red, c.green, c.blue, c.alpha};
        break;
    }
    default: break;
    }
    return painted;
}

void PaintedPortValueRow::updateIfChanged()
{
    Painted now = painted();
    if (m_painted == now)
        return;
    m_painted = std::move(now);
    update();
}

void PaintedPortValueRow::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget* widget)
{
    // Recorded here as well, because the mouse handlers call update() directly; m_painted must
    // match what was last drawn, or the next comparison would be against an old picture.
    m_painted = painted();
    QStyle* style = widget ? widget->style() : QApplication::style();
    const bool readOnly = m_binding.isReadOnly();
    const bool enabled = !readOnly;
    const PortValueEditorKind kind = m_binding.editorKind();
    painter->setFont(QApplication::font());
    // Must follow setFont(), since the decision is made for the font the text would be drawn in.
    if (!PaintDetail::drawsText(*painter, painter->font())) {
        paintShapes(*painter, widget);
        return;
    }

    const QRectF name = nameRect();
    if (name.width() > 0.0) {
        const TKPortPtr effective = m_binding.effectivePort();
        // An output's name is aligned right, towards the editor; without an effective port the
        // name is aligned left as for an input.
        const bool output = effective && effective->direction() == TKPortDirection::output;
        // Cutting the width to whole units, 41.7 to 41, keeps the text within the rect and spares
        // the cache a new elision for changes below one unit.
        const QString& text = m_elidedName.elided(m_binding.nameText(), int(name.width()), painter->font());
        painter->drawText(name, (output ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, text);
    }

    const QRectF editor = editorRect();
    const QRect box = editor.toRect();
    switch (kind) {
    case PortValueEditorKind::boolean: {
        const QStyleOptionButton option = PortValueStyle::checkBoxOption(box, m_binding.boolean(), enabled);
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, widget);
        break;
    }
    case PortValueEditorKind::indexText: {
        // The live field covers this area and draws its own frame and text.
        if (m_activeEditor)
            break;
        const QStyleOptionFrame option = PortValueStyle::textFieldOption(box, enabled);
        style->drawPrimitive(QStyle::PE_PanelLineEdit, &option, painter, widget);
        painter->drawText(editor.adjusted(3, 0, -3, 0), Qt::AlignRight | Qt::AlignVCenter, valueText());
        break;
    }
    case PortValueEditorKind::indexMenu: {
        const QStyleOptionComboBox option = PortValueStyle::menuOption(box, valueText(), enabled);
        style->drawComplexControl(QStyle::CC_ComboBox, &option, painter, widget);
        // The complex control draws the frame and arrow only; the current title is a separate
        // element of the style.
        style->drawControl(QStyle::CE_ComboBoxLabel, &option, painter, widget);
        break;
    }
    case PortValueEditorKind::string:
        painter->fillRect(editor, PortValueStyle::stringBackground(readOnly));
        painter->drawText(editor, Qt::AlignLeft | Qt::AlignVCenter, valueText());
        break;
    case PortValueEditorKind::numberSlider: {
        const auto range = m_binding.sliderRange();
        // A number of 2.5 in the range 0 to 10 gives 0.25, position 2500 of 10000. Numbers outside
        // the range put the handle at the nearer end, and without a range it sits at the start.
        const double fraction = range ? std::clamp((m_binding.number() - range->first) / (range->second - range->first), 0.0, 1.0) : 0.0;
        const int steps = DoubleSlider::continuousSteps;
        const QStyleOptionSlider option = PortValueStyle::sliderOption(box, steps, int(std::lround(fraction * steps)), enabled);
        style->drawComplexControl(QStyle::CC_Slider, &option, painter, widget);
        break;
    }
    case PortValueEditorKind::numberText:
        if (m_activeEditor)
            break;
        if (readOnly) {
            painter->save();
            // Multiplied rather than set, so that an opacity already on the painter still counts.
            painter->setOpacity(painter->opacity() * PortValueStyle::readOnlyNumberOpacity);
            painter->drawText(editor, Qt::AlignRight | Qt::AlignVCenter,
                              PortValueStyle::elidedNumber(valueText(), painter->font(), editor.width()));
            painter->restore();
        } else {
            painter->fillRect(editor, PortValueStyle::numberFieldBackground(m_isFocused));
            const double padding = PortValueStyle::numberFieldPadding;
            const QRectF text = editor.adjusted(padding, 0, -padding, 0);
            painter->drawText(text, Qt::AlignRight | Qt::AlignVCenter,
                              PortValueStyle::elidedNumber(valueText(), painter->font(), text.width()));
        }
        break;
    case PortValueEditorKind::color: {
        PortValueStyle::paintSwatch(*painter, swatchRect(editor), m_binding.color(), readOnly);
        break;
    }
    case PortValueEditorKind::none:
    case PortValueEditorKind::image: break;
    }
}

void PaintedPortValueRow::paintShapes(QPainter& painter, QWidget* widget) const
{
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    const bool readOnly = m_binding.isReadOnly();
    const QRectF editor = editorRect();
    // Follows the switch in paint() kind by kind, so a kind added there needs its flat form here
    // too. Areas under a live text field are left out in both.
    switch (m_binding.editorKind()) {
    case PortValueEditorKind::boolean:
        painter.fillRect(PortValueStyle::checkBoxIndicatorRect(editor.toRect()), palette.base());
        break;
    case PortValueEditorKind::indexText:
        if (!m_activeEditor)
            painter.fillRect(editor, palette.base());
        break;
    case PortValueEditorKind::indexMenu: painter.fillRect(editor, palette.button()); break;
    case PortValueEditorKind::string: painter.fillRect(editor, PortValueStyle::stringBackground(readOnly)); break;
    case PortValueEditorKind::numberSlider: {
        // The groove alone.
        const double groove = 3.0;
        painter.fillRect(QRectF(editor.left(), editor.center().y() - groove / 2.0, editor.width(), groove), palette.mid());
        break;
    }
    case PortValueEditorKind::numberText:
        // A read-only number is bare text in paint() as well, so nothing remains of it once text
        // is left out.
        if (!m_activeEditor && !readOnly)
            painter.fillRect(editor, PortValueStyle::numberFieldBackground(m_isFocused));
        break;
    case PortValueEditorKind::color: {
        PortValueStyle::paintSwatch(painter, swatchRect(editor), m_binding.color(), readOnly);
        break;
    }
    case PortValueEditorKind::none:
    case PortValueEditorKind::image: break;
    }
}

void PaintedPortValueRow::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    const QRectF editor = editorRect();
    if (event->button() != Qt::LeftButton || !editor.contains(event->pos())) {
        // An ignored press goes on to the items beneath, and this row then gets no move or release
        // for it.
        event->ignore();
        return;
    }
    event->accept();
    const PortValueEditorKind kind = m_binding.editorKind();
    if (kind == PortValueEditorKind::boolean) {
        // The binding refuses connected inputs and outputs.
        m_binding.setBoolean(!m_binding.boolean());
        update();
        return;
    }
    // The press has been accepted by now, so a click on a read-only editor ends here and does not
    // reach the items beneath.
    if (m_binding.isReadOnly())
        return;
    switch (kind) {
    case PortValueEditorKind::indexMenu: openMenuAt(event->screenPos()); break;
    case PortValueEditorKind::indexText:
    case PortValueEditorKind::numberText: beginTextEdit(); break;
    case PortValueEditorKind::string:
        // Focus changes first because openPopover() places the popover against editorRect(), which
        // depends on it.
        setFocused(true);
        openPopover(PortValuePopover::makeStringEditor(m_binding), true);
        break;
    case PortValueEditorKind::numberSlider:
        // The press itself already sets a value, so a click on the groove moves the handle there
        // without a drag.
        m_draggingSlider = true;
        setSliderFrom(event->pos());
        break;
    case PortValueEditorKind::color: openPopover(PortValuePopover::makeColorEditor(m_binding), false); break;
    default: break;
    }
}

void PaintedPortValueRow::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_draggingSlider)
        setSliderFrom(event->pos());
    else
        QGraphicsObject::mouseMoveEvent(event);
}

void PaintedPortValueRow::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_draggingSlider) {
        // The release position is written too, in case the pointer moved since the last move
        // event.
        setSliderFrom(event->pos());
        m_draggingSlider = false;
        return;
    }
    QGraphicsObject::mouseReleaseEvent(event);
}

void PaintedPortValueRow::setSliderFrom(const QPointF& position)
{
    const auto range = m_binding.sliderRange();
    if (!range)
        return;
    QStyle* style = QApplication::style();
    const int steps = DoubleSlider::continuousSteps;
    // The same option as in paint(), so the pointer meets the groove that was drawn. Position 0
    // will do, because only the handle's width is used.
    const QStyleOptionSlider option = PortValueStyle::sliderOption(editorRect().toRect(), steps, 0, true);
    const QRect groove = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, nullptr);
    const QRect handle = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, nullptr);
    const int span = std::max(1, groove.width() - handle.width());
    // Puts the handle's centre under the pointer. With a groove of 100 starting at 50 and a handle
    // of 10, the span is 90; a pointer at 100 gives x = 45, step 5000 of 10000, and so 5.0 in a
    // range of 0 to 10.
    const int x = int(std::lround(position.x())) - groove.x() - handle.width() / 2;
    const int step = QStyle::sliderValueFromPosition(0, steps, std::clamp(x, 0, span), span);
    // The last step yields the upper end itself instead of a computed value that rounding could
    // leave beside it.
    const double value = step >= steps ? range->second : range->first + (range->second - range->first) * step / steps;
    m_binding.setNumber(value);
    update();
}

void PaintedPortValueRow::openMenuAt(const QPoint& screenPosition)
{
    delete m_menu.data();
    auto* menu = new QMenu;
    // popup() returns at once, so the menu outlives this call and has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const PortValueIndexOption& option : m_binding.inputOptions()) {
        if (option.isSeparator()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(option.title);
        // The option's index travels with the action: separators take up places in the menu, and
        // an action's position need not equal its index.
        action->setData(QVariant::fromValue<qlonglong>(option.index));
        action->setCheckable(true);
        action->setChecked(option.index == m_binding.index());
    }
    connect(menu, &QMenu::triggered, this, [this](QAction* action) {
        m_binding.setIndex(action->data().toLongLong());
        update();
    });
    m_menu = menu;
    menu->popup(screenPosition);
}

void PaintedPortValueRow::openPopover(QWidget* content, bool below)
{
    if (m_popover) {
        // For a string, mousePressEvent() has already focused the row for the new popover; a
        // closed() from the old one would take that focus away again.
        m_popover->disconnect(this);
        delete m_popover.data();
    }
    QWidget* parent = scene() && !scene()->views().isEmpty() ? scene()->views().first() : nullptr;
    auto* popover = new PortValuePopover(content, parent);
    m_popover = popover;
    connect(popover, &PortValuePopover::closed, this, [this] {
        m_popover = nullptr;
        // Only the string kind focuses the row when its popover opens, so only that kind gives the
        // focus back.
        if (m_binding.editorKind() == PortValueEditorKind::string)
            setFocused(false);
        update();
    });
    popover->showBeside(screenRect(editorRect()), below ? PortValuePopover::Placement::below : PortValuePopover::Placement::above);
    if (popover->content())
        popover->content()->setFocus();
}

void PaintedPortValueRow::beginTextEdit()
{
    // A second start during an edit would replace m_activeEditor and leave the first field without
    // an owner to end it.
    if (m_activeEditor)
        return;
    const bool number = m_binding.editorKind() == PortValueEditorKind::numberText;
    if (number) {
        // An edit starts from the port's value.
        m_temporaryNumberStringValue = m_binding.numberText();
        // Comes after the text is set, because valueText() shows that text once the row is
        // focused, and before editorRect() is read for the field's geometry.
        setFocused(true);
    }
    auto* field = new EditField;
    field->setFrame(!number);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field->setText(number ? m_temporaryNumberStringValue : m_binding.indexText());
    if (number) {
        field->setTextMargins(PortValueStyle::numberFieldPadding, 0, PortValueStyle::numberFieldPadding, 0);
        connect(field, &QLineEdit::textEdited, this, [this](const QString& text) { m_temporaryNumberStringValue = text; });
    } else {
        // Index text goes to the binding with each edit, which leaves endTextEdit() nothing to
        // commit; number text is only collected until Return.
        connect(field, &QLineEdit::textEdited, this, [this](const QString& text) { m_binding.setIndexText(text); });
    }
    connect(field, &QLineEdit::returnPressed, this, [this] { endTextEdit(true); });
    field->focusLost = [this] { endTextEdit(false); };
    field->escaped = [this] { endTextEdit(false); };

    auto* proxy = new QGraphicsProxyWidget(this);
    // The proxy takes ownership of the field, so deleting the proxy later deletes both.
    proxy->setWidget(field);
    proxy->setGeometry(editorRect());
    m_activeEditor = proxy;
    proxy->setFocus();
    field->setFocus();
    field->selectAll();
    update();
}

void PaintedPortValueRow::endTextEdit(bool commit)
{
    QGraphicsProxyWidget* proxy = m_activeEditor;
    // One edit can call this more than once: Return ends it, and hiding the field then makes it
    // lose focus. The later calls find no editor and stop here.
    if (!proxy)
        return;
    // Cleared before anything else, so that calls coming back in from the steps below return early
    // and the row paints its own text again.
    m_activeEditor = nullptr;
    if (auto* field = static_cast<EditField*>(proxy->widget())) {
        field->focusLost = nullptr;
        field->escaped = nullptr;
    }
    // A number is written on Return only; Escape or leaving the field shows the port's value again.
    if (m_binding.editorKind() == PortValueEditorKind::numberText) {
        // Written before the focus is dropped, so that the row goes straight from the typed text
        // to the port's new value.
        if (commit)
            m_binding.setNumberText(m_temporaryNumberStringValue);
        setFocused(false);
    }
    // Dropped once its signal has returned.
    proxy->hide();
    proxy->deleteLater();
    update();
}

void PaintedPortValueRow::setFocused(bool focused)
{
    if (m_isFocused == focused)
        return;
    prepareGeometryChange();
    m_isFocused = focused;
    // The editor's rect depends on the focus, so a field that is open has to be moved along with
    // it.
    if (m_activeEditor)
        m_activeEditor->setGeometry(editorRect());
    update();
}

QRect PaintedPortValueRow::screenRect(const QRectF& itemRect) const
{
    const QGraphicsView* view = scene() && !scene()->views().isEmpty() ? scene()->views().first() : nullptr;
    // Without a view there is no mapping to the screen, so the rect goes to the mouse pointer in
    // the item's own, unscaled size.
    if (!view)
        return QRect(QCursor::pos(), itemRect.size().toSize());
    // Mapping through the view brings in its zoom and scroll: an editor 50 wide at a zoom of 2
    // gives a rect 100 pixels wide.
    const QRect inView = view->mapFromScene(mapToScene(itemRect)).boundingRect();
    return QRect(view->viewport()->mapToGlobal(inView.topLeft()), inView.size());
}

void PaintedPortValueRow::observe()
{
    const TKPortPtr port = m_binding.port();
    // The queued closure may run after the row is gone. It holds only a weak reference to m_alive
    // and touches the row just when that can still be locked.
    auto onChange = [this, alive = std::weak_ptr<char>(m_alive)](TKPortProperty) {
        TKMainQueue::dispatch([this, alive] {
            if (alive.lock())
                updateIfChanged();
        });
    };
    // The row's own port is connected once; repeated calls from refresh() must not stack up
    // further connections.
    if (port && !m_portObserver.isConnected())
        m_portObserver = port->changed().connect(onChange);
    const auto proxy = m_binding.proxy();
    const TKPortPtr published = proxy ? proxy->publishedFromPort() : nullptr;
    // The published port can differ from call to call, so its connection is replaced each time, by
    // an empty one when there is no such port. A port change by itself runs only
    // updateIfChanged(); a newly published port is picked up by the next refresh().
    m_publishedPortObserver = published ? published->changed().connect(onChange) : TKSignalConnection();
}
