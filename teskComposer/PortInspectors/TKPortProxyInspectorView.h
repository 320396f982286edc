#pragma once

#include "TKSignal.h"
#include "TKValue.h"

#include <QWidget>

#include <memory>

class TKPort;
class TKPortProxy;
class QVBoxLayout;

// The inspector of a published port's proxy: the inspector of the value the proxy reads now
// (boolean, number, index, structure, string, colour or image), made again whenever the proxy or
// the port it publishes reports a change; nothing when it reads no value or one of another kind.
//
// The proxy is held weakly. Changes may be reported on any thread; the inspector follows them on
// the main thread.
class TKPortProxyInspectorView : public QWidget {
    Q_OBJECT

public:
    explicit TKPortProxyInspectorView(const std::shared_ptr<TKPortProxy>& port, QWidget* parent = nullptr);
    ~TKPortProxyInspectorView() override;

    std::shared_ptr<TKPortProxy> port() const { return m_port.lock(); }
    // The inspector shown now; none while the proxy reads nothing to show.
    QWidget* content() const { return m_content; }

    // The inspector of a value by its kind; none for no value and for other kinds.
    static QWidget* viewForValueType(const TKValue& value, QWidget* parent = nullptr);

    // Reads the proxy again and replaces the inspector.
    void refresh();

private:
    void observe();
    void scheduleRefresh();

    std::weak_ptr<TKPortProxy> m_port;
    std::weak_ptr<TKPort> m_observedPublishedPort;
    TKSignalConnection m_portObserver;
    TKSignalConnection m_publishedPortObserver;
    // Lives as long as the view: work dispatched from other threads runs only while it does.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
    bool m_refreshPending = false;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
};
