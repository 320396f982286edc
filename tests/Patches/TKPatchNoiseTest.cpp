/*
 * Checks seeded Perlin noise from the bottom up. A seed text is hashed, the hash starts a 48-bit
 * generator, and its draws fill the table from which Perlin1D, Perlin2D and Perlin3D take their
 * values. The Noise patch cuts its inputs to whole numbers, divides them by 50 and passes them to
 * the generator for its dimension. Patch tests create it from a settings dictionary, set inputs,
 * render a frame and then read the result. Many comparisons are exact, so even a reordering of the
 * arithmetic can make them fail.
 */
#include "TKValuePatchTestSupport.h"

#include "Patches/Numeric/Perlin1D.h"
#include "Patches/Numeric/Perlin2D.h"
#include "Patches/Numeric/Perlin3D.h"
#include "Patches/Numeric/TKPatchNoise.h"
#include "Patches/Numeric/TKRand48.h"
#include "TKConnection.h"
#include "TKPortNumber.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

using namespace tkvaluetest;

namespace {

using N = TKPatchNoise;
using Dimension = TKPatchNoise::TKDimensionType;

// The recorded results further down belong to this text, and the spread expected of the sweep was
// met with it; changing it means recording those numbers anew.
const QString kSeed = QStringLiteral("teskComposer noise test");

// A value of none leaves its key out altogether, which is how the tests get a file without that
// setting.
TKDictionaryPtr noiseSettings(TKValue dimensions, TKValue seed = TKValue(kSeed))
{
    auto settings = TKDictionary::make();
    if (!dimensions.isNone())
        settings->insert(N::DimensionsKey, dimensions);
    if (!seed.isNone())
        settings->insert(N::RandomSeedKey, seed);
    return settings;
}

// Result after one frame with the inputs set to the coordinates (X, Y, Z as the dimension has).
double resultAt(TKValuePatchHarness& h, std::initializer_list<double> coordinates)
{
    // The order matches the coordinates, and k indexes this array, so a list may hold at most
    // three of them.
    const QString keys[] = {N::XPositionInputPortKey, N::YPositionInputPortKey, N::ZPositionInputPortKey};
    size_t k = 0;
    for (const double c : coordinates)
        h.setInput(keys[k++], c);
    h.renderFrame();
    return h.output(N::ResultOutputPortKey).toDouble();
}

TEST(TKRand48Test, RepeatsTheDrawsOfErand48)
{
    for (const uint32_t seed : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seed);
        TKRand48 generator(seed);
        // This is the state srand48 sets up: 0x330E in the lowest word, then the seed's low and
        // high halves. The seed 0x12345678 gives 0x330E, 0x5678, 0x1234.
        unsigned short state[3] = {0x330E, uint16_t(seed & 0xFFFF), uint16_t(seed >> 16)};
        for (int k = 0; k < 2000; ++k) {
            // erand48 advances state in place, so both sequences move one draw per round and a
            // difference is reported at the first draw where it occurs.
            const double expected = erand48(state);
            ASSERT_EQ(generator.next(), expected) << "draw " << k;
        }
        // Joins the three 16-bit words, lowest first, into the 48-bit number. Comparing it shows
        // that the whole states agree after 2000 draws, beyond what the rounded doubles tell.
        const uint64_t expectedState = uint64_t(state[0]) | uint64_t(state[1]) << 16 | uint64_t(state[2]) << 32;
        EXPECT_EQ(generator.state(), expectedState);
    }
}

TEST(TKPerlinTest, SeedIsTheFnv1aHashOfTheUtf8Text)
{
    EXPECT_EQ(TKPerlinTable::seedHash(QString()), 0x811C9DC5u);
    EXPECT_EQ(TKPerlinTable::seedHash(QStringLiteral("a")), 0xE40C292Cu);
    EXPECT_EQ(TKPerlinTable::seedHash(QStringLiteral("foobar")), 0xBF9CF968u);
    // Hashed as UTF-8 bytes: "é" is C3 A9.
    uint32_t hash = 0x811C9DC5u;
    // FNV-1a mixes the byte in before it multiplies, and the product wraps at 32 bits. Hashing
    // UTF-16 units or the single Latin-1 byte E9 would give another result.
    for (const uint8_t byte : {0xC3, 0xA9})
        hash = (hash ^ byte) * 16777619u;
    EXPECT_EQ(TKPerlinTable::seedHash(QStringLiteral("\u00E9")), hash);
}

TEST(TKPerlinTest, TableHoldsScaledDrawsBelow255)
{
    const TKPerlinTable table(kSeed);
    TKRand48 generator(TKPerlinTable::seedHash(kSeed));
    for (size_t i = 0; i < TKPerlinTable::kSize; ++i) {
        // A draw is below 1, so the product stays below 255 and truncates to 254 at most; a draw
        // of 0.5 gives 127. The table must take exactly one draw per entry, in index order, to
        // match.
        const int expected = int(generator.next() * 255.0);
        ASSERT_EQ(table[int64_t(i)], expected) << i;
        ASSERT_LE(table[int64_t(i)], 254);
    }
    EXPECT_EQ(Perlin1D(kSeed).permutation().entries(), table.entries());
    // The process-wide generator is not theirs.
    srand48(7);
    // Seeding and drawing from the C library's shared generator must not affect a table built
    // afterwards.
    drand48();
    EXPECT_EQ(TKPerlinTable(kSeed).entries(), table.entries());
}

TEST(TKPerlinTest, FastfloorIsOneBelowTheFloorAtWholeNumbersUpToZero)
{
    struct Case {
        double x;
        int64_t floor;
    };
    // Numbers above 0 are truncated; all others are truncated and lowered by one. So -2.5 gives -3
    // as a true floor would, but 0.0 gives -1 and -2.0 gives -3.
    const Case cases[] = {{2.5, 2}, {2.0, 2}, {0.5, 0}, {0.0, -1}, {-0.5, -1}, {-2.0, -3}, {-2.5, -3}};
    for (const Case& c : cases)
        EXPECT_EQ(TKPerlinTable::fastfloor(c.x), c.floor) << c.x;
    // The fraction then is 1 and the cell wraps to 255.
    EXPECT_EQ(TKPerlinTable::cell(0.0).index, 255);
    EXPECT_EQ(TKPerlinTable::cell(0.0).fraction, 1.0);
    // -2.0 is placed at -3, which wraps to 253 in a table of 256; 300 wraps to 44 in the same way.
    EXPECT_EQ(TKPerlinTable::cell(-2.0).index, 253);
    EXPECT_EQ(TKPerlinTable::cell(300.25).index, 300 - 256);
}

TEST(TKPerlinTest, GradientsOfTheThreeDimensions)
{
    EXPECT_EQ(Perlin1D::grad(4, 0.25), 0.25);
    EXPECT_EQ(Perlin1D::grad(7, 0.25), -0.25);
    // The coordinates are 1, 10 and 100 so that each signed sum identifies its axes and signs: 99
    // can only be -x + z.
    const double x = 1, y = 10;
    const double expected2D[] = {x + y, -x + y, x - y, -x - y};
    for (int h = 0; h < 8; ++h)
        EXPECT_EQ(Perlin2D::grad(h, x, y), expected2D[h % 4]) << h;
    const double z = 100;
    const double expected3D[] = {x + y, -x + y, x - y, -x - y, x + z, -x + z,
                                 x - z, -x - z, y + z, -y + z, y - z, -y - z};
    // Twelve gradients repeat over the hashes 0 to 254, the values a table entry can have. 254 %
    // 12 is 2, which selects x - y, here -9.
    for (int h = 0; h < 255; ++h)
        ASSERT_EQ(Perlin3D::grad(h, x, y, z), expected3D[h % 12]) << h;
}

TEST(TKPatchNoiseTest, IdentityAndPortsByDimension)
{
    auto h = TKValuePatchHarness::make<N>(noiseSettings(TKValue()));
    EXPECT_TRUE(h.importErrors().empty());
    const TKPatchClass& record = h.patch().patchClass();
    EXPECT_EQ(record.localizedName, "Noise");
    EXPECT_EQ(record.localizedDescription, "Given a position, the Noise patch outputs a random value based on a Perlin distribution");
    EXPECT_EQ(h.patch().executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProcessor);
    EXPECT_EQ(h.patch().timeMode(), TKPlugInTimeMode::kTKPlugInTimeModeNone);
    N& noise = h.patchAs<N>();
    EXPECT_EQ(noise.numberOfDimensions(), Dimension::twoDimensional);
    EXPECT_EQ(h.inputKeys(), (QStringList{"X", "Y"}));
    EXPECT_EQ(h.outputKeys(), QStringList{"Result"});
    for (const TKPortPtr& port : h.patch().inputPorts())
        EXPECT_NE(std::dynamic_pointer_cast<TKPortNumber>(port), nullptr);

    // Changing the dimension adds or removes ports at once, without a frame in between.
    noise.setNumberOfDimensions(Dimension::threeDimensional);
    EXPECT_EQ(h.inputKeys(), (QStringList{"X", "Y", "Z"}));
    noise.setNumberOfDimensions(Dimension::oneDimensional);
    EXPECT_EQ(h.inputKeys(), (QStringList{"X"}));
    // Raw values outside 1 to 3 give an empty optional, which leaves the choice of a default to
    // the caller.
    EXPECT_FALSE(N::dimensionTypeFromRawValue(0));
    EXPECT_FALSE(N::dimensionTypeFromRawValue(4));
    EXPECT_EQ(N::dimensionTypeFromRawValue(3), Dimension::threeDimensional);
    // A patch constructed directly has this fixed text. One read from settings without a seed gets
    // a new one, as SeedSetting shows.
    EXPECT_EQ(N().seedString(), "Zarel-TeskComposer-Seed-Placeholder-String");
}

TEST(TKPatchNoiseTest, DimensionsSetting)
{
    struct Case {
        const char* name;
        TKValue stored;
        Dimension expected;
    };
    // Whole numbers from 1 to 3 are taken, also when stored as a real. Everything else quietly
    // becomes two dimensions: the text "3" is not converted, and 1e300 fits no integer.
    const Case cases[] = {
        {"1", TKValue(1), Dimension::oneDimensional},
        {"3", TKValue(3), Dimension::threeDimensional},
        {"whole real", TKValue(1.0), Dimension::oneDimensional},
        {"0", TKValue(0), Dimension::twoDimensional},
        {"4", TKValue(4), Dimension::twoDimensional},
        {"-1", TKValue(-1), Dimension::twoDimensional},
        {"fraction", TKValue(2.5), Dimension::twoDimensional},
        {"text", TKValue("3"), Dimension::twoDimensional},
        {"huge", TKValue(1e300), Dimension::twoDimensional},
        {"absent", TKValue(), Dimension::twoDimensional},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = TKValuePatchHarness::make<N>(noiseSettings(c.stored));
        EXPECT_EQ(h.patchAs<N>().numberOfDimensions(), c.expected);
        // The enumerator's number equals the dimension, so it doubles as the expected number of
        // inputs.
        EXPECT_EQ(h.patch().inputPorts().size(), size_t(c.expected));
        EXPECT_TRUE(h.importErrors().empty());
    }
}

TEST(TKPatchNoiseTest, SeedSetting)
{
    EXPECT_EQ(TKValuePatchHarness::make<N>(noiseSettings(TKValue(), "abc")).patchAs<N>().seedString(), "abc");
    // Absent, empty or not a text: a new UUID text each time.
    QStringList seeds;
    // The absent and the empty setting occur twice, so a seed that is fixed for one of these cases
    // would be found as a repeat.
    for (const TKValue& stored : {TKValue(), TKValue(""), TKValue(42), TKValue(""), TKValue()}) {
        const QString seed = TKValuePatchHarness::make<N>(noiseSettings(TKValue(), stored)).patchAs<N>().seedString();
        // 36 characters are 32 hexadecimal digits and 4 hyphens, so the text carries no
        // surrounding braces.
        EXPECT_EQ(seed.size(), 36) << seed.toStdString();
        EXPECT_FALSE(seeds.contains(seed));
        seeds << seed;
    }
}

TEST(TKPatchNoiseTest, ZeroAndMultiplesOf50GiveOneHalf)
{
    for (const QString& seed : {kSeed, QStringLiteral("x"), QStringLiteral("")}) {
        SCOPED_TRACE(seed.toStdString());
        EXPECT_EQ(Perlin1D(seed).noise(0.0), 0.5);
        EXPECT_EQ(Perlin2D(seed).noise(0.0, 0.0), 0.5);
        EXPECT_EQ(Perlin3D(seed).noise(0.0, 0.0, 0.0), 0.5);
        // At whole numbers the distance within the cell is 0 for 7.0 but 1 for -300.0, because of
        // how fastfloor treats numbers up to zero. Both must end at the middle value.
        for (const double x : {1.0, -1.0, 7.0, -300.0})
            EXPECT_EQ(Perlin1D(seed).noise(x), 0.5) << x;
    }
    for (const int64_t dimensions : {1, 2, 3}) {
        auto h = TKValuePatchHarness::make<N>(noiseSettings(dimensions));
        EXPECT_EQ(resultAt(h, {0, 0, 0}), 0.5) << dimensions;
        // Divided by 50, the inputs become 1, -2 and 3, which are whole numbers again.
        EXPECT_EQ(resultAt(h, {50, -100, 150}), 0.5) << dimensions;
    }
}

TEST(TKPatchNoiseTest, RangesOverASweep)
{
    const Perlin1D noise1(kSeed);
    const Perlin2D noise2(kSeed);
    const Perlin3D noise3(kSeed);
    // The bounds start reversed, so samples inside the range pull both of them to real values.
    double low1 = 1, high1 = 0, low3 = 1, high3 = 0;
    for (int i = -3000; i <= 3000; ++i) {
        // Covers -60 to 60 in steps of 0.02, thus many cells on both sides of zero and the whole
        // numbers themselves.
        const double x = i / 50.0;
        const double n1 = noise1.noise(x);
        // In one dimension the gradient is plus or minus the distance, which keeps the result
        // within a quarter of 0.5. Two dimensions use the full range from 0 to 1.
        ASSERT_GE(n1, 0.25) << x;
        ASSERT_LE(n1, 0.75) << x;
        low1 = std::min(low1, n1);
        high1 = std::max(high1, n1);
        for (int j = -5; j <= 5; ++j) {
            const double y = i * 0.37 + j * 1.3;
            const double n2 = noise2.noise(x, y / 50.0);
            ASSERT_GE(n2, 0.0);
            ASSERT_LE(n2, 1.0);
            const double n3 = noise3.noise(x, y / 50.0, (i + 7 * j) / 23.0);
            // The limits for three dimensions are looser: a result slightly outside 0 to 1 is
            // accepted here, so code using it should not count on that range.
            ASSERT_GT(n3, -0.1);
            ASSERT_LT(n3, 1.1);
            low3 = std::min(low3, n3);
            high3 = std::max(high3, n3);
        }
    }
    // The sweep spreads over the range, not around one value.
    EXPECT_LT(low1, 0.35);
    EXPECT_GT(high1, 0.65);
    EXPECT_LT(low3, 0.2);
    EXPECT_GT(high3, 0.8);
}

TEST(TKPatchNoiseTest, InputsAreTruncatedBeforeTheDivision)
{
    auto h = TKValuePatchHarness::make<N>(noiseSettings(1));
    const double atZero = resultAt(h, {0});
    EXPECT_EQ(resultAt(h, {0.9}), atZero);
    // Truncation goes towards zero, so -0.9 becomes 0. Rounding down would make it -1 and read the
    // noise at -0.02.
    EXPECT_EQ(resultAt(h, {-0.9}), atZero);
    const double at7 = resultAt(h, {7});
    // Makes the neighbouring equalities meaningful: if all inputs gave one value, they would pass
    // without any truncation.
    EXPECT_NE(at7, atZero);
    EXPECT_EQ(resultAt(h, {7.99}), at7);
    // The division is done in floating point after the truncation: 7 becomes 0.14, not 0.
    EXPECT_EQ(resultAt(h, {7}), Perlin1D(kSeed).noise(7 / 50.0));
    // NaN reads as 0, an infinity as the largest integer: defined results, no trap.
    EXPECT_EQ(resultAt(h, {std::nan("")}), atZero);
    const double huge = Perlin1D(kSeed).noise(double(std::numeric_limits<int64_t>::max()) / 50.0);
    EXPECT_EQ(resultAt(h, {std::numeric_limits<double>::infinity()}), huge);
    // The sign of an infinity is lost: both give the largest integer. The finite -1e300 keeps its
    // sign and ends at the smallest.
    EXPECT_EQ(resultAt(h, {-std::numeric_limits<double>::infinity()}), huge);
    EXPECT_EQ(resultAt(h, {-1e300}), Perlin1D(kSeed).noise(double(std::numeric_limits<int64_t>::min()) / 50.0));
}

// Recorded once: a seed gives these in every process.
TEST(TKPatchNoiseTest, OneSeedGivesTheSameValuesInTwoPatchesAndEveryRun)
{
    struct Case {
        int64_t dimensions;
        // Refers to an array that lives as long as cases, since the table is initialised in place.
        // A Case copied out of this scope would be left with a dangling list.
        std::initializer_list<double> position;
        double expected;
    };
    const Case cases[] = {
        {1, {7}, 0.55899985279999997},
        {1, {-123}, 0.25298722457599998},
        {2, {7, 19}, 0.42769416776528069},
        {2, {-40, 1234}, 0.66710976029851632},
        {3, {7, 19, -3}, 0.46100788360450751},
        {3, {101, -57, 260}, 0.36838082154154395},
    };
    for (const Case& c : cases) {
        auto first = TKValuePatchHarness::make<N>(noiseSettings(c.dimensions));
        auto second = TKValuePatchHarness::make<N>(noiseSettings(c.dimensions));
        const double a = resultAt(first, c.position);
        // Two independent patches must agree before the recorded number is checked, which
        // separates a difference between instances from a changed algorithm.
        EXPECT_EQ(a, resultAt(second, c.position));
        EXPECT_EQ(a, c.expected) << c.dimensions << " " << *c.position.begin();
    }
}

TEST(TKPatchNoiseTest, GeneratorsAreBuiltOnceFromTheSeedOfTheFirstExecution)
{
    auto h = TKValuePatchHarness::make<N>(noiseSettings(TKValue()));
    N& noise = h.patchAs<N>();
    // This first execution builds the two-dimensional generator from kSeed, so the seed set next
    // comes too late for it.
    const double before = resultAt(h, {7, 19});
    noise.setSeedString(QStringLiteral("another seed"));
    EXPECT_EQ(resultAt(h, {7, 19}), before);
    // A dimension used for the first time after the change takes the new seed; going back reuses
    // the generator already built.
    noise.setNumberOfDimensions(Dimension::oneDimensional);
    EXPECT_EQ(resultAt(h, {7}), Perlin1D(QStringLiteral("another seed")).noise(7 / 50.0));
    noise.setNumberOfDimensions(Dimension::twoDimensional);
    EXPECT_EQ(resultAt(h, {7, 19}), before);
}

TEST(TKPatchNoiseTest, FewerDimensionsRemoveInputsWithTheirConnections)
{
    auto h = TKValuePatchHarness::make<N>(noiseSettings(3));
    h.feed(N::XPositionInputPortKey, 7.0);
    h.feed(N::YPositionInputPortKey, 19.0);
    h.feed(N::ZPositionInputPortKey, -3.0);
    h.renderFrame();
    EXPECT_EQ(h.output(N::ResultOutputPortKey).toDouble(), Perlin3D(kSeed).noise(7 / 50.0, 19 / 50.0, -3 / 50.0));
    const size_t connections = h.root()->connections().size();
    // Holds both ports across the change. They stay alive, so the later comparisons cannot be
    // misled by a new port at a reused address.
    const TKPortPtr y = h.patch().inputPortsByKey().at(N::YPositionInputPortKey);
    const TKPortPtr z = h.patch().inputPortsByKey().at(N::ZPositionInputPortKey);

    h.patchAs<N>().setNumberOfDimensions(Dimension::oneDimensional);
    EXPECT_EQ(h.inputKeys(), (QStringList{"X"}));
    // Exactly the connections into Y and Z go; those of X and of the result remain, which the next
    // frame confirms.
    EXPECT_EQ(h.root()->connections().size(), connections - 2);
    for (const TKConnectionPtr& connection : h.root()->connections()) {
        EXPECT_NE(connection->destinationPort(), y);
        EXPECT_NE(connection->destinationPort(), z);
    }
    h.feed(N::XPositionInputPortKey, 8.0);
    h.renderFrame();
    EXPECT_EQ(h.output(N::ResultOutputPortKey).toDouble(), Perlin1D(kSeed).noise(8 / 50.0));
}

TEST(TKPatchNoiseTest, SavedAndReopenedKeepsSettingsAndValues)
{
    auto h = TKValuePatchHarness::make<N>(noiseSettings(3, "kept seed"));
    h.setInput(N::XPositionInputPortKey, 11.0);
    h.setInput(N::YPositionInputPortKey, -5.0);
    h.setInput(N::ZPositionInputPortKey, 30.0);
    h.renderFrame();
    const TKDictionaryPtr settings = h.patch().stateDictionary();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->keys(), (QStringList{"dimensions", "randomSeed"}));
    // The dimension is saved as an integer and not as a real, although reading accepts both.
    EXPECT_TRUE(settings->value("dimensions").isInteger());

    auto again = h.reread();
    EXPECT_TRUE(again.importErrors().empty());
    EXPECT_EQ(again.patchAs<N>().numberOfDimensions(), Dimension::threeDimensional);
    EXPECT_EQ(again.patchAs<N>().seedString(), "kept seed");
    // Input values are kept along with the settings; without all three coordinates the results
    // could not agree.
    EXPECT_EQ(again.patch().getValueForInputKey(N::ZPositionInputPortKey).toDouble(), 30.0);
    // The result has to be computed afresh here. It matches the first patch only if dimension,
    // seed and inputs have all come back.
    again.renderFrame();
    EXPECT_EQ(again.output(N::ResultOutputPortKey).toDouble(), h.output(N::ResultOutputPortKey).toDouble());
}

} // namespace
