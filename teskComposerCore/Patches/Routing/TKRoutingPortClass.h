#pragma once

#include <QString>

#include <mutex>

class TKPatch;

// The port type a routing patch (Multiplexer, Demultiplexer, Watcher) makes its data ports with.
// Written under the patch's graph lock, read from any thread.
class TKRoutingPortClass {
public:
    TKRoutingPortClass();

    QString type() const;
    // Stores the type under the patch's graph lock and regenerates the patch's ports.
    void assign(TKPatch& patch, const QString& type);

private:
    mutable std::mutex m_lock;
    QString m_type;
};
