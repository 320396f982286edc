/*
 * Shows one port as a row of widgets, a name beside the editor that fits the port's kind, and
 * writes edits back through the port binding. Changes to the port arrive through observe(), are
 * gathered by scheduleRefresh() and end in refresh(), which rebuilds the widgets only when their
 * shape differs and otherwise just updates the values. User input goes from the widget signals
 * straight to the binding, except that a number is held as temporary text until Return. The
 * m_isFocused flag, shared by the number edit and the string popover, drives widths, background
 * and which text is shown.
 */
#include "PortValueView.h"

#include "CustomCheckboxToggle.h"
#include "DoubleSlider.h"
#include "PortValuePopover.h"
#include "PortValueStyle.h"
#include "PublishedImagePortView.h"

#include "TKMainQueue.h"
#include "TKPortProxy.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The number field: tells the row when an edit begins and ends (focus in; focus out or Escape).
// Outside an edit it shows the port's value cut at its end to its width, start and sign kept.
class NumberField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    std::function<void()> editingBegan;
    std::function<void()> editingEnded;

    void showIdleValue(const QString& value)
    {
        // The full value is kept so that a later resize can cut it afresh instead of cutting an
        // already shortened text.
        m_idleValue = value;
        m_idle = true;
        applyIdleValue();
    }
    void showEditText(const QString& text)
    {
        m_idle = false;
        // Setting equal text again would move the cursor to the end while the user types, so it is
        // skipped.
        if (this->text() != text)
            setText(text);
    }

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        QLineEdit::focusInEvent(event);
        if (editingBegan)
            editingBegan();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QLineEdit::focusOutEvent(event);
        if (editingEnded)
            editingEnded();
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            // The edit is ended before the focus goes, and clearFocus() then reports the end a
            // second time through focusOutEvent(). The row's setFocused() ignores a repeated
            // value, so the second report does nothing.
            if (editingEnded)
                editingEnded();
            clearFocus();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QLineEdit::resizeEvent(event);
        // Text under edit must stay whole, so only the idle value is cut again for the new width.
        if (m_idle)
            applyIdleValue();
    }

private:
    void applyIdleValue()
    {
        // QLineEdit keeps 2 pixels of its own on each side of the text.
        const QMargins margins = textMargins();
        // With a contents width of 60 and the row's margins of 3 on each side, 60 - 3 - 3 - 4
        // leaves 50 pixels for the text.
        const double width = contentsRect().width() - margins.left() - margins.right() - 4;
        const QString shown = PortValueStyle::elidedNumber(m_idleValue, font(), width);
        if (text() != shown)
            setText(shown);
        // setText() leaves the cursor at the end; moving it to the front keeps the start of the
        // number in view.
        setCursorPosition(0);
    }

    QString m_idleValue;
    bool m_idle = false;
};

// A string's text that answers a tap.
class TappableLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> tapped;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release outside the label does not count as a tap, so a press can be abandoned by
        // dragging away.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && tapped) {
            tapped();
            event->accept();
            return;
        }
        QLabel::mouseReleaseEvent(event);
    }
};

// The colour swatch: a borderless button painted with the port's colour.
class SwatchButton : public QAbstractButton {
public:
    SwatchButton(const PortValueBinding& binding, bool readOnly, QWidget* parent)
        : QAbstractButton(parent)
        , m_binding(binding)
        , m_readOnly(readOnly)
    {
        setText(QStringLiteral(" "));
        setFixedSize(int(PortValueStyle::swatchSize), int(PortValueStyle::swatchSize));
        setFocusPolicy(Qt::NoFocus);
    }
    bool readOnly() const { return m_readOnly; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The colour is read from the binding at each paint, so an update() is enough to show a
        // new value.
        PortValueStyle::paintSwatch(painter, QRectF(rect()), m_binding.color(), m_readOnly);
    }

private:
    PortValueBinding m_binding;
    bool m_readOnly;
};

void setBackground(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    // Line edits fill with Base and labels with Window, so both are set and the helper serves
    // either.
    palette.setColor(QPalette::Base, color);
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    // A fully transparent colour turns the filling off, which lets whatever lies behind the widget
    // show through.
    widget->setAutoFillBackground(color.alpha() > 0);
}

} // namespace

PortValueView::PortValueView(TKPortPtr port, bool showPortNames, TKPortDirection portDirection, double portValueWidth,
                             QString temporaryNumberStringValue, PortValueBinding::ChangeNote changeNote, QWidget* parent)
    : QWidget(parent)
    , m_binding(std::move(port), std::move(changeNote))
    , m_showPortNames(showPortNames)
    , m_portDirection(portDirection)
    , m_portValueWidth(portValueWidth)
    , m_temporaryNumberStringValue(std::move(temporaryNumberStringValue))
{
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    refresh();
}

PortValueView::~PortValueView()
{
    // The field reports its focus leaving while the widgets go; the row is gone by then.
    if (auto* field = dynamic_cast<NumberField*>(m_textField.data())) {
        field->editingBegan = nullptr;
        field->editingEnded = nullptr;
    }
    for (PortValuePopover* popover : {m_stringPopover.data(), m_colorPopover.data(), m_splitterPopover.data()}) {
        if (popover) {
            // The closed() handlers change the row's state and widgets, so they are cut off before
            // the popover goes.
            popover->disconnect(this);
            delete popover;
        }
    }
}

PortValueView::Shape PortValueView::currentShape() const
{
    // Collects what decides which widgets exist, not the value they show. Options, splitter button
    // and range are read only for the kinds that use them, so other kinds keep the defaults and do
    // not trigger a rebuild over them.
    Shape shape;
    shape.kind = m_binding.editorKind();
    shape.readOnly = m_binding.isReadOnly();
    if (shape.kind == PortValueEditorKind::indexMenu) {
        shape.options = m_binding.inputOptions();
        shape.splitterButton = m_binding.showsSplitterButton();
    }
    if (shape.kind == PortValueEditorKind::numberSlider)
        shape.range = m_binding.sliderRange();
    shape.imageWell = shape.kind == PortValueEditorKind::image && m_binding.proxy();
    return shape;
}

void PortValueView::refresh()
{
    // Cleared first, so a change reported while this refresh runs can schedule another one.
    m_refreshPending = false;
    observe();
    const Shape shape = currentShape();
    // Keeping the widgets while the shape is the same lets a field hold its focus and cursor when
    // only the port's value changes.
    if (!m_built || !(shape == m_shape))
        build(shape);
    showValues();
}

void PortValueView::clearEditor()
{
    // Deleting a focused field's parent can send it a focus-out, whose callback would reach
    // setFocused() and showValues() while the widgets are being torn down.
    if (auto* field = dynamic_cast<NumberField*>(m_textField.data())) {
        field->editingBegan = nullptr;
        field->editingEnded = nullptr;
    }
    // This deletes every editor widget, as all are children of m_content. The pointers below are
    // then cleared because showValues() and applyWidths() test them to learn which widgets exist.
    delete m_content;
    m_content = nullptr;
    m_name = nullptr;
    m_editorFrame = nullptr;
    m_checkbox = nullptr;
    m_textField = nullptr;
    m_menu = nullptr;
    m_splitterButton = nullptr;
    m_valueLabel = nullptr;
    m_slider = nullptr;
    m_swatch = nullptr;
    m_imageWell = nullptr;
}

void PortValueView::build(const Shape& shape)
{
    clearEditor();
    m_shape = shape;
    m_built = true;
    // Set before any branch returns, since applyWidths() and showValues() choose by m_kind.
    m_kind = shape.kind;
    m_readOnly = shape.readOnly;
    const bool enabled = !shape.readOnly;

    m_content = new QWidget(this);
    m_layout->addWidget(m_content);
    m_name = new QLabel(m_content);
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFixedHeight(int(PortValueStyle::nameHeight));
    const TKPortPtr effective = m_binding.effectivePort();
    // Names of output ports align to the right and all others to the left, judged by the effective
    // port and not by the row's own direction.
    const bool outputName = effective && effective->direction() == TKPortDirection::output;
    m_name->setAlignment((outputName ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);

    if (shape.kind == PortValueEditorKind::image) {
        auto* column = new QVBoxLayout(m_content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(m_name, 0, Qt::AlignHCenter);
        // Without a proxy the image row shows its name alone.
        if (shape.imageWell) {
            m_imageWell = new PublishedImagePortView(m_binding.proxy(), {}, m_content);
            column->addWidget(m_imageWell, 0, Qt::AlignHCenter);
        }
        applyWidths();
        return;
    }

    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_name, 0, Qt::AlignVCenter);
    if (shape.kind == PortValueEditorKind::none) {
        row->addStretch(1);
        applyWidths();
        return;
    }

    m_editorFrame = new QWidget(m_content);
    auto* frame = new QHBoxLayout(m_editorFrame);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    row->addWidget(m_editorFrame, 0, Qt::AlignVCenter);

    switch (shape.kind) {
    case PortValueEditorKind::boolean: {
        m_checkbox = new CustomCheckboxToggle(
            {[this] { return m_binding.boolean(); }, [this](bool value) { m_binding.setBoolean(value); }}, m_editorFrame);
        m_checkbox->setEnabled(enabled);
        m_editorFrame->setFixedHeight(int(PortValueStyle::checkboxHeight));
        frame->addWidget(m_checkbox, 0, Qt::AlignRight | Qt::AlignVCenter);
        row->addStretch(1);
        break;
    }
    case PortValueEditorKind::indexText: {
        m_textField = new QLineEdit(m_editorFrame);
        m_textField->setEnabled(enabled);
        // textEdited fires for typing but not for setText(), so the values put in by showValues()
        // are not written back to the port.
        connect(m_textField, &QLineEdit::textEdited, this, [this](const QString& text) { m_binding.setIndexText(text); });
        frame->addWidget(m_textField, 0, Qt::AlignRight);
        break;
    }
    case PortValueEditorKind::indexMenu: {
        m_menu = new QComboBox(m_editorFrame);
        m_menu->setAttribute(Qt::WA_MacSmallSize);
        QFont small = m_menu->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        m_menu->setFont(small);
        for (const PortValueIndexOption& option : shape.options) {
            if (option.isSeparator())
                m_menu->insertSeparator(m_menu->count());
            else
                m_menu->addItem(option.title, QVariant::fromValue<qlonglong>(option.index));
        }
        m_menu->setEnabled(enabled);
        connect(m_menu, &QComboBox::activated, this, [this](int item) {
            const QVariant index = m_menu->itemData(item);
            // A row without data, such as a separator, has no index to write.
            if (index.isValid())
                m_binding.setIndex(index.toLongLong());
        });
        frame->addWidget(m_menu, 0, Qt::AlignRight);
        if (shape.splitterButton) {
            // A child of m_content and not of the editor frame, so it stands beside the menu and
            // takes nothing from the frame's fixed width.
            m_splitterButton = new QToolButton(m_content);
            m_splitterButton->setAutoRaise(true);
            m_splitterButton->setIcon(QIcon::fromTheme(QStringLiteral("preferences-other"),
                                                       style()->standardIcon(QStyle::SP_FileDialogDetailedView)));
            const int size = int(PortValueStyle::splitterButtonSize);
            m_splitterButton->setFixedSize(size, size);
            m_splitterButton->setIconSize(QSize(size, size));
            connect(m_splitterButton, &QToolButton::clicked, this, &PortValueView::openSplitterPopover);
            row->addWidget(m_splitterButton, 0, Qt::AlignCenter);
        }
        break;
    }
    case PortValueEditorKind::string: {
        auto* label = new TappableLabel(m_editorFrame);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setBackground(label, PortValueStyle::stringBackground(shape.readOnly));
        // Attached on read-only rows as well; tapString() turns those taps away.
        label->tapped = [this] { tapString(); };
        m_valueLabel = label;
        frame->addWidget(label);
        break;
    }
    case PortValueEditorKind::numberSlider: {
        m_slider = new DoubleSlider(m_editorFrame);
        // This needs a range from currentShape() whenever the kind is numberSlider. It is set
        // before the signal is connected, so setting up the slider cannot write to the port.
        m_slider->setDoubleRange(shape.range->first, shape.range->second);
        m_slider->setEnabled(enabled);
        connect(m_slider, &DoubleSlider::doubleValueChanged, this, [this](double value) { m_binding.setNumber(value); });
        frame->addWidget(m_slider, 0, Qt::AlignRight);
        break;
    }
    case PortValueEditorKind::numberText: {
        // A read-only number is a plain faded label, so m_textField stays null for it.
        if (shape.readOnly) {
            m_valueLabel = new QLabel(m_editorFrame);
            m_valueLabel->setTextFormat(Qt::PlainText);
            m_valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            auto* opacity = new QGraphicsOpacityEffect(m_valueLabel);
            opacity->setOpacity(PortValueStyle::readOnlyNumberOpacity);
            m_valueLabel->setGraphicsEffect(opacity);
            frame->addWidget(m_valueLabel, 0, Qt::AlignRight);
            break;
        }
        auto* field = new NumberField(m_editorFrame);
        field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        field->setFrame(false);
        field->setTextMargins(PortValueStyle::numberFieldPadding, 0, PortValueStyle::numberFieldPadding, 0);
        // The key comes from a file: shown as its characters, never as markup.
        field->setToolTip(effective && !effective->key().isEmpty()
                              ? Qt::convertFromPlainText(effective->key(), Qt::WhiteSpaceNormal)
                              : QString());
        // An edit starts from the port's value; ending it without Return writes nothing.
        field->editingBegan = [this] {
            // The text must be in place before setFocused(), which calls showValues() and puts
            // this text into the field.
            m_temporaryNumberStringValue = m_binding.numberText();
            setFocused(true);
        };
        field->editingEnded = [this] { setFocused(false); };
        connect(field, &QLineEdit::textEdited, this, [this](const QString& text) {
            m_temporaryNumberStringValue = text;
            // Return ends the edit but leaves the focus in the field, so typing on must begin an
            // edit again without a focus-in.
            setFocused(true);
        });
        connect(field, &QLineEdit::returnPressed, this, &PortValueView::commitNumber);
        m_textField = field;
        frame->addWidget(field, 0, Qt::AlignRight);
        break;
    }
    case PortValueEditorKind::color: {
        // The swatch gets its own copy of the binding and reads the colour from it when painting.
        auto* swatch = new SwatchButton(m_binding, shape.readOnly, m_editorFrame);
        swatch->setEnabled(enabled);
        connect(swatch, &QAbstractButton::clicked, this, &PortValueView::openColorPopover);
        m_swatch = swatch;
        frame->addWidget(swatch, 0, Qt::AlignRight | Qt::AlignVCenter);
        row->addStretch(1);
        break;
    }
    case PortValueEditorKind::none:
    case PortValueEditorKind::image: break;
    }
    applyWidths();
}

void PortValueView::showValues()
{
    if (m_name)
        m_name->setText(m_showPortNames ? m_binding.nameText() : QString());
    if (m_checkbox)
        m_checkbox->refresh();
    if (m_menu) {
        const QSignalBlocker blocker(m_menu);
        // findData() turns the port's index back into a row. An index with no matching option
        // gives -1, which leaves the menu without a current item.
        m_menu->setCurrentIndex(m_menu->findData(QVariant::fromValue<qlonglong>(m_binding.index())));
    }
    // While the handle is held, the port's value must not pull it away from the pointer.
    if (m_slider && !m_slider->isSliderDown())
        m_slider->setDoubleValue(m_binding.number());
    if (m_swatch)
        m_swatch->update();
    if (m_imageWell)
        m_imageWell->refresh();
    switch (m_kind) {
    case PortValueEditorKind::indexText:
        // A focused field keeps what the user is typing; the port's text is shown at a refresh
        // after the focus has left.
        if (m_textField && !m_textField->hasFocus())
            m_textField->setText(m_binding.indexText());
        break;
    case PortValueEditorKind::string:
        if (m_valueLabel)
            m_valueLabel->setText(m_binding.string());
        break;
    case PortValueEditorKind::numberText:
        if (m_valueLabel) {
            m_valueLabel->setText(PortValueStyle::elidedNumber(m_binding.numberText(), m_valueLabel->font(),
                                                               PortValueBinding::editorWidthFor(false)));
        }
        // The cast holds because build() makes nothing but a NumberField for this kind; on a
        // read-only row the pointer is null and the block is skipped.
        if (auto* field = static_cast<NumberField*>(m_textField.data())) {
            if (m_isFocused)
                field->showEditText(m_temporaryNumberStringValue);
            else if (field->hasFocus())
                field->showEditText(m_binding.numberText());
            else
                field->showIdleValue(m_binding.numberText());
        }
        break;
    default: break;
    }
    if (m_textField && m_kind == PortValueEditorKind::numberText)
        setBackground(m_textField, PortValueStyle::numberFieldBackground(m_isFocused));
}

void PortValueView::applyWidths()
{
    const double editor = PortValueBinding::editorWidthFor(m_isFocused);
    const double name = m_binding.nameWidth(m_portValueWidth, m_isFocused);
    // A hidden name takes no width. Otherwise the width is rounded and kept from going negative:
    // 64.5 gives 65 and -3.2 gives 0.
    if (m_name)
        m_name->setFixedWidth(m_showPortNames ? std::max(0, int(std::lround(name))) : 0);
    // An index menu gets double the editor width, so an editor width of 45 would make its frame
    // 90.
    if (m_editorFrame)
        m_editorFrame->setFixedWidth(int(std::lround(m_kind == PortValueEditorKind::indexMenu ? 2.0 * editor : editor)));
}

void PortValueView::setFocused(bool focused)
{
    // Several events may report the same end of an edit, so a repeated value returns before any
    // layout work.
    if (m_isFocused == focused)
        return;
    m_isFocused = focused;
    // Widths come first, so that an idle number is then cut to the width the field will have.
    applyWidths();
    showValues();
}

void PortValueView::commitNumber()
{
    // Written before the edit ends, because setFocused(false) makes showValues() read the number
    // back from the port.
    m_binding.setNumberText(m_temporaryNumberStringValue);
    setFocused(false);
    // Needed when Return comes with no edit running: setFocused() then returns early and would not
    // refresh the text.
    showValues();
}

void PortValueView::tapString()
{
    if (m_readOnly || m_kind != PortValueEditorKind::string)
        return;
    if (m_isFocused) {
        // A second tap closes the editor. The popover's closed() handler calls setFocused(false)
        // again, which has no further effect.
        setFocused(false);
        if (m_stringPopover)
            m_stringPopover->close();
        return;
    }
    setFocused(true);
    auto* popover = new PortValuePopover(PortValuePopover::makeStringEditor(m_binding), this);
    m_stringPopover = popover;
    connect(popover, &PortValuePopover::closed, this, [this] {
        m_stringPopover = nullptr;
        setFocused(false);
    });
    popover->showBeside(globalRect(m_valueLabel), PortValuePopover::Placement::below);
    // Only after showing can the content take the keyboard; its focus proxy passes the focus on to
    // the text field.
    popover->content()->setFocus();
}

void PortValueView::openColorPopover()
{
    // One colour popover at a time: a further click does nothing until closed() has cleared the
    // pointer.
    if (m_colorPopover || !m_swatch)
        return;
    auto* popover = new PortValuePopover(PortValuePopover::makeColorEditor(m_binding), this);
    m_colorPopover = popover;
    connect(popover, &PortValuePopover::closed, this, [this] { m_colorPopover = nullptr; });
    popover->showBeside(globalRect(m_swatch), PortValuePopover::Placement::above);
}

void PortValueView::openSplitterPopover()
{
    if (m_splitterPopover || !m_splitterButton)
        return;
    auto* popover = new PortValuePopover(PortValuePopover::makeSplitterEditor(m_binding), this);
    m_splitterPopover = popover;
    connect(popover, &PortValuePopover::closed, this, [this] { m_splitterPopover = nullptr; });
    popover->showBeside(globalRect(m_splitterButton), PortValuePopover::Placement::above);
}

QRect PortValueView::globalRect(const QWidget* widget) const
{
    // Without a widget the whole row serves as the anchor.
    const QWidget* anchor = widget ? widget : this;
    return QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
}

void PortValueView::observe()
{
    const TKPortPtr port = m_binding.port();
    auto onChange = [this, alive = std::weak_ptr<char>(m_alive)](TKPortProperty) {
        // The queued work may run after the row is gone, so it holds only a weak pointer to
        // m_alive and gives up when that no longer locks.
        TKMainQueue::dispatch([this, alive] {
            if (alive.lock())
                scheduleRefresh();
        });
    };
    // The row's own port stays the same, so one connection is enough however often refresh() calls
    // this.
    if (port && !m_portObserver.isConnected())
        m_portObserver = port->changed().connect(onChange);
    // A proxy reports through the port it publishes, which may be another one by now.
    const auto proxy = m_binding.proxy();
    const TKPortPtr published = proxy ? proxy->publishedFromPort() : nullptr;
    // Connects again when the proxy publishes another port or the connection was lost. With
    // nothing published, an empty connection takes the old one's place.
    if (published != m_observedPublishedPort.lock() || (published && !m_publishedPortObserver.isConnected())) {
        m_publishedPortObserver = published ? published->changed().connect(onChange) : TKSignalConnection();
        m_observedPublishedPort = published;
    }
}

void PortValueView::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    // Ten reports before the event loop comes round lead to one refresh, which reads the latest
    // values. The timer is bound to this row, so it does not fire once the row is destroyed.
    m_refreshPending = true;
    QTimer::singleShot(0, this, &PortValueView::refresh);
}
