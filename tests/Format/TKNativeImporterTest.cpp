/*
 * Checks the native importer as a whole, from its single translation calls up to conversions of
 * dictionaries, raw data and files. A conversion empties the importer's error store, fills it
 * while decoding, prints the messages grouped by kind and leaves them readable through errors().
 * The tests watch both sides, the printed lines through a print capture and the stored messages
 * through the importer. The last two tests use the shared instance from several threads, where the
 * printed report of one conversion must stay in one piece.
 */
#include "TKFormatTestPatches.h"

#include "TKComposition.h"
#include "TKNativeImporter.h"
#include "TKPatchRoot.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tkformattest;

namespace {

// A top dictionary whose root holds one number patch with the given missing port states.
TKDictionaryPtr compositionWithMissingPorts(const QStringList& missingKeys)
{
    // An empty list of keys leaves the port states empty, so the same composition then converts
    // without a report.
    auto states = TKDictionary::make();
    for (const QString& key : missingKeys)
        states->insert(key, TKDictionary::make({{"value", 1.0}}));
    auto node = TKDictionary::make({{"key", "n"},
                                    {"class", "test.patch.number"},
                                    {"state", TKDictionary::make({{"inputPortStates", states}})}});
    return TKDictionary::make(
        {{"rootPatch", TKDictionary::make({{"state", TKDictionary::make({{"nodes", TKValue(TKMakeArray({TKValue(node)}))}})}})}});
}

} // namespace

TEST(TKNativeImporter, StartsWithoutErrorsAndTranslatesNothing)
{
    TKNativeImporter importer;
    EXPECT_TRUE(importer.errors().empty());

    EXPECT_EQ(importer.translatePortIdentifier(QStringLiteral("QCNumberPort")), QStringLiteral("QCNumberPort"));
    EXPECT_EQ(importer.translatePortIdentifier(std::nullopt), std::nullopt);
    auto record = TKDictionary::make({{"class", "x"}});
    TKDictionaryPtr passed = record;
    EXPECT_EQ(importer.translatePatchIdentifier(QStringLiteral("x"), passed), QStringLiteral("x"));
    // The record is handed over by reference, so a translation could swap it for another. The
    // native one must leave both the pointer and the contents as they were.
    EXPECT_EQ(passed, record);
    EXPECT_EQ(record->keys(), QStringList{"class"});
    EXPECT_EQ(importer.translatePatchIdentifier(std::nullopt, passed), std::nullopt);
    EXPECT_EQ(importer.translateInputPortKey(QStringLiteral("A"), nullptr), QStringLiteral("A"));
    EXPECT_EQ(importer.translateOutputPortKey(std::nullopt, nullptr), std::nullopt);
    EXPECT_EQ(importer.translateIvarKey(QStringLiteral("count"), nullptr), QStringLiteral("count"));
    // Unlike the other translations, which pass a missing key on as nullopt, this one answers with
    // a fixed text. The comparison is exact, spelling included.
    EXPECT_EQ(importer.translateIvarKey(std::nullopt, nullptr), QStringLiteral("unkown"));
}

TEST(TKNativeImporter, UserInfoIsTheDictionaryUnderUserInfo)
{
    TKNativeImporter importer;
    const auto userInfo = TKDictionary::make({{"name", "N"}});
    EXPECT_EQ(importer.getUserInfoDictionary(TKDictionary::make({{"userInfo", userInfo}})), userInfo);
    // No dictionary, no entry and an entry of the wrong kind all give an empty dictionary and not
    // null, so a caller can look up values without a null check.
    const TKDictionaryPtr empties[] = {
        importer.getUserInfoDictionary(nullptr),
        importer.getUserInfoDictionary(TKDictionary::make()),
        importer.getUserInfoDictionary(TKDictionary::make({{"userInfo", "text"}})),
    };
    for (const TKDictionaryPtr& empty : empties) {
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->isEmpty());
    }
}

TEST(TKNativeImporter, KeepsReportsByKindInOrder)
{
    TKNativeImporter importer;
    importer.reportError(TKImportErrorType::missingPort, "one");
    importer.reportError(TKImportErrorType::otherError, "two");
    // The repeat of the first message must be kept: the store is a list per kind, not a set, and a
    // message of another kind in between does not disturb the order.
    importer.reportError(TKImportErrorType::missingPort, "one");
    const TKImportErrors errors = importer.errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors.at(TKImportErrorType::missingPort), QStringList({"one", "one"}));
    EXPECT_EQ(errors.at(TKImportErrorType::otherError), QStringList({"two"}));
    importer.setErrors({});
    EXPECT_TRUE(importer.errors().empty());
}

TEST(TKNativeImporter, ConversionPrintsTheGroupedReportAndKeepsIt)
{
    registerTestPatches();
    TKNativeImporter importer;
    // Stored ahead of the conversion so that the last check can show that a conversion starts from
    // an empty store.
    importer.reportError(TKImportErrorType::otherError, "from before the conversion");

    // Two missing ports and one connection error.
    auto top = compositionWithMissingPorts({"Gone", "Lost"});
    // The record names a source node and nothing else, which is too little to look up ports and
    // gives the one connection message.
    top->value("rootPatch").dictionary()->value("state").dictionary()->insert(
        "connections", TKMakeArray({TKValue(TKDictionary::make({{"sourceNode", "n"}}))}));
    TKPrintCapture capture;
    const TKCompositionPtr composition = importer.convertDictionary(top);
    ASSERT_TRUE(composition);
    // A group is three heading lines followed by one line per message, here 3 + 2 and then 3 + 1
    // lines. Missing ports come before connection errors.
    EXPECT_EQ(capture.lines(), QStringList({
                                   "-------------------------------",
                                   " Missing Port",
                                   "-------------------------------",
                                   "- Can't find input port Gone at test.patch.number to set it up with data.",
                                   "- Can't find input port Lost at test.patch.number to set it up with data.",
                                   "-------------------------------",
                                   " Connection Error",
                                   "-------------------------------",
                                   "- Some data is missing!",
                               }));
    const TKImportErrors errors = importer.errors();
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors.count(TKImportErrorType::otherError), 0u); // emptied when the conversion began
}

TEST(TKNativeImporter, ConversionWithoutErrorsPrintsNothing)
{
    registerTestPatches();
    TKNativeImporter importer;
    TKPrintCapture capture;
    const TKCompositionPtr composition = importer.convertDictionary(compositionWithMissingPorts({}));
    ASSERT_TRUE(composition);
    // The number patch is there, so the silence checked next is that of a conversion that did
    // decode something.
    EXPECT_EQ(composition->rootPatch()->subnodes().size(), 1u);
    EXPECT_TRUE(capture.lines().isEmpty());
    EXPECT_TRUE(importer.errors().empty());
}

TEST(TKNativeImporter, ConvertingUnreadableInputGivesNone)
{
    TKNativeImporter importer;
    QTemporaryDir directory;
    const QString missing = directory.filePath("missing.tkc");
    {
        // Each failing input has its own scope, which ends its capture, so the line counts of one
        // case do not include those of the case before.
        TKPrintCapture capture;
        EXPECT_EQ(importer.convertFile(missing), nullptr);
        ASSERT_EQ(capture.lines().size(), 1);
        EXPECT_TRUE(capture.lines()[0].startsWith("Error reading composition file: file://" + missing + " Error: "))
            << qPrintable(capture.lines()[0]);
    }
    {
        TKPrintCapture capture;
        EXPECT_EQ(importer.convertData("no property list"), nullptr);
        ASSERT_EQ(capture.lines().size(), 1);
        EXPECT_TRUE(capture.lines()[0].startsWith("Error reading composition data: "));
        EXPECT_TRUE(capture.lines()[0].endsWith(", format: XML"));
    }
    {
        TKPrintCapture capture;
        // This text is a readable property list, but its top is an array. The result is null as
        // before, yet nothing is printed, because reading itself did not fail.
        EXPECT_EQ(importer.convertData("<plist><array><integer>1</integer></array></plist>"), nullptr);
        EXPECT_TRUE(capture.lines().isEmpty());
    }
    TKPrintCapture capture;
    // The importer that has just refused three inputs must still convert a good file.
    const TKCompositionPtr fromFile = importer.convertFile(fixturePath("kinds.xml"));
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->attributes()->value("zeta").string(), QString::fromUtf8("Grüße & <tags>"));
}

TEST(TKNativeImporter, SharedIsOneInstance)
{
    TKNativeImporter* first = nullptr;
    TKNativeImporter* second = nullptr;
    std::thread a([&] { first = &TKNativeImporter::shared(); });
    std::thread b([&] { second = &TKNativeImporter::shared(); });
    // Both joins come before the comparison, as the threads write the two pointers without any
    // lock.
    a.join();
    b.join();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, &TKNativeImporter::shared());
}

// Conversions through the shared importer on several threads at once: each report is printed
// whole, with exactly the messages of its own conversion.
TEST(TKNativeImporter, ConcurrentConversionsDoNotMixTheirErrors)
{
    registerTestPatches();
    // Thread and round numbers must stay below ten: the check further down cuts a fixed four
    // characters, such as "T1R2", out of a message to learn which conversion it belongs to.
    constexpr int kThreads = 6;
    constexpr int kRounds = 5;
    TKPrintCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int round = 0; round < kRounds; ++round) {
                QStringList keys;
                for (int i = 0; i < 3; ++i)
                    keys << QStringLiteral("T%1R%2P%3").arg(t).arg(round).arg(i);
                TKNativeImporter::shared().convertDictionary(compositionWithMissingPorts(keys));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    const QStringList lines = capture.lines();
    // A report is three heading lines plus three missing ports, so 6 threads with 5 rounds print
    // 30 blocks of 6 lines, 180 in all.
    ASSERT_EQ(lines.size(), kThreads * kRounds * 6);
    for (int block = 0; block < kThreads * kRounds; ++block) {
        const QStringList report = lines.mid(block * 6, 6);
        EXPECT_EQ(report[1], " Missing Port");
        // Blocks may come in any order of threads, so the first message names the owner and all
        // three messages must then carry that same owner, with the ports in order 0, 1, 2.
        const QString owner = report[3].mid(QStringLiteral("- Can't find input port ").size(), 4);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(report[3 + i], QStringLiteral("- Can't find input port %1P%2 at test.patch.number to set it up with data.").arg(owner).arg(i));
    }
}
