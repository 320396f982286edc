#pragma once

#include <memory>

class QWidget;
class TKPort;

// The inspector a port view shows in its popup: a panel with the port's type and value, made by
// the port's class. String, boolean, index, number, structure, colour and image ports show a copy
// of their value taken now; a proxy shows the value of the port it publishes and follows it.
// Data, generic and unknown ports have no inspector.
class PortInspectorFactory {
public:
    PortInspectorFactory() = delete;

    // A new panel (owned by the caller or the parent); none for ports without an inspector.
    static QWidget* inspectorView(const std::shared_ptr<TKPort>& port, QWidget* parent = nullptr);
};
