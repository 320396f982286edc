/*
 * Wraps any filter of the image filter library as a patch whose ports are derived from the
 * filter's descriptor. Choosing an identifier rebuilds the attribute tables and then the ports.
 * Execution copies the port values into a run record, publishes an output image, and leaves the
 * rendering to a closure that sets the values on a fresh filter and fills the texture. When a
 * stored filter is unknown, the patch keeps its record with placeholder ports instead, and
 * execution does nothing until another filter is chosen. The graph lock guards the identifier and
 * the kept record, while the refusals have a lock of their own.
 */
#include "TKPatchCoreImageFilter.h"

#include "TKCamelCaseWords.h"
#include "TKCompositionImporterProtocol.h"
#include "TKImageFilterSupport.h"
#include "TKLog.h"
#include "TKMetalImage.h"
#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortColor.h"
#include "TKPortData.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPatchRecordKeys.h"
#include "TKPortString.h"
#include "TKPortStructure.h"
#include "TKPortUnknown.h"
#include "TKRenderContext.h"

#include "GPU/CommandBuffer.h"
#include "GPU/Device.h"
#include "GPU/Texture.h"
#include "ImageFilters/Context.h"
#include "ImageFilters/Filter.h"
#include "ImageFilters/FilterRegistry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

using C = TKCompositionConstants;
namespace names = imf::names;

// The groups of stored port states a kept record makes ports for, and restores once a filter is
// chosen, in the order the reader applies them.
struct KeptPortStates {
    QString group;
    bool input;
};
const std::vector<KeptPortStates>& keptPortStateGroups()
{
    // Order matters where a key occurs in both input groups: the custom state is applied after the
    // ordinary one and so has the last word.
    static const std::vector<KeptPortStates> groups{
        {TKPatchRecordKeys::inputPortStates, true},
        {TKPatchCoreImageFilter::CustomInputPortStatesKey, true},
        {TKPatchRecordKeys::outputPortStates, false},
    };
    return groups;
}

void printFilterLine(const QString& line)
{
    // Flushed after each line, so the text appears at once even when stdout is a pipe or a file
    // and therefore fully buffered.
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// What one execution hands to its closure besides the size and the output image.
struct CoreImageFilterRun {
    // The two maps use different keys. Kinds go by the filter's attribute key, values by port key,
    // so a vector "inputCenter" has one kind but the values "inputCenter_X" and "inputCenter_Y".
    // Being copies, they let the closure work without reading the ports.
    QString filterName;
    std::map<QString, QString> kinds;
    std::map<QString, TKValue> values;
};

// A port value as the library takes it; none for kinds it has no form of.
imf::Value coreImageFilterValue(const TKValue& value)
{
    switch (value.kind()) {
    case TKValue::Kind::Boolean:
        return imf::Value(value.toBool());
    case TKValue::Kind::Integer:
        return imf::Value(value.toInt64());
    case TKValue::Kind::Double:
    case TKValue::Kind::Float:
        return imf::Value(value.toDouble());
    case TKValue::Kind::String:
        return imf::Value(value.string());
    case TKValue::Kind::Bytes:
        return imf::Value(value.bytes());
    case TKValue::Kind::Color: {
        const TKColor color = value.color();
        return imf::Value(imf::Color{color.red, color.green, color.blue, color.alpha});
    }
    default:
        // The empty value still reaches the filter's setValue, which decides whether to refuse it.
        return imf::Value();
    }
}

// The components of a vector attribute's default; none when it has no vector default.
std::vector<double> coreImageFilterVectorDefault(const imf::Value& value)
{
    // The result's length decides how many component ports processProperty makes, so a full vector
    // keeps all its components and a pair gives exactly two.
    if (const imf::Vector* vector = value.vector())
        return vector->components;
    if (const imf::Vector2D* pair = value.vector2D())
        return {pair->x, pair->y};
    return {};
}

// A refusal of a value or of the render: its kind (of which input, or of the render, with its
// figures left out, so that a changing figure is the same kind) and its text.
struct CoreImageFilterRefusal {
    // Only the kind is compared when deciding whether to report again. The message keeps its
    // figures and is what gets printed.
    QString kind;
    QString message;
};

// The message with each number in it as "#": "a reach of 60000 pixels" and "a reach of 60001.5
// pixels" are one kind.
QString coreImageFilterFigureless(const QString& message)
{
    QString kind;
    kind.reserve(message.size());
    for (qsizetype i = 0; i < message.size();) {
        if (!message[i].isDigit()) {
            kind += message[i++];
            continue;
        }
        // A dot belongs to the number only when a digit follows it. "60001.5 pixels" becomes "#
        // pixels", while the full stop in "at most 5." survives as "at most #.".
        while (i < message.size() && (message[i].isDigit() || (message[i] == u'.' && i + 1 < message.size() && message[i + 1].isDigit())))
            ++i;
        kind += u'#';
    }
    return kind;
}

// Sets the run's values on the filter; the first refused value ends the setting with its refusal.
std::optional<CoreImageFilterRefusal> setCoreImageFilterValues(imf::Filter& filter, const CoreImageFilterRun& run,
                                                               const gpu::DevicePtr& device)
{
    const auto valueOf = [&](const QString& key) -> const TKValue* {
        const auto found = run.values.find(key);
        return found == run.values.end() ? nullptr : &found->second;
    };
    // The map is sorted by key, so inputs are set in key order and not in the descriptor's order.
    // With several bad values, the refusal reported is that of the first key in this order.
    for (const auto& [key, kind] : run.kinds) {
        std::optional<QString> error;
        if (kind == TKPatchCoreImageFilter::TypeNameVector2D) {
            // Every component that has a port; two set the first two of the filter's vector.
            std::vector<double> components;
            bool numbers = true;
            for (const QString& suffix : TKPatchCoreImageFilter::vectorComponentSuffixes()) {
                const TKValue* component = valueOf(key + suffix);
                // Components count only up to the first gap: with X, Y and W present but no Z, the
                // filter gets two, and with Y missing the input is skipped.
                if (!component)
                    break;
                numbers = numbers && component->isNumber();
                components.push_back(numbers ? component->toDouble() : 0.0);
            }
            // Skipping leaves the value the filter was made with, and it is not counted as a
            // refusal.
            if (!numbers || components.size() < 2)
                continue;
            error = components.size() == 2 ? filter.setValue(key, imf::Vector2D{components[0], components[1]})
                                            : filter.setValue(key, imf::Vector{std::move(components)});
        } else if (kind == TKPatchCoreImageFilter::TypeNameImage || kind == names::TypeImage) {
            const TKValue* value = valueOf(key);
            const TKMetalImagePtr image = value ? value->image() : nullptr;
            // The texture is requested for the frame's device. An image without one there is
            // treated like an unconnected input: the filter's image value is left alone.
            const gpu::TexturePtr texture = image ? image->metalTextureForDevice(device) : nullptr;
            if (!texture)
                continue;
            error = filter.setValue(key, imf::Image::fromTexture(texture));
        } else {
            const TKValue* value = valueOf(key);
            // Unlike vectors and images, a missing plain value is still set, as an empty one, and
            // may therefore be refused.
            error = filter.setValue(key, value ? coreImageFilterValue(*value) : imf::Value());
        }
        if (error)
            return CoreImageFilterRefusal{QStringLiteral("input ") + key + QStringLiteral(": ") + coreImageFilterFigureless(*error),
                                          *error};
    }
    return std::nullopt;
}

// The closure's work on the Metal thread. The texture, once made, is attached in every case:
// transparent where nothing was rendered. A refused value or render is reported once per kind
// until a frame renders.
void runCoreImageFilter(const CoreImageFilterRun& run, const TKFrameArguments& arguments, TKImageFilterSize size,
                        const TKImageOutputHolderPtr& holder, TKPatchCoreImageFilter::Refusals& refusals)
{
    // The checks from here to the texture's creation return without touching the output image, so
    // in these cases it gets no texture from this function.
    const TKValue* entry = arguments ? arguments->find(TKRenderCIContextKey) : nullptr;
    const std::shared_ptr<imf::Context> filterContext = entry ? entry->object<imf::Context>() : nullptr;
    if (!filterContext)
        return;
    // A new filter is made for every run, so no value set in an earlier frame can linger.
    const std::shared_ptr<imf::Filter> filter = imf::Filter::make(run.filterName);
    if (!filter)
        return;
    const std::optional<TKImageFilterFrame> frame = TKImageFilterFrameOf(arguments, nullptr);
    // The texture and command buffer come from the frame's device but the rendering from the
    // filter context, so both must be on the same device.
    if (!frame || frame->device != filterContext->device())
        return;
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    // The size is checked before allocating, because the published size may exceed what the device
    // can hold as a texture.
    if (!TKImageFilterQualifiedSize(double(size.width), double(size.height), TKImageFilterSideLimit(context.get())))
        return;
    std::string textureError;
    const gpu::TexturePtr texture =
        TKImageFilterOutputTexture(frame->device, size, "TKPatchImageFilter.outputTexture", textureError);
    // Beyond this point there must be no early return: the texture has to reach the final lines,
    // which clear it if needed and attach it.
    if (!texture)
        return;
    const imf::Rect bounds = imf::Rect::make(0, 0, double(size.width), double(size.height));

    std::optional<imf::Image> image;
    std::optional<CoreImageFilterRefusal> refusal = setCoreImageFilterValues(*filter, run, frame->device);
    // Nothing is rendered from a half-configured filter. A refused value leaves the image empty,
    // and the code falls through to the transparent fill.
    if (!refusal)
        image = filter->outputImage();
    bool rendered = false;
    if (image) {
        // The whole texture: what the image does not cover becomes transparent.
        std::string renderError;
        rendered = filterContext->render(*image, texture, frame->commandBuffer, bounds, &renderError);
        if (!rendered) {
            const QString message = QString::fromStdString(renderError);
            refusal = CoreImageFilterRefusal{QStringLiteral("render: ") + coreImageFilterFigureless(message), message};
        }
    }
    // There are three outcomes. A refusal is reported, a rendered frame resets the reported kinds
    // so that a returning problem is printed again, and a filter that merely gave no output image
    // changes neither.
    if (refusal)
        refusals.report(refusal->kind, refusal->message);
    else if (rendered)
        refusals.clear();
    // Rendering an empty image over the full bounds overwrites the new texture with transparency,
    // so undefined contents are not shown.
    if (!rendered)
        filterContext->render(imf::Image::empty(), texture, frame->commandBuffer, bounds);
    if (holder->image)
        holder->image->setMetalTexture(texture);
}

} // namespace

std::vector<TKPatchCoreImageFilter::CatalogueEntry> TKPatchCoreImageFilter::coreImageFilterList()
{
    const std::shared_ptr<const imf::FilterRegistry> registry = imf::FilterRegistry::shared();
    std::vector<CatalogueEntry> list;
    // The result follows the registry's category order, and a category without filters still gets
    // an entry.
    for (const QString& category : imf::FilterRegistry::categories())
        list.push_back({category, registry->filterNames(category)});
    return list;
}

std::optional<QString> TKPatchCoreImageFilter::coreImageFilterIdentifier() const
{
    // The cast is there because the lock is taken from a const method. The return value is copied
    // while the lock is still held, so callers get a consistent snapshot.
    std::lock_guard lock(const_cast<TKPatchCoreImageFilter*>(this)->graphLock());
    return m_coreImageFilterIdentifier;
}

std::map<QString, QString> TKPatchCoreImageFilter::originalFilterInputParameter() const
{
    std::lock_guard lock(const_cast<TKPatchCoreImageFilter*>(this)->graphLock());
    return m_originalFilterInputParameter;
}

void TKPatchCoreImageFilter::setCoreImageFilterIdentifier(const std::optional<QString>& identifier)
{
    {
        std::lock_guard graph(graphLock());
        // Choosing the current identifier again does nothing, not even a notification. For a kept
        // record this means that setting its own unknown identifier leaves the record in place.
        if (identifier == m_coreImageFilterIdentifier)
            return;
        // Taking the record out ends the kept state, since execute does nothing while one is
        // present. The local reference keeps it alive for the restoring below.
        const TKDictionaryPtr kept = std::exchange(m_keptRecord, nullptr);
        m_coreImageFilterIdentifier = identifier;
        updatePatchProperties();
        // The tables must be rebuilt first, because the new ports take their attributes from them.
        // Stored states can be restored only after this, when the ports exist.
        generatePorts();
        if (kept)
            restoreKeptPortStates(kept);
        setNeedsExecution(true);
    }
    // Sent after the lock's scope has ended, so observers are not called while this method holds
    // the graph.
    notifyChanged(TKPatchProperty::other);
}

TKDictionaryPtr TKPatchCoreImageFilter::keptRecordState() const
{
    std::lock_guard lock(const_cast<TKPatchCoreImageFilter*>(this)->graphLock());
    return m_keptRecord;
}

// Tables of unknown ports for the stored port states, and "outputImage"; generatePorts keeps them.
void TKPatchCoreImageFilter::keepRecord(const QString& identifier, const TKDictionaryPtr& attributes)
{
    {
        std::lock_guard graph(graphLock());
        // A deep copy, so later changes to the caller's dictionary do not alter the stored state.
        m_keptRecord = TKValue(attributes).deepCopy().dictionary();
        m_coreImageFilterIdentifier = identifier;
        // For an unknown filter this leaves both key lists present but empty. The lambda below
        // dereferences them, and addProperty ignores a property whose list is absent.
        updatePatchProperties();
        const auto keep = [this](const QString& key, bool asInput) {
            // A key stored in both input groups gets a single port, because the second occurrence
            // is found in the list.
            if (!(asInput ? m_filterInputKeys : m_filterOutputKeys)->contains(key))
                addProperty(key, key, C::TKPortTypeUnknown, std::nullopt, std::nullopt, TKValue(), asInput);
        };
        for (const KeptPortStates& states : keptPortStateGroups()) {
            if (const TKDictionaryPtr group = m_keptRecord->value(states.group).dictionary())
                for (const QString& key : group->keys())
                    keep(key, states.input);
        }
        // Added even if the record stores no output states, and skipped if they already named it.
        keep(ImageOutputPortKey, false);
        generatePorts();
    }
    notifyChanged(TKPatchProperty::other);
}

// The stored states of the kept ports that the chosen filter has: their values and identifiers.
void TKPatchCoreImageFilter::restoreKeptPortStates(const TKDictionaryPtr& kept)
{
    for (const KeptPortStates& states : keptPortStateGroups()) {
        const TKDictionaryPtr group = kept->value(states.group).dictionary();
        if (!group)
            continue;
        const TKPortMap& ports = states.input ? inputPortsByKey() : outputPortsByKey();
        for (const auto& [key, value] : group->entries()) {
            const auto found = ports.find(key);
            const TKDictionaryPtr state = value.dictionary();
            // States whose key the new filter lacks are dropped, and so are those that are not
            // dictionaries. A port that is still of unknown type is left as it is.
            if (found != ports.end() && state && !dynamic_cast<const TKPortUnknown*>(found->second.get()))
                found->second->setUp(state);
        }
    }
}

void TKPatchCoreImageFilter::updatePatchProperties()
{
    m_filterInputProperties.clear();
    m_filterOutputProperties.clear();
    // Assigned an empty list rather than reset, so a patch without a known filter reports no ports
    // instead of having no list at all.
    m_filterInputKeys = QStringList();
    m_filterOutputKeys = QStringList();
    m_originalFilterInputParameter.clear();
    const std::shared_ptr<const imf::FilterDescriptor> descriptor =
        imf::FilterRegistry::shared()->descriptor(m_coreImageFilterIdentifier.value_or(QString()));
    if (!descriptor)
        return;
    // A filter without a display name leaves the patch's current one in place.
    if (!descriptor->displayName.isEmpty())
        setDisplayName(descriptor->displayName);
    // The descriptor's order becomes the order of the ports, since addProperty appends each key to
    // the list.
    for (const imf::Attribute& input : descriptor->inputs)
        processProperty(input, true);
    // Of the outputs only the image gets a port.
    if (descriptor->outputKeys.contains(names::OutputImageKey)) {
        imf::Attribute output;
        output.key = names::OutputImageKey;
        output.name = QStringLiteral("Image");
        output.type = names::TypeImage;
        processProperty(output, false);
    }
    // Generators produce an image without needing one to take a size from, so they get size ports,
    // 256 x 256 at first. These bypass processProperty and thus have no recorded kind: execute
    // reads them for the output size, but they are never set on the filter.
    if (descriptor->categories.contains(names::CategoryGenerator)) {
        addProperty(ImageWidthInputPortKey, QStringLiteral("Image Width"), C::TKPortTypeIndex, std::nullopt,
                    std::nullopt, TKValue(int64_t(256)), true);
        addProperty(ImageHeightInputPortKey, QStringLiteral("Image Height"), C::TKPortTypeIndex, std::nullopt,
                    std::nullopt, TKValue(int64_t(256)), true);
    }
}

void TKPatchCoreImageFilter::processProperty(const imf::Attribute& attribute, bool asInput)
{
    std::optional<QString> typeName;
    if (!attribute.type.isEmpty())
        typeName = attribute.type;
    // The class overrides the declared type, except for numbers, whose type tells scalar, count or
    // boolean apart. An unknown class is only printed, and the declared type, if there is one,
    // still applies.
    const QString& className = attribute.className;
    if (className == names::ClassData)
        typeName = TypeNameData;
    else if (className == names::ClassString)
        typeName = TypeNameString;
    else if (className == names::ClassImage)
        typeName = TypeNameImage;
    else if (className == names::ClassVector)
        typeName = TypeNameVector2D;
    else if (className == names::ClassColor)
        typeName = TypeNameColor;
    else if (!className.isEmpty() && className != names::ClassNumber)
        printFilterLine(attribute.key + QStringLiteral(": Unknown class: ") + className);
    // With neither a type nor a recognised class there is nothing to choose a port by, so the
    // attribute is left out.
    if (!typeName)
        return;

    std::optional<float> minimum;
    std::optional<float> maximum;
    if (attribute.minimum)
        minimum = float(*attribute.minimum);
    if (attribute.maximum)
        maximum = float(*attribute.maximum);
    const QString name = attribute.name.isEmpty() ? beautifyParameterName(attribute.key) : attribute.name;
    // A number's default as a 32-bit float, a colour's as the colour; a vector's go to its
    // component ports below.
    TKValue defaultValue;
    if (attribute.defaultValue.isNumber())
        defaultValue = TKValue(float(attribute.defaultValue.toDouble()));
    else if (const imf::Color* color = attribute.defaultValue.color())
        defaultValue = TKValue(TKColor(color->red, color->green, color->blue, color->alpha));

    const QString& type = *typeName;
    QString portType;
    // A time is a progress value here: its range is fixed at 0 to 1, whatever limits the attribute
    // states.
    if (type == names::TypeTime) {
        portType = C::TKPortTypeNumber;
        minimum = 0.0f;
        maximum = 1.0f;
    } else if (type == names::TypeScalar || type == names::TypeDistance || type == names::TypeAngle
               || type == names::TypeInteger)
        portType = C::TKPortTypeNumber;
    else if (type == names::TypeBoolean)
        portType = C::TKPortTypeBoolean;
    else if (type == names::TypeCount)
        portType = C::TKPortTypeIndex;
    else if (type == names::TypeImage || type == TypeNameImage)
        portType = C::TKPortTypeImage;
    else if (type == TypeNameString)
        portType = C::TKPortTypeString;
    else if (type == TypeNameData)
        portType = C::TKPortTypeData;
    else if (type == TypeNameColor)
        portType = C::TKPortTypeColor;
    else if (type == TypeNameStructure)
        portType = C::TKPortTypeStructure;
    else if (type == TypeNameVector2D) {
        // One number port per component of the default (at least X and Y), each defaulting to its
        // component. Components stay doubles: a rectangle's may lie beyond a float's range.
        const std::vector<double> components = coreImageFilterVectorDefault(attribute.defaultValue);
        const QStringList& suffixes = vectorComponentSuffixes();
        // At least two and at most four ports: no default gives X and Y without default values,
        // four components give X to W, and a fifth or later one gets no port.
        const qsizetype count = std::clamp<qsizetype>(qsizetype(components.size()), 2, suffixes.size());
        for (qsizetype i = 0; i < count; ++i) {
            const QString& suffix = suffixes[i];
            // The suffix stays whole in the key but loses its underscore in the name: "_X" on
            // "Center" shows as "Center (X)".
            addProperty(attribute.key + suffix, name + QStringLiteral(" (%1)").arg(suffix.mid(1)), C::TKPortTypeNumber,
                        minimum, maximum, size_t(i) < components.size() ? TKValue(components[size_t(i)]) : TKValue(),
                        asInput);
        }
    } else
        return;
    // Empty only for vectors, whose component ports were added in the loop above.
    if (!portType.isEmpty())
        addProperty(attribute.key, name, portType, minimum, maximum, defaultValue, asInput);
    // One entry per attribute, under the key without suffix. setCoreImageFilterValues walks this
    // map and uses the type to decide how to assemble the value from the ports.
    if (asInput)
        m_originalFilterInputParameter[attribute.key] = type;
}

void TKPatchCoreImageFilter::addProperty(const QString& key, const QString& name, const QString& portType,
                                         std::optional<float> minimum, std::optional<float> maximum,
                                         const TKValue& defaultValue, bool asInput)
{
    TKPortAttributes attributes(key, portType);
    attributes.set(C::TKPortAttributeDisplayNameKey, name);
    if (minimum)
        attributes.minimum(*minimum);
    if (maximum)
        attributes.maximum(*maximum);
    // Without this check a missing default would be written as an explicit empty one.
    if (!defaultValue.isNone())
        attributes.defaultValue(defaultValue);
    std::optional<QStringList>& keys = asInput ? m_filterInputKeys : m_filterOutputKeys;
    if (!keys)
        return;
    (asInput ? m_filterInputProperties : m_filterOutputProperties)[key] = attributes.table();
    // The table is replaced on a repeated key but the list would gain a second entry, which is why
    // keepRecord looks for the key before adding it.
    keys->append(key);
}

const QStringList& TKPatchCoreImageFilter::vectorComponentSuffixes()
{
    // The position is the component's index, both when ports are made and when values are
    // collected, so the order must not change. The suffixes are also part of the port keys.
    static const QStringList suffixes{QStringLiteral("_X"), QStringLiteral("_Y"), QStringLiteral("_Z"), QStringLiteral("_W")};
    return suffixes;
}

QString TKPatchCoreImageFilter::beautifyParameterName(const std::optional<QString>& key)
{
    if (!key)
        return QString();
    QString words = TKCamelCaseToWords(*key);
    // The space belongs to the prefix, so only a whole first word is removed: "input radius"
    // becomes "radius", while "inputs radius" stays as it is.
    if (words.startsWith(QLatin1String("input ")))
        words.remove(0, 6);
    if (words.startsWith(QLatin1String("output ")))
        words.remove(0, 7);
    return words;
}

TKDictionaryPtr TKPatchCoreImageFilter::inputPortAttributes(const QString& key) const
{
    const auto found = m_filterInputProperties.find(key);
    return found == m_filterInputProperties.end() ? nullptr : found->second;
}

TKDictionaryPtr TKPatchCoreImageFilter::outputPortAttributes(const QString& key) const
{
    const auto found = m_filterOutputProperties.find(key);
    return found == m_filterOutputProperties.end() ? nullptr : found->second;
}

void TKPatchCoreImageFilter::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    // The identifier comes first because it creates the ports that the custom values and the base
    // class's setup below work on.
    const TKValue* identifier = attributes ? attributes->find(FilterIdentifierSettingsKey) : nullptr;
    if (identifier && identifier->isString() && !imf::FilterRegistry::shared()->knows(identifier->string())) {
        keepRecord(identifier->string(), attributes);
        importer.reportError(TKImportErrorType::missingPatchType,
                             QStringLiteral("The image filter '%1' is not available: the patch keeps its stored state and "
                                            "renders nothing.")
                                 .arg(identifier->string()));
    } else if (identifier && identifier->isString())
        setCoreImageFilterIdentifier(identifier->string());
    else
        importer.reportError(TKImportErrorType::missingIvar, QStringLiteral("Can't find Core Image Filter identifier."));
    const TKValue* custom = attributes ? attributes->find(CustomInputPortStatesKey) : nullptr;
    if (custom && custom->isDictionary()) {
        const TKDictionaryPtr states = custom->dictionary();
        for (const QString& key : states->keys()) {
            const TKValue* state = states->find(key);
            if (!state || !state->isDictionary())
                continue;
            // Only the "value" entry of a custom state is applied here, and states that are not
            // dictionaries or lack it are passed over.
            if (const TKValue* value = state->dictionary()->find(QStringLiteral("value")))
                setValueForInputKey(*value, key);
        }
    }
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchCoreImageFilter::stateDictionary() const
{
    // The getter takes the lock and returns a copy. An unknown filter's identifier is included
    // too, since keepRecord stores it like a chosen one.
    const std::optional<QString> identifier = coreImageFilterIdentifier();
    if (!identifier)
        return TKDictionary::make({});
    return TKDictionary::make({{FilterIdentifierSettingsKey, *identifier}});
}

bool TKPatchCoreImageFilter::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // The placeholder ports have no filter behind them, so nothing is published or queued, and the
    // execution still counts as successful.
    if (m_keptRecord)
        return true;
    CoreImageFilterRun run;
    run.filterName = m_coreImageFilterIdentifier.value_or(QString());
    run.kinds = m_originalFilterInputParameter;
    // These are port keys, so each vector component is stored separately. Empty values are left
    // out, which the closure's lookup sees as missing.
    for (const QString& key : m_filterInputKeys.value_or(QStringList())) {
        TKValue value = getValueForInputKey(key);
        if (!value.isNone())
            run.values.emplace(key, std::move(value));
    }
    const TKPortPtr inputPort = getPortForInputKey(ImageInputPortKey);
    TKPortImage* imageOutput = nullptr;
    for (const TKPortPtr& port : outputPorts())
        if (port && port->key() == ImageOutputPortKey)
            imageOutput = dynamic_cast<TKPortImage*>(port.get());
    // The size of the input image, or of the size ports where both are at least 1; an image of
    // it (0 x 0 without either) is published in every case, and made only within the device's
    // limit.
    const int64_t width = getIntValueForInputKey(ImageWidthInputPortKey);
    const int64_t height = getIntValueForInputKey(ImageHeightInputPortKey);
    const auto sizeOf = [&](const TKMetalImage* input, int64_t) -> std::optional<TKImageFilterSize> {
        // Both sides must be set to count: with ports at 300 x 0 and an input of 640 x 480 the
        // result is 640 x 480, and with 300 x 200 the input's size is ignored.
        if (width >= 1 && height >= 1)
            return TKImageFilterSize{width, height};
        return input ? TKImageFilterSize{input->width(), input->height()} : TKImageFilterSize{};
    };
    // Stamped on the output: downstream patches execute on it. The work runs while the patch
    // lives: it may use its refusals.
    TKImageFilterExecute(*this, TKImageFilterInput(dynamic_cast<TKPortImage*>(inputPort.get())), imageOutput,
                         arguments, sizeOf,
                         [this, run = std::move(run)](const TKFrameArguments& frame, const TKMetalImagePtr&,
                                                      TKImageFilterSize size, const TKImageOutputHolderPtr& holder) {
                             runCoreImageFilter(run, frame, size, holder, m_refusals);
                         });
    return true;
}

bool TKPatchCoreImageFilter::Refusals::report(const QString& kind, const QString& message)
{
    {
        std::lock_guard lock(m_lock);
        // The insertion is both test and record. "a reach of 60000 pixels" is printed in full, and
        // the next frame's "a reach of 60001.5 pixels" maps to the same kind and returns false.
        if (!m_reported.insert(kind).second)
            return false;
    }
    // Printed after the lock is released, so slow output does not hold up another thread that
    // reports or clears.
    TKPrintLine(message);
    return true;
}

void TKPatchCoreImageFilter::Refusals::clear()
{
    // Forgets all kinds at once, so after a good frame each problem is printed again when it next
    // occurs.
    std::lock_guard lock(m_lock);
    m_reported.clear();
}
