/*
 * Builds the small popup windows that hold one editor beside a port row, together with the editors
 * that go into them. A caller makes an editor widget from a port binding, wraps it in a popover,
 * connects to closed() and then calls showBeside(). The editors copy the binding and write through
 * it directly, so the popover itself only handles placement and its own end. The splitter editor
 * also depends on a process-wide factory that must be set beforehand.
 */
#include "PortValuePopover.h"

#include "LabeledSlider.h"

#include "TKPatch.h"
#include "TKPortProxy.h"

#include <QDropEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace {

// The string editor's field: a drop ends an edit as Return does.
class PortStringField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    std::function<void()> dropped;

protected:
    void dropEvent(QDropEvent* event) override
    {
        QLineEdit::dropEvent(event);
        // The base class has already inserted the dropped text here, so the callback reads the
        // finished string from the field.
        if (event->isAccepted() && dropped)
            dropped();
    }
};

PortValuePopover::SplitterInspectorFactory& splitterInspectorFactory()
{
    // Created on first use, so the factory can be set or asked for at any time; until it is set it
    // tests as false.
    static PortValuePopover::SplitterInspectorFactory factory;
    return factory;
}

} // namespace

PortValuePopover::PortValuePopover(QWidget* content, QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , m_content(content)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the content to the layout makes it a child of the popover, so it is deleted with it
    // and m_content owns nothing.
    if (content)
        layout->addWidget(content);
}

void PortValuePopover::showBeside(const QRect& globalAnchor, Placement placement)
{
    adjustSize();
    const QSize size = sizeHint().expandedTo(minimumSizeHint());
    // With an anchor at x 200, y 300, 100 wide and 15 high, a popover of 60 by 40 gets x 249 - 30
    // = 219, and y 315 below or 260 above.
    QPoint topLeft(globalAnchor.center().x() - size.width() / 2,
                   placement == Placement::below ? globalAnchor.bottom() + 1 : globalAnchor.top() - size.height());
    if (const QScreen* screen = QGuiApplication::screenAt(globalAnchor.center())) {
        const QRect area = screen->availableGeometry();
        // A popover larger than the screen would put the upper bound under the lower one, which
        // std::clamp does not allow; std::max then pins it to the left or top edge.
        topLeft.setX(std::clamp(topLeft.x(), area.left(), std::max(area.left(), area.right() - size.width() + 1)));
        topLeft.setY(std::clamp(topLeft.y(), area.top(), std::max(area.top(), area.bottom() - size.height() + 1)));
    }
    move(topLeft);
    show();
}

void PortValuePopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    if (!m_closedReported) {
        // Set before the signal, because a slot or the close() below may hide the popover again
        // and closed() must go out once. The close() makes a plain hide() delete the popover too.
        m_closedReported = true;
        Q_EMIT closed();
        close();
    }
}

QWidget* PortValuePopover::makeStringEditor(const PortValueBinding& binding)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    auto* field = new PortStringField(box);
    field->setText(binding.string());
    layout->addWidget(field);
    QObject::connect(field, &QLineEdit::textEdited, field, [binding](const QString& text) { binding.setString(text); });
    // A path grants its file only once typing ended: never each prefix on the way.
    QObject::connect(field, &QLineEdit::editingFinished, field, [binding, field] { binding.grantTypedPath(field->text()); });
    field->dropped = [binding, field] {
        binding.setString(field->text());
        binding.grantTypedPath(field->text());
    };
    // Lets a caller focus the returned box and have the keyboard land in the text field.
    box->setFocusProxy(field);
    return box;
}

QWidget* PortValuePopover::makeColorEditor(const PortValueBinding& binding)
{
    static const std::array<std::pair<const char*, ColorChannel>, 4> channels{{
        {"red", ColorChannel::red},
        {"green", ColorChannel::green},
        {"blue", ColorChannel::blue},
        {"alpha", ColorChannel::alpha},
    }};
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(5, 5, 5, 5);
    for (const auto& [label, channel] : channels) {
        EditorBinding<double> value{
            [binding, channel = channel] { return binding.colorChannel(channel); },
            [binding, channel = channel](double v) { binding.setColorChannel(channel, v); },
        };
        auto* slider = new LabeledSlider(QString::fromLatin1(label), std::move(value), 0.0, 1.0, std::nullopt, box);
        slider->setObjectName(QString::fromLatin1(label));
        slider->setFixedWidth(100);
        layout->addWidget(slider, 0, Qt::AlignHCenter);
    }
    return box;
}

void PortValuePopover::setSplitterInspectorFactory(SplitterInspectorFactory factory)
{
    splitterInspectorFactory() = std::move(factory);
}

QWidget* PortValuePopover::makeSplitterEditor(const PortValueBinding& binding)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(5, 5, 5, 5);
    const auto proxy = binding.proxy();
    const TKPortPtr published = proxy ? proxy->publishedFromPort() : nullptr;
    const TKPatchPtr splitter = published ? published->owner() : nullptr;
    // A missing proxy, published port, owner or factory leaves an empty box, so callers still get
    // a widget to show.
    if (splitter && splitterInspectorFactory()) {
        if (QWidget* inspector = splitterInspectorFactory()(splitter))
            layout->addWidget(inspector);
    }
    return box;
}
