/*
 * Shows a proxy's current value in a child inspector chosen by the value's kind, and rebuilds that
 * child after changes. A change signal hops to the main queue, where scheduleRefresh() folds
 * bursts into one refresh(). Each refresh() renews the subscriptions through observe(), then reads
 * the value and swaps the child.
 */
#include "TKPortProxyInspectorView.h"

#include "PortInspectors/TKPortBooleanInspectorView.h"
#include "PortInspectors/TKPortColorInspectorView.h"
#include "PortInspectors/TKPortImageInspectorView.h"
#include "PortInspectors/TKPortIndexInspectorView.h"
#include "PortInspectors/TKPortNumberInspectorView.h"
#include "PortInspectors/TKPortStringInspectorView.h"
#include "PortInspectors/TKPortStructureInspectorView.h"
#include "TKMainQueue.h"
#include "TKPortProxy.h"

#include <QTimer>
#include <QVBoxLayout>

TKPortProxyInspectorView::TKPortProxyInspectorView(const std::shared_ptr<TKPortProxy>& port, QWidget* parent)
    : QWidget(parent)
    , m_port(port)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // A fixed-size constraint makes the widget follow its content's size hint each time the
    // content is swapped.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    refresh();
}

TKPortProxyInspectorView::~TKPortProxyInspectorView() = default;

QWidget* TKPortProxyInspectorView::viewForValueType(const TKValue& value, QWidget* parent)
{
    // By the kind the value is stored in: a number port's 1.0 stays a number, an index stays an
    // index.
    switch (value.kind()) {
    case TKValue::Kind::Boolean: return new TKPortBooleanInspectorView(value.toBool(), parent);
    case TKValue::Kind::Double:
    case TKValue::Kind::Float: return new TKPortNumberInspectorView(value.toDouble(), parent);
    case TKValue::Kind::Integer: return new TKPortIndexInspectorView(value.toInt64(), parent);
    case TKValue::Kind::Structure: return new TKPortStructureInspectorView(value.structure(), parent);
    case TKValue::Kind::String: return new TKPortStringInspectorView(value.string(), parent);
    case TKValue::Kind::Color: return new TKPortColorInspectorView(value.color(), parent);
    case TKValue::Kind::Image:
        return new TKPortImageInspectorView(value.image(), TKPortImageInspectorView::defaultImageViewSize,
                                            TKPortImageInspectorView::defaultImageViewSize, parent);
    default: return nullptr;
    }
}

void TKPortProxyInspectorView::refresh()
{
    // Cleared before the read, so that a change reported from here on can schedule another
    // refresh. Observing also comes before getValue(), or a change between the two would be
    // missed.
    m_refreshPending = false;
    observe();
    const std::shared_ptr<TKPortProxy> port = m_port.lock();
    // Deleting the widget also takes it out of the layout.
    delete m_content;
    m_content = viewForValueType(port ? port->getValue() : TKValue(), this);
    if (m_content)
        m_layout->addWidget(m_content);
}

void TKPortProxyInspectorView::observe()
{
    const std::shared_ptr<TKPortProxy> port = m_port.lock();
    // May run on any thread, so it only passes the work on; `this` is used on the main queue,
    // after the check that the view still lives.
    auto onChange = [this, alive = std::weak_ptr<char>(m_alive)](TKPortProperty) {
        TKMainQueue::dispatch([this, alive] {
            if (alive.lock())
                scheduleRefresh();
        });
    };
    if (port && !m_portObserver.isConnected())
        m_portObserver = port->changed().connect(onChange);
    // The proxy reports the changes of the port it publishes, which may be another one by now.
    const TKPortPtr published = port ? port->publishedFromPort() : nullptr;
    // Reconnects when the published port is another one or its connection is gone; with no port,
    // an empty connection replaces the old one.
    if (published != m_observedPublishedPort.lock() || (published && !m_publishedPortObserver.isConnected())) {
        m_publishedPortObserver = published ? published->changed().connect(onChange) : TKSignalConnection();
        m_observedPublishedPort = published;
    }
}

void TKPortProxyInspectorView::scheduleRefresh()
{
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    // Three changes handled before the event loop turns give one refresh. With `this` as context,
    // the timer does nothing once the view is destroyed.
    QTimer::singleShot(0, this, &TKPortProxyInspectorView::refresh);
}
