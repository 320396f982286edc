#pragma once

#include "TKPatch.h"

#include <array>
#include <memory>

class Perlin1D;
class Perlin2D;
class Perlin3D;
class TKPortNumber;

// Seeded gradient noise of a position in one, two or three dimensions, centred on 0.5. The same
// seed text gives the same field in every run. Each dimension's generator is built once, at the
// first execution in that dimension, from the seed of that moment.
class TKPatchNoise : public TKPatch {
    TK_PATCH_CLASS(TKPatchNoise)
public:
    static inline const QString XPositionInputPortKey = QStringLiteral("X");
    static inline const QString YPositionInputPortKey = QStringLiteral("Y");
    static inline const QString ZPositionInputPortKey = QStringLiteral("Z");
    static inline const QString ResultOutputPortKey = QStringLiteral("Result");
    // Settings keys.
    static inline const QString DimensionsKey = QStringLiteral("dimensions");
    static inline const QString RandomSeedKey = QStringLiteral("randomSeed");
    static inline const QString PlaceholderSeedString = QStringLiteral("Zarel-TeskComposer-Seed-Placeholder-String");

    enum class TKDimensionType : int64_t { oneDimensional = 1, twoDimensional = 2, threeDimensional = 3 };
    static constexpr std::array<TKDimensionType, 3> allDimensionTypes{
        TKDimensionType::oneDimensional, TKDimensionType::twoDimensional, TKDimensionType::threeDimensional};
    // The case of a raw value, none outside 1...3.
    static std::optional<TKDimensionType> dimensionTypeFromRawValue(int64_t raw);

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.noise"); }
    static QString localizedName() { return QStringLiteral("Noise"); }
    static QString localizedDescription()
    {
        return QStringLiteral("Given a position, the Noise patch outputs a random value based on a Perlin distribution");
    }

    TKPatchNoise();
    ~TKPatchNoise() override;

    // Which generator runs and which inputs exist; every assignment generates the ports again.
    TKDimensionType numberOfDimensions() const { return m_numberOfDimensions; }
    void setNumberOfDimensions(TKDimensionType dimensions);
    // The seed of generators built from now on.
    const QString& seedString() const { return m_seedString; }
    void setSeedString(const QString& seed);

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // Reads "dimensions" (an integer 1...3; anything else is ignored) and "randomSeed" (a text with
    // a character; else a new UUID text), then the base set-up.
    void setUp(const TKDictionaryPtr& attributes, TKCompositionImporterProtocol& importer) override;
    TKDictionaryPtr stateDictionary() const override;
    // Result from the inputs read as integers over 50; always true.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

private:
    TKPortRef<TKPortNumber> m_xPositionInputPort;
    TKPortRef<TKPortNumber> m_yPositionInputPort;
    TKPortRef<TKPortNumber> m_zPositionInputPort;
    TKPortRef<TKPortNumber> m_resultOutputPort;
    TKDimensionType m_numberOfDimensions = TKDimensionType::twoDimensional;
    std::unique_ptr<Perlin1D> m_noiseGenerator1D;
    std::unique_ptr<Perlin2D> m_noiseGenerator2D;
    std::unique_ptr<Perlin3D> m_noiseGenerator3D;
    QString m_seedString = PlaceholderSeedString;
};
