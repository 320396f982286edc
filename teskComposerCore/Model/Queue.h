#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// A rewindable read cursor over a list: reading walks from the last enqueued element to the
// first and removes nothing; reset() rewinds.
template <typename Element>
class Queue {
public:
    std::vector<Element> elements;
    int64_t index = -1; // position of the next element dequeue() yields; -1 when nothing is left

    void enqueue(Element element)
    {
        elements.push_back(std::move(element));
        ++index;
    }

    // The next element, or nullptr when nothing is left. The pointer stays valid until the
    // queue is changed.
    const Element* dequeue()
    {
        if (index < 0)
            return nullptr;
        const Element* element = &elements[static_cast<size_t>(index)];
        --index;
        return element;
    }

    void reset() { index = static_cast<int64_t>(elements.size()) - 1; }

    void purgeQueue()
    {
        elements.clear();
        reset();
    }
};
