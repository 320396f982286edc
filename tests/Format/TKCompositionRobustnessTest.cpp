// Damaged versions of the fixture compositions, binary and XML: truncated at many lengths, single
// bytes changed at every position, and several bytes changed at random (fixed seed). The reader
// must neither crash nor misbehave under the sanitizers; what it cannot read it reports.

#include "TKFormatTestPatches.h"

#include "TKComposition.h"
#include "TKNativeImporter.h"

#include <gtest/gtest.h>

#include <random>

using namespace tkformattest;

namespace {

struct Outcome {
    bool readError = false; // "Error reading composition data: " was printed
    bool importErrors = false;
};

Outcome load(const QByteArray& data)
{
    TKPrintCapture capture;
    TKNativeImporter importer;
    const TKCompositionPtr composition = TKComposition::makeWithData(data, &importer);
    EXPECT_TRUE(composition);
    Outcome outcome;
    const QStringList lines = capture.lines();
    outcome.readError = !lines.isEmpty() && lines[0].startsWith(QLatin1String("Error reading composition data: "));
    outcome.importErrors = !importer.errors().empty();
    if (outcome.readError) {
        EXPECT_EQ(lines.size(), 1);
        EXPECT_TRUE(composition->attributes()->isEmpty());
        EXPECT_TRUE(composition->rootPatch()->subnodes().empty());
        EXPECT_FALSE(outcome.importErrors);
    }
    return outcome;
}

struct Tally {
    int cases = 0;
    int readErrors = 0;
    int importErrors = 0;
    void add(const Outcome& outcome)
    {
        ++cases;
        readErrors += outcome.readError ? 1 : 0;
        importErrors += outcome.importErrors ? 1 : 0;
    }
};

} // namespace

class TKCompositionRobustness : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        registerTestPatches();
        m_data = readFixture(GetParam());
        ASSERT_FALSE(m_data.isEmpty());
        m_binary = m_data.startsWith("bplist");
    }

    QByteArray m_data;
    bool m_binary = false;
};

TEST_P(TKCompositionRobustness, TruncatedVersions)
{
    // Every length for the binary form; for the longer XML form every third length and every
    // length near both ends.
    const qsizetype size = m_data.size();
    const qsizetype rootEnd = m_binary ? size : m_data.lastIndexOf("</dict>");
    Tally tally;
    for (qsizetype length = 0; length < size; ++length) {
        if (!m_binary && length % 3 != 0 && length > 64 && length < size - 64)
            continue;
        const Outcome outcome = load(m_data.left(length));
        tally.add(outcome);
        if (length < rootEnd) {
            EXPECT_TRUE(outcome.readError) << "length " << length;
        }
    }
    EXPECT_GT(tally.readErrors, 0);
}

TEST_P(TKCompositionRobustness, ChangedBytes)
{
    Tally tally;
    const qsizetype step = m_binary ? 1 : 2;
    for (qsizetype position = 0; position < m_data.size(); position += step) {
        for (const char mask : {char(0xFF), char(0x01)}) {
            QByteArray damaged = m_data;
            damaged[position] = char(damaged[position] ^ mask);
            tally.add(load(damaged));
        }
    }
    std::mt19937 random(20240613);
    std::uniform_int_distribution<qsizetype> anyPosition(0, m_data.size() - 1);
    std::uniform_int_distribution<int> anyByte(0, 255);
    for (int round = 0; round < 400; ++round) {
        QByteArray damaged = m_data;
        for (int change = 0; change < 4; ++change)
            damaged[anyPosition(random)] = char(anyByte(random));
        tally.add(load(damaged));
    }
    // Both ways of failing occur: unreadable bytes, and records the decoding reports.
    EXPECT_GT(tally.readErrors, 0);
    if (m_data.contains("rootPatch")) {
        EXPECT_GT(tally.importErrors, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TKCompositionRobustness,
                         ::testing::Values("nested.xml", "nested.bplist", "kinds.xml", "kinds.bplist"));
