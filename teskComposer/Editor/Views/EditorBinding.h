#pragma once

#include <functional>
#include <utility>

// A value owned elsewhere, as a control sees it: read on every refresh, written on every change.
template <typename T>
struct EditorBinding {
    std::function<T()> get;
    std::function<void(T)> set;

    T operator()() const { return get ? get() : T{}; }
    void write(T value) const
    {
        if (set)
            set(std::move(value));
    }
};
