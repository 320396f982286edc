/*
 * Answers whether one port can feed another by looking up their type identifiers in a fixed table.
 * A receiving proxy is first replaced by the port it publishes; then the first entry that lists
 * the receiver's type is chosen, and the sender's type is looked up within that entry alone.
 * Whatever finds no match is unknown, which is a different answer from notConvertible.
 */
#include "PortCompatibility.h"

#include "TKCompositionConstants.h"
#include "TKPort.h"
#include "TKPortProxy.h"

#include <QString>

#include <algorithm>
#include <vector>

namespace {

using C = TKCompositionConstants;

// A sender's type and the code it gets; a receiver's rules are compared in order.
struct Rule {
    // Points at the shared type constant instead of copying it; the text is read only when
    // compared.
    const QString* senderType;
    int code;
};

// One set of rules shared by all the receiver types listed in it, as number, index and boolean
// ports do.
struct Rules {
    std::vector<const QString*> receiverTypes;
    std::vector<Rule> rules;
};

// Built on the first call and kept. The table is not symmetric: a colour port receiving a
// structure gets 2 (convertible), while a structure port receiving a colour gets 3
// (notConvertible).
const std::vector<Rules>& allRules()
{
    constexpr int same = PortCompatibility::sameKind;
    constexpr int converts = PortCompatibility::convertible;
    constexpr int never = PortCompatibility::notConvertible;
    static const std::vector<Rules> rules{
        {{&C::TKPortTypeNumber, &C::TKPortTypeIndex, &C::TKPortTypeBoolean},
         {{&C::TKPortTypeNumber, same}, {&C::TKPortTypeIndex, same}, {&C::TKPortTypeBoolean, same},
          {&C::TKPortTypeColor, converts}, {&C::TKPortTypeString, converts}, {&C::TKPortTypeStructure, never},
          {&C::TKPortTypeData, never}, {&C::TKPortTypeImage, never}}},
        {{&C::TKPortTypeString},
         {{&C::TKPortTypeString, same}, {&C::TKPortTypeColor, converts}, {&C::TKPortTypeNumber, converts},
          {&C::TKPortTypeIndex, converts}, {&C::TKPortTypeBoolean, converts}, {&C::TKPortTypeStructure, never},
          {&C::TKPortTypeData, never}, {&C::TKPortTypeImage, never}}},
        {{&C::TKPortTypeColor},
         {{&C::TKPortTypeColor, same}, {&C::TKPortTypeString, converts}, {&C::TKPortTypeNumber, converts},
          {&C::TKPortTypeIndex, converts}, {&C::TKPortTypeBoolean, converts}, {&C::TKPortTypeStructure, converts},
          {&C::TKPortTypeData, never}, {&C::TKPortTypeImage, never}}},
        {{&C::TKPortTypeStructure},
         {{&C::TKPortTypeStructure, same}, {&C::TKPortTypeColor, never}, {&C::TKPortTypeNumber, never},
          {&C::TKPortTypeIndex, never}, {&C::TKPortTypeBoolean, never}, {&C::TKPortTypeString, never},
          {&C::TKPortTypeData, never}, {&C::TKPortTypeImage, never}}},
        {{&C::TKPortTypeImage},
         {{&C::TKPortTypeImage, same}, {&C::TKPortTypeString, never}, {&C::TKPortTypeNumber, never},
          {&C::TKPortTypeIndex, never}, {&C::TKPortTypeBoolean, never}, {&C::TKPortTypeStructure, never},
          {&C::TKPortTypeData, never}, {&C::TKPortTypeColor, never}}},
    };
    return rules;
}

} // namespace

int PortCompatibility::canUseValueFrom(const TKPort& receiver, const TKPort& sender)
{
    if (const auto* proxy = dynamic_cast<const TKPortProxy*>(&receiver)) {
        const TKPortPtr published = proxy->publishedFromPort();
        // The recursion follows a proxy that publishes another proxy down to a real port. A proxy
        // with nothing behind it is unknown.
        return published ? canUseValueFrom(*published, sender) : unknown;
    }
    const QString receiverType = receiver.portType();
    const QString senderType = sender.portType();
    for (const Rules& entry : allRules()) {
        const bool receives = std::any_of(entry.receiverTypes.begin(), entry.receiverTypes.end(),
                                          [&](const QString* type) { return *type == receiverType; });
        if (!receives)
            continue;
        for (const Rule& rule : entry.rules) {
            if (*rule.senderType == senderType)
                return rule.code;
        }
        // The receiver has rules but none names this sender. The search stops here, so a receiver
        // type listed in a second entry would never reach it.
        return unknown;
    }
    // Data, generic and unknown ports have no rules.
    return unknown;
}
