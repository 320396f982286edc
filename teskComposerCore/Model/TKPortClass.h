#pragma once

#include "TKBlockPool.h"
#include "TKPortDirection.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class TKPort;
class TKPatch;

// The class record of a port type: its identity and how to make one. The registry holds these;
// every port answers its own through portClass().
struct TKPortClass {
    using Factory = std::function<std::shared_ptr<TKPort>(std::weak_ptr<TKPatch> owner, const QString& key,
                                                          std::optional<QString> id, TKPortDirection direction)>;

    QString portTypeIdentifier;
    QString localizedName;
    Factory factory;

    // A new port of this class (none when the record has no factory). A missing id gives a new UUID.
    std::shared_ptr<TKPort> create(std::weak_ptr<TKPatch> owner, const QString& key, std::optional<QString> id,
                                   TKPortDirection direction) const
    {
        if (!factory)
            return nullptr;
        return factory(std::move(owner), key, std::move(id), direction);
    }

    // A new port. Ports come from their own pool of cache-line-aligned blocks: a port and its
    // reference counts start on a cache line, and the ports a patch makes lie side by side, so a
    // frame's pull through a long graph touches the fewest lines.
    template <typename PortClass, typename... Arguments>
    static std::shared_ptr<PortClass> makePort(Arguments&&... arguments)
    {
        using Allocator = TKBlockPoolAllocator<PortClass, &TKBlockPool::ports>;
        return std::allocate_shared<PortClass>(Allocator(), std::forward<Arguments>(arguments)...);
    }

    template <typename PortClass>
    static TKPortClass of()
    {
        return TKPortClass{PortClass::portTypeIdentifier(), PortClass::localizedName(),
                           [](std::weak_ptr<TKPatch> owner, const QString& key, std::optional<QString> id,
                              TKPortDirection direction) -> std::shared_ptr<TKPort> {
                               return makePort<PortClass>(std::move(owner), key, std::move(id), direction);
                           }};
    }
};

// Declares a port class: its class record, the instance's access to it and make(). The class
// declares static portTypeIdentifier() and localizedName() and inherits TKPort's constructor.
#define TK_PORT_CLASS(ClassName)                                                                              \
public:                                                                                                       \
    static const TKPortClass& staticPortClass()                                                               \
    {                                                                                                         \
        static const TKPortClass record = TKPortClass::of<ClassName>();                                       \
        return record;                                                                                        \
    }                                                                                                         \
    const TKPortClass& portClass() const override { return staticPortClass(); }                              \
    static std::shared_ptr<ClassName> make(std::weak_ptr<TKPatch> owner, const QString& key,                  \
                                           std::optional<QString> id = std::nullopt,                          \
                                           TKPortDirection direction = TKPortDirection::input)                \
    {                                                                                                         \
        return TKPortClass::makePort<ClassName>(std::move(owner), key, std::move(id), direction);            \
    }
