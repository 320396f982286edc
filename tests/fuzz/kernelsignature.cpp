// Any text read as an image kernel's source gives its signature's parameters and the input ports
// they declare without a crash: every key listed once, with a table naming it and a port type of
// image, colour or number, components only of names the parameters hold.

#include "Patches/Script/TKPatchCIFilterSignature.h"
#include "TKCompositionConstants.h"

#include <QSet>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using C = TKCompositionConstants;
    const QString source = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::vector<TKKernelSignatureParameter> parameters = TKKernelSignatureParameters(source);
    QSet<QString> names;
    for (const TKKernelSignatureParameter& parameter : parameters) {
        if (parameter.type.isEmpty() != parameter.name.isEmpty() || !source.contains(parameter.name))
            std::abort();
        names.insert(parameter.name);
    }
    TKKernelPortDefinitions definitions;
    TKKernelAppendPortDefinitions(parameters, definitions);
    if (QSet<QString>(definitions.keys.cbegin(), definitions.keys.cend()).size() != definitions.keys.size()
        || definitions.attributes.size() != size_t(definitions.keys.size()))
        std::abort();
    for (const QString& key : definitions.keys) {
        const auto found = definitions.attributes.find(key);
        if (found == definitions.attributes.end() || !found->second)
            std::abort();
        const TKValue type = found->second->value(C::TKPortAttributeTypeKey);
        if (found->second->value(C::TKPortAttributeNameKey).string() != key
            || (type.string() != C::TKPortTypeImage && type.string() != C::TKPortTypeColor
                && type.string() != C::TKPortTypeNumber))
            std::abort();
        if (!names.contains(key)) {
            // A component key: "name (X)" .. "name (W)" of a parameter's name.
            const QString name = key.chopped(4);
            if (key.size() < 5 || !names.contains(name) || type.string() != C::TKPortTypeNumber)
                std::abort();
        }
    }
    return 0;
}
