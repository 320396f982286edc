#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <typeindex>

class QWidget;
class TKPort;

// The inspectors of the port popovers, by port class: a class registers a factory, and a port of
// a class without one (data, generic, unknown) gets an empty popover. The port inspectors that
// exist are registered on first use. Main thread.
class PortPopoverPanels {
public:
    using Factory = std::function<QWidget*(const std::shared_ptr<TKPort>& port, QWidget* parent)>;

    PortPopoverPanels() = delete;

    // Replaces the factory of the class (none removes it).
    static void registerInspector(std::type_index portClass, Factory factory);
    template <typename Port>
    static void registerInspector(Factory factory)
    {
        registerInspector(std::type_index(typeid(Port)), std::move(factory));
    }

    // Whether the port's own class has an inspector.
    static bool adopts(const TKPort& port);
    // A new inspector for the port (owned by the parent or the caller); none for a class without one.
    static QWidget* inspectorView(const std::shared_ptr<TKPort>& port, QWidget* parent = nullptr);
    // What a popover shows: the port's inspector, or an empty panel.
    static QWidget* popoverContent(const std::shared_ptr<TKPort>& port, QWidget* parent = nullptr);
};
