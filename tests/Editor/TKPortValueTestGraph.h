#pragma once

// A small graph for the port value editors: a root holding a macro holding one patch, with
// ports added by the test, and a feeder patch to connect them from.

#include "TKComposerCore.h"
#include "TKPatch.h"
#include "Patches/Render/TKPatchMacro.h"
#include "TKPatchRoot.h"
#include "TKPort.h"
#include "TKPortProxy.h"

#include <QString>

#include <memory>
#include <optional>

namespace tkportvaluetest {

struct PortValueTestGraph {
    std::shared_ptr<TKPatchRoot> root = std::make_shared<TKPatchRoot>();
    std::shared_ptr<TKPatchMacro> macro = std::make_shared<TKPatchMacro>();
    std::shared_ptr<TKPatch> patch = std::make_shared<TKPatch>();
    std::shared_ptr<TKPatch> feeder = std::make_shared<TKPatch>();

    PortValueTestGraph()
    {
        TKComposerCore::shared(); // the port classes, the proxy's among them
        root->addSubnode(macro);
        macro->addSubnode(patch);
        macro->addSubnode(feeder);
    }

    template <typename Port>
    static std::shared_ptr<Port> addPort(const std::shared_ptr<TKPatch>& owner, const QString& key,
                                         TKPortDirection direction = TKPortDirection::input)
    {
        auto port = std::make_shared<Port>(owner, key, std::nullopt, direction);
        if (direction == TKPortDirection::input)
            owner->addInputPort(port);
        else
            owner->addOutputPort(port);
        return port;
    }

    template <typename Port>
    std::shared_ptr<Port> input(const QString& key = QStringLiteral("Value")) { return addPort<Port>(patch, key); }
    template <typename Port>
    std::shared_ptr<Port> output(const QString& key = QStringLiteral("Result"))
    {
        return addPort<Port>(patch, key, TKPortDirection::output);
    }

    // Feeds the input from a new output of the feeder.
    template <typename Port>
    void connect(const TKPortPtr& input)
    {
        auto source = addPort<Port>(feeder, QStringLiteral("Out") + input->key(), TKPortDirection::output);
        macro->connect(source, input);
    }

    // Publishes the input on the macro; the proxy lives on the macro.
    std::shared_ptr<TKPortProxy> publish(const TKPortPtr& input) { return macro->publishSubnodeInputPort(input, patch, input->key()); }

    void clearMarks()
    {
        for (const auto& p : {std::static_pointer_cast<TKPatch>(root), std::static_pointer_cast<TKPatch>(macro), patch, feeder})
            p->setNeedsExecution(false);
    }
};

} // namespace tkportvaluetest
