#pragma once

#include <memory>

// A patch's reference to one of its own ports (see TKPatch::bindPort): it does not keep the port
// alive, and reading it changes no reference count. get() answers the port while it exists, else
// none: a plain pointer checked against the port's lifetime with one atomic load.
//
// Ports are removed from a patch only under the graph lock, which evaluation holds for the whole
// frame, so inside execute() the pointer stays valid for as long as it is used. On a thread that
// does not hold the graph lock, take lock() to keep the port alive while using it.
template <typename PortClass>
class TKPortRef {
public:
    TKPortRef() = default;
    TKPortRef(const std::shared_ptr<PortClass>& port) : m_weak(port), m_port(port.get()) {}

    TKPortRef& operator=(const std::shared_ptr<PortClass>& port)
    {
        m_weak = port;
        m_port = port.get();
        return *this;
    }

    PortClass* get() const { return m_weak.expired() ? nullptr : m_port; }
    // Only on a reference known to be set (test get() or the reference first).
    PortClass* operator->() const { return get(); }
    explicit operator bool() const { return !m_weak.expired(); }

    std::shared_ptr<PortClass> lock() const { return m_weak.lock(); }
    bool expired() const { return m_weak.expired(); }
    void reset()
    {
        m_weak.reset();
        m_port = nullptr;
    }

private:
    std::weak_ptr<PortClass> m_weak;
    PortClass* m_port = nullptr;
};
