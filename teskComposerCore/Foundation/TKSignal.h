#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// RAII handle of one subscription: disconnects when destroyed (or on disconnect()).
class TKSignalConnection {
public:
    TKSignalConnection() = default;
    explicit TKSignalConnection(std::function<void()> disconnect) : m_disconnect(std::move(disconnect)) {}
    TKSignalConnection(TKSignalConnection&& other) noexcept : m_disconnect(std::exchange(other.m_disconnect, {})) {}
    TKSignalConnection& operator=(TKSignalConnection&& other) noexcept
    {
        if (this != &other) {
            disconnect();
            m_disconnect = std::exchange(other.m_disconnect, {});
        }
        return *this;
    }
    TKSignalConnection(const TKSignalConnection&) = delete;
    TKSignalConnection& operator=(const TKSignalConnection&) = delete;
    ~TKSignalConnection() { disconnect(); }

    void disconnect()
    {
        if (auto d = std::exchange(m_disconnect, {}))
            d();
    }
    bool isConnected() const { return static_cast<bool>(m_disconnect); }

private:
    std::function<void()> m_disconnect;
};

// An observable event: subscribers are called on the emitting thread, in the order they
// connected. Emitting, connecting and disconnecting are safe from any thread; a slot
// disconnected while an emission is under way on another thread is not called after
// disconnect() returns, unless it was already running.
template <typename... Args>
class TKSignal {
public:
    using Slot = std::function<void(const Args&...)>;

    TKSignal() : m_state(std::make_shared<State>()) {}
    TKSignal(const TKSignal&) = delete;
    TKSignal& operator=(const TKSignal&) = delete;

    [[nodiscard]] TKSignalConnection connect(Slot slot)
    {
        auto entry = std::make_shared<Entry>();
        entry->slot = std::move(slot);
        {
            std::lock_guard lock(m_state->mutex);
            m_state->entries.push_back(entry);
        }
        std::weak_ptr<State> weakState = m_state;
        std::weak_ptr<Entry> weakEntry = entry;
        return TKSignalConnection([weakState, weakEntry] {
            auto state = weakState.lock();
            auto e = weakEntry.lock();
            if (!e)
                return;
            e->connected.store(false);
            if (state) {
                std::lock_guard lock(state->mutex);
                auto& v = state->entries;
                v.erase(std::remove(v.begin(), v.end(), e), v.end());
            }
        });
    }

    void emit(const Args&... args) const
    {
        std::vector<std::shared_ptr<Entry>> snapshot;
        {
            std::lock_guard lock(m_state->mutex);
            snapshot = m_state->entries;
        }
        for (const auto& e : snapshot) {
            if (e->connected.load())
                e->slot(args...);
        }
    }

    void operator()(const Args&... args) const { emit(args...); }

    bool hasSubscribers() const
    {
        std::lock_guard lock(m_state->mutex);
        return !m_state->entries.empty();
    }

private:
    struct Entry {
        Slot slot;
        std::atomic<bool> connected{true};
    };
    struct State {
        mutable std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;
    };
    std::shared_ptr<State> m_state;
};

// A value with a change signal (a published property).
template <typename T>
class TKProperty {
public:
    TKProperty() = default;
    explicit TKProperty(T initial) : m_value(std::move(initial)) {}

    T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    // Stores and publishes the new value; returns whether it changed.
    bool set(T value)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_value == value)
                return false;
            m_value = value;
        }
        changed.emit(value);
        return true;
    }
    operator T() const { return get(); }

    TKSignal<T> changed;

private:
    mutable std::mutex m_mutex;
    T m_value{};
};
