/*
 * Keeps a table from port class to inspector factory and builds popover contents from it. Lookups
 * and registrations share this one table, so a registration affects the inspectors made after it
 * and not those already open.
 */
#include "PortPopoverPanels.h"

#include "PortInspectors/PortInspectorFactory.h"

#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"
#include "TKPortString.h"
#include "TKPortStructure.h"

#include <QWidget>

#include <unordered_map>

namespace {

using Table = std::unordered_map<std::type_index, PortPopoverPanels::Factory>;

Table& table()
{
    // Seeded on the first call, whichever function makes it, so a registration comes after the
    // defaults and replaces them.
    static Table inspectors = [] {
        Table seeded;
        const PortPopoverPanels::Factory panel = &PortInspectorFactory::inspectorView;
        for (const std::type_index portClass :
             {std::type_index(typeid(TKPortNumber)), std::type_index(typeid(TKPortIndex)),
              std::type_index(typeid(TKPortBoolean)), std::type_index(typeid(TKPortString)),
              std::type_index(typeid(TKPortColor)), std::type_index(typeid(TKPortStructure)),
              std::type_index(typeid(TKPortImage)), std::type_index(typeid(TKPortProxy))})
            seeded.emplace(portClass, panel);
        return seeded;
    }();
    return inspectors;
}

const PortPopoverPanels::Factory* factoryFor(const TKPort& port)
{
    // typeid on a reference gives the object's actual class, and the match is exact: a subclass of
    // a registered class needs its own entry.
    const auto found = table().find(std::type_index(typeid(port)));
    return found != table().end() && found->second ? &found->second : nullptr;
}

} // namespace

void PortPopoverPanels::registerInspector(std::type_index portClass, Factory factory)
{
    // An empty factory can remove a default entry too; ports of that class then get the empty
    // panel.
    if (factory)
        table().insert_or_assign(portClass, std::move(factory));
    else
        table().erase(portClass);
}

bool PortPopoverPanels::adopts(const TKPort& port)
{
    return factoryFor(port) != nullptr;
}

QWidget* PortPopoverPanels::inspectorView(const std::shared_ptr<TKPort>& port, QWidget* parent)
{
    const Factory* factory = port ? factoryFor(*port) : nullptr;
    return factory ? (*factory)(port, parent) : nullptr;
}

QWidget* PortPopoverPanels::popoverContent(const std::shared_ptr<TKPort>& port, QWidget* parent)
{
    if (QWidget* inspector = inspectorView(port, parent))
        return inspector;
    return new QWidget(parent);
}
