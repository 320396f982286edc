/*
 * Turns one to three number inputs into a single noise value through a seeded Perlin generator.
 * The dimension setting decides both which inputs are listed and which generator execute() uses,
 * so changing it regenerates the ports. setUp() takes that setting and the seed from the stored
 * attributes, and stateDictionary() writes both back. Generators are made on demand during
 * execution and then kept by the patch.
 */
#include "TKPatchNoise.h"

#include "Perlin1D.h"
#include "Perlin2D.h"
#include "Perlin3D.h"
#include "TKCompositionImporterProtocol.h"
#include "TKPortAttributes.h"
#include "TKPortNumber.h"
#include "TKUUID.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& noiseInputTables()
{
    // The order X, Y, Z matters: sortedPropertyInputPortKeys() takes the first keys of this table
    // as the inputs of the current dimension count.
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchNoise::XPositionInputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(TKPatchNoise::YPositionInputPortKey, C::TKPortTypeNumber),
        TKPortAttributes(TKPatchNoise::ZPositionInputPortKey, C::TKPortTypeNumber),
    };
    return tables;
}

const TKPortAttributeTables& noiseOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchNoise::ResultOutputPortKey, C::TKPortTypeNumber),
    };
    return tables;
}

// A position input as the generators take it: its integer reading over 50.
double coordinate(const TKPortNumber& port)
{
    // The division is in floating point, so a reading of 75 gives 1.5 and neighbouring integers
    // lie 0.02 apart.
    return double(port.getIntValue()) / 50.0;
}

// The generator in the slot, built from the seed when there is none yet.
template <typename Generator>
const Generator& generator(std::unique_ptr<Generator>& slot, const QString& seed)
{
    // A filled slot ignores the seed passed in, so later calls cost no construction.
    if (!slot)
        slot = std::make_unique<Generator>(seed);
    return *slot;
}

} // namespace

// Defaulted here rather than in the header, where the Perlin classes are only declared: destroying
// the unique_ptr members needs the complete types.
TKPatchNoise::TKPatchNoise() = default;
TKPatchNoise::~TKPatchNoise() = default;

std::optional<TKPatchNoise::TKDimensionType> TKPatchNoise::dimensionTypeFromRawValue(int64_t raw)
{
    // Checked before the cast, which would otherwise accept any integer and give execute() a value
    // that none of its cases handles.
    if (raw < 1 || raw > 3)
        return std::nullopt;
    return TKDimensionType(raw);
}

void TKPatchNoise::setNumberOfDimensions(TKDimensionType dimensions)
{
    std::lock_guard lock(graphLock());
    // Must be set before generatePorts(), since the list of input keys is cut to this count.
    m_numberOfDimensions = dimensions;
    notifyChanged(TKPatchProperty::other);
    generatePorts();
}

void TKPatchNoise::setSeedString(const QString& seed)
{
    std::lock_guard lock(graphLock());
    m_seedString = seed;
    notifyChanged(TKPatchProperty::other);
}

std::optional<QStringList> TKPatchNoise::sortedPropertyInputPortKeys() const
{
    // The enum's raw values double as port counts: twoDimensional is 2 and yields X and Y.
    return noiseInputTables().keys().mid(0, qsizetype(m_numberOfDimensions));
}

std::optional<QStringList> TKPatchNoise::sortedPropertyOutputPortKeys() const
{
    return noiseOutputTables().keys();
}

TKDictionaryPtr TKPatchNoise::inputPortAttributes(const QString& key) const
{
    return noiseInputTables().find(key);
}

TKDictionaryPtr TKPatchNoise::outputPortAttributes(const QString& key) const
{
    return noiseOutputTables().find(key);
}

void TKPatchNoise::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, XPositionInputPortKey, m_xPositionInputPort);
    bindPort(port, YPositionInputPortKey, m_yPositionInputPort);
    bindPort(port, ZPositionInputPortKey, m_zPositionInputPort);
}

void TKPatchNoise::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ResultOutputPortKey, m_resultOutputPort);
}

void TKPatchNoise::setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer)
{
    const auto setting = [&](const QString& key) -> const TKValue* {
        return attributes ? attributes->find(importer.translateIvarKey(key, this)) : nullptr;
    };
    // An unusable value leaves the current count: a stored 4 keeps the default of two dimensions.
    if (const TKValue* dimensions = setting(DimensionsKey); dimensions && dimensions->isInteger()) {
        if (const auto type = dimensionTypeFromRawValue(dimensions->toInt64()))
            setNumberOfDimensions(*type);
    }
    const TKValue* seed = setting(RandomSeedKey);
    // The new UUID text goes into m_seedString, so stateDictionary() stores it and a later load
    // finds the same seed.
    setSeedString(seed && seed->isString() && !seed->string().isEmpty() ? seed->string() : TKNewUUIDString());
    TKPatch::setUp(attributes, importer);
}

TKDictionaryPtr TKPatchNoise::stateDictionary() const
{
    return TKDictionary::make({{DimensionsKey, int64_t(m_numberOfDimensions)}, {RandomSeedKey, m_seedString}});
}

bool TKPatchNoise::execute(double, int64_t, const TKFrameArguments&)
{
    TKPortNumber* result = m_resultOutputPort.get();
    const TKPortNumber* x = m_xPositionInputPort.get();
    // X is needed in every dimension; Y and Z are checked only in the cases that read them, and a
    // missing one leaves the result as it was.
    if (!result || !x)
        return true;
    switch (m_numberOfDimensions) {
    case TKDimensionType::oneDimensional:
        result->setDoubleValue(generator(m_noiseGenerator1D, m_seedString).noise(coordinate(*x)));
        break;
    case TKDimensionType::twoDimensional:
        if (const TKPortNumber* y = m_yPositionInputPort.get())
            result->setDoubleValue(generator(m_noiseGenerator2D, m_seedString).noise(coordinate(*x), coordinate(*y)));
        break;
    case TKDimensionType::threeDimensional: {
        const TKPortNumber* y = m_yPositionInputPort.get();
        const TKPortNumber* z = m_zPositionInputPort.get();
        if (y && z)
            result->setDoubleValue(
                generator(m_noiseGenerator3D, m_seedString).noise(coordinate(*x), coordinate(*y), coordinate(*z)));
        break;
    }
    }
    return true;
}
