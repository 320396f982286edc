/*
 * Picks an inspector by trying the port's dynamic type against a fixed sequence of classes, the
 * first match deciding. Value ports are read once during the call and only the value goes to the
 * new widget, while a proxy is passed on as a shared pointer. Callers must be ready for a null
 * result, which stands for a null port as well as for a port without an inspector.
 */
#include "PortInspectorFactory.h"

#include "PortInspectors/TKPortBooleanInspectorView.h"
#include "PortInspectors/TKPortColorInspectorView.h"
#include "PortInspectors/TKPortImageInspectorView.h"
#include "PortInspectors/TKPortIndexInspectorView.h"
#include "PortInspectors/TKPortNumberInspectorView.h"
#include "PortInspectors/TKPortProxyInspectorView.h"
#include "PortInspectors/TKPortStringInspectorView.h"
#include "PortInspectors/TKPortStructureInspectorView.h"
#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"
#include "TKPortString.h"
#include "TKPortStructure.h"

QWidget* PortInspectorFactory::inspectorView(const std::shared_ptr<TKPort>& port, QWidget* parent)
{
    if (!port)
        return nullptr;
    // Uses the shared pointer cast because the proxy's view takes a shared pointer to the port.
    // The branches below only need a raw pointer for the length of this call.
    if (auto proxy = std::dynamic_pointer_cast<TKPortProxy>(port))
        return new TKPortProxyInspectorView(proxy, parent);
    // Order matters from here on: a class derived from another one in this chain has to be tested
    // before its base, or the base's inspector would be chosen for it.
    if (const auto* string = dynamic_cast<const TKPortString*>(port.get()))
        return new TKPortStringInspectorView(string->getStringValue(), parent);
    if (const auto* boolean = dynamic_cast<const TKPortBoolean*>(port.get()))
        return new TKPortBooleanInspectorView(boolean->getBoolValue(), parent);
    if (const auto* index = dynamic_cast<const TKPortIndex*>(port.get()))
        return new TKPortIndexInspectorView(index->getIntValue(), parent);
    if (const auto* number = dynamic_cast<const TKPortNumber*>(port.get()))
        return new TKPortNumberInspectorView(number->getDoubleValue(), parent);
    if (const auto* structure = dynamic_cast<const TKPortStructure*>(port.get()))
        return new TKPortStructureInspectorView(structure->getStructureValue(), parent);
    if (const auto* color = dynamic_cast<const TKPortColor*>(port.get()))
        return new TKPortColorInspectorView(color->getColorValue(), parent);
    // The image is handed over as a TKMetalImagePtr, not as pixels; the view reads the texture
    // itself when shown. The default sizes are spelled out because parent comes after them in the
    // parameter list.
    if (const auto* image = dynamic_cast<const TKPortImage*>(port.get()))
        return new TKPortImageInspectorView(image->image(), TKPortImageInspectorView::defaultImageViewSize,
                                            TKPortImageInspectorView::defaultImageViewSize, parent);
    // Data, generic and unknown ports.
    return nullptr;
}
