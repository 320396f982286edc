#pragma once

#include "TKSignal.h"

#include <atomic>

// The change signal of a model object, made on first observation so that objects nobody watches
// carry one pointer and emit nothing. The signal carries which property changed; observers read
// the new value from the object. Emission runs on the changing thread.
template <typename Property>
class TKChangeNotifier {
public:
    TKChangeNotifier() = default;
    ~TKChangeNotifier() { delete m_signal.load(std::memory_order_acquire); }
    TKChangeNotifier(const TKChangeNotifier&) = delete;
    TKChangeNotifier& operator=(const TKChangeNotifier&) = delete;

    TKSignal<Property>& signal()
    {
        TKSignal<Property>* current = m_signal.load(std::memory_order_acquire);
        if (current)
            return *current;
        auto* fresh = new TKSignal<Property>();
        if (m_signal.compare_exchange_strong(current, fresh, std::memory_order_acq_rel))
            return *fresh;
        delete fresh;
        return *current;
    }

    void notify(Property property) const
    {
        if (const TKSignal<Property>* s = m_signal.load(std::memory_order_acquire))
            s->emit(property);
    }

private:
    std::atomic<TKSignal<Property>*> m_signal{nullptr};
};
