#include "TKImporterTestSupport.h"
#include "TKEventually.h"

#include "Patches/Data/TKDataExtraction.h"
#include "Patches/Data/TKPatchImageImporter.h"
#include "Patches/Data/TKPatchJSONImporter.h"
#include "Patches/Data/TKPatchStructureImporter.h"
#include "Patches/Data/TKPatchXMLImporter.h"
#include "Patches/Data/XMLReader.h"
#include "TKFileReading.h"
#include "TKImageDecoding.h"
#include "TKJSON.h"
#include "TKMetalImage.h"
#include "TKPortBoolean.h"
#include "TKPortImage.h"
#include "TKPortNumber.h"
#include "TKPortString.h"
#include "TKPortStructure.h"
#include "TKStructure.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

using namespace tkimportertest;

namespace {

template <typename PatchClass>
std::shared_ptr<PatchClass> makeImporter()
{
    TKComposerCore::shared();
    auto patch = std::make_shared<PatchClass>();
    patch->generatePorts();
    return patch;
}

TKValue jsonValue(const char* text)
{
    const std::optional<TKValue> value = TKValueFromJSONData(QByteArray(text));
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(TKValue());
}

TKValue structureOf(const TKPatch& patch)
{
    const TKStructurePtr structure = patch.getValueForOutputKey(QStringLiteral("Structure")).structure();
    return structure ? structure->structure() : TKValue();
}

bool doneOf(const TKPatch& patch) { return patch.getValueForOutputKey(TKImporterPorts::DoneSignalKey).toBool(); }
QString errorOf(const TKPatch& patch) { return patch.getValueForOutputKey(TKImporterPorts::ErrorKey).toString(); }
double progressOf(const TKPatch& patch) { return patch.getValueForOutputKey(TKImporterPorts::DownloadProgressKey).toDouble(); }
double statusOf(const TKPatch& patch) { return patch.getValueForOutputKey(TKImporterPorts::StatusCodeKey).toDouble(); }

void load(TKPatch& patch, const QString& location)
{
    patch.setValueForInputKey(TKValue(location), TKImporterPorts::LocationKey);
    patch.setValueForInputKey(TKValue(true), TKImporterPorts::UpdateSignalKey);
}

// A folder of the test's own, granted; reset() forgets grants of other tests.
class ImporterFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        TKLocalFileAccess::shared().reset();
        ASSERT_TRUE(m_granted.isValid());
        ASSERT_TRUE(m_other.isValid());
        TKLocalFileAccess::shared().grant(m_granted.path());
    }
    void TearDown() override { TKLocalFileAccess::shared().reset(); }

    QString write(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QString write(const QString& name, const QByteArray& bytes) { return write(m_granted, name, bytes); }

    QTemporaryDir m_granted;
    QTemporaryDir m_other;
};

} // namespace

// ---- Reload rule

TEST(TKImporterReloadRule, StartsOnlyWhileUpdateSignalIsTrue)
{
    const TKHTTPHeaders a{{QStringLiteral("Accept"), QStringLiteral("a")}};
    const TKHTTPHeaders b{{QStringLiteral("Accept"), QStringLiteral("b")}};
    struct Step {
        const char* what;
        QString location;
        std::optional<TKHTTPHeaders> headers;
        bool update;
        bool loads;
    };
    const QString x = QStringLiteral("x.json");
    const QString y = QStringLiteral("y.json");
    const Step steps[] = {
        {"location set, signal false", x, std::nullopt, false, false},
        {"unchanged", x, std::nullopt, false, false},
        {"rising edge loads the current location", x, std::nullopt, true, true},
        {"held true, unchanged: no reload", x, std::nullopt, true, false},
        {"held true, new location", y, std::nullopt, true, true},
        {"held true, headers added", y, a, true, true},
        {"held true, headers changed", y, b, true, true},
        {"held true, same headers", y, b, true, false},
        {"falling edge", y, b, false, false},
        {"signal false, location changes", x, b, false, false},
        {"headers dropped while false", x, std::nullopt, false, false},
        {"rising edge again", x, std::nullopt, true, true},
    };
    TKDataLoader::UpdateValidator validator;
    for (const Step& step : steps)
        EXPECT_EQ(validator.needsUpdate(step.location, step.headers, step.update), step.loads) << step.what;
}

TEST(TKImporterReloadRule, TrueSignalAtFirstExecutionLoads)
{
    TKDataLoader::UpdateValidator validator;
    EXPECT_TRUE(validator.needsUpdate(QStringLiteral("a"), std::nullopt, true));
}

TEST(TKImporterReloadRule, HeadersOfAnotherKindCountAsNone)
{
    const auto structureOfValue = [](const TKValue& content) {
        auto structure = std::make_shared<TKStructure>();
        structure->setStructure(content);
        return TKValue(structure);
    };
    struct Case {
        const char* what;
        TKValue headers;
        bool accepted;
    };
    const Case cases[] = {
        {"string values", structureOfValue(jsonValue(R"({"Accept": "text/plain", "X-Token": "1"})")), true},
        {"empty dictionary", structureOfValue(TKValue(TKDictionary::make())), true},
        {"array", structureOfValue(jsonValue(R"(["Accept", "text/plain"])")), false},
        {"number value", structureOfValue(jsonValue(R"({"Accept": 1})")), false},
        {"no content", TKValue(std::make_shared<TKStructure>()), false},
        {"CR LF in a value", structureOfValue(TKValue(TKDictionary::make({{QStringLiteral("X-A"), QStringLiteral("1\r\nX-B: 2")}}))), false},
        {"NUL in a value", structureOfValue(TKValue(TKDictionary::make({{QStringLiteral("X-A"), QString(QChar(0))}}))), false},
        {"space in a name", structureOfValue(TKValue(TKDictionary::make({{QStringLiteral("X A"), QStringLiteral("1")}}))), false},
        {"colon in a name", structureOfValue(TKValue(TKDictionary::make({{QStringLiteral("X:A"), QStringLiteral("1")}}))), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TKDataLoader::headersFromValue(c.headers).has_value(), c.accepted) << c.what;
}

// ---- File road

TEST_F(ImporterFilesTest, JSONObjectIsDeliveredOnceThenDoneFalls)
{
    auto patch = makeImporter<TKPatchJSONImporter>();
    load(*patch, write(QStringLiteral("a.json"), R"({"b": [1, 2], "a": {"c": "d"}})"));
    // The starting execution reads nothing itself: Done Signal stays false.
    EXPECT_TRUE(patch->execute(0, 0, nullptr));
    EXPECT_FALSE(doneOf(*patch));
    ASSERT_TRUE(waitForLoad(patch->loader()));
    EXPECT_TRUE(patch->execute(1, 0, nullptr));
    EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(R"({"a": {"c": "d"}, "b": [1, 2]})")));
    EXPECT_TRUE(doneOf(*patch));
    EXPECT_EQ(errorOf(*patch), QString());
    EXPECT_DOUBLE_EQ(progressOf(*patch), 1.0);

    patch->execute(2, 0, nullptr);
    EXPECT_FALSE(doneOf(*patch));
    EXPECT_DOUBLE_EQ(progressOf(*patch), 0.0);
    EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(R"({"a": {"c": "d"}, "b": [1, 2]})")));
}

TEST_F(ImporterFilesTest, JSONTopLevelsOtherThanObjects)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        bool error;
    };
    const Case cases[] = {
        {"array: no result, no error", "[1, 2, 3]", false},
        {"number: error", "42", true},
        {"string: error", "\"text\"", true},
        {"empty file: error", "", true},
        {"broken: error", "{\"a\": ", true},
    };
    for (const Case& c : cases) {
        auto patch = makeImporter<TKPatchJSONImporter>();
        patch->setValueForOutputKey(TKValue(TKDictionary::make({{QStringLiteral("old"), 1}})), QStringLiteral("Structure"));
        load(*patch, write(QStringLiteral("c.json"), c.bytes));
        ASSERT_TRUE(executeAndDeliver(*patch, patch->loader())) << c.what;
        EXPECT_FALSE(doneOf(*patch)) << c.what;
        EXPECT_EQ(!errorOf(*patch).isEmpty(), c.error) << c.what << ": " << errorOf(*patch).toStdString();
        EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(R"({"old": 1})"))) << c.what;
    }
}

TEST_F(ImporterFilesTest, PathsAndFileURLsAreReadOnlyUnderAGrant)
{
    const QString inside = write(QStringLiteral("in.json"), R"({"in": true})");
    const QString outside = write(m_other, QStringLiteral("out.json"), R"({"out": true})");
    QStringList asked;
    const TKSignalConnection connection =
        TKLocalFileAccess::shared().accessRequested().connect([&](const TKFileAccessRequest& request) { asked << request.path; });

    struct Case {
        const char* what;
        QString location;
        bool loads;
        QString error; // when it does not load: the error's start
    };
    const QString permission = QStringLiteral("Reading local files needs your permission: ");
    const Case cases[] = {
        {"path inside", inside, true, {}},
        {"file URL inside", QUrl::fromLocalFile(inside).toString(), true, {}},
        {"file URL of localhost inside", QStringLiteral("file://localhost") + inside, true, {}},
        {"file URL of LOCALHOST inside", QStringLiteral("file://LOCALHOST") + inside, true, {}},
        {"path outside", outside, false, permission},
        {"file URL outside", QUrl::fromLocalFile(outside).toString(), false, permission},
        {"file URL of localhost outside", QStringLiteral("file://localhost") + outside, false, permission},
        {"dot-dot out of the grant", m_granted.path() + QStringLiteral("/../") + QFileInfo(m_other.path()).fileName() + QStringLiteral("/out.json"), false, permission},
        {"file URL of another host", QStringLiteral("file://elsewhere") + inside, false, TKDataLoader::otherHostErrorText(QStringLiteral("elsewhere"))},
        // Folders are never asked for: Allow would grant all below them.
        {"the root", QStringLiteral("/"), false, permission},
        {"the root as a file URL", QStringLiteral("file:///"), false, permission},
        {"the folder outside", m_other.path(), false, permission},
    };
    // One composition: it asks once for the outside file, whatever form named it, and for nothing else.
    auto patch = makeImporter<TKPatchJSONImporter>();
    double time = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(*patch, c.location);
        ASSERT_TRUE(executeAndDeliver(*patch, patch->loader(), time += 1));
        EXPECT_EQ(doneOf(*patch), c.loads);
        if (!c.loads)
            EXPECT_TRUE(errorOf(*patch).startsWith(c.error)) << errorOf(*patch).toStdString();
        else
            EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(R"({"in": true})")));
    }
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().endsWith(QStringLiteral("out.json")));

    // A link inside the grant leads outside: refused.
    ASSERT_TRUE(QFile::link(outside, m_granted.filePath(QStringLiteral("link.json"))));
    auto linked = makeImporter<TKPatchJSONImporter>();
    load(*linked, m_granted.filePath(QStringLiteral("link.json")));
    ASSERT_TRUE(executeAndDeliver(*linked, linked->loader()));
    EXPECT_FALSE(doneOf(*linked));

    // Granting the file lets it load.
    TKLocalFileAccess::shared().grant(outside);
    auto granted = makeImporter<TKPatchJSONImporter>();
    load(*granted, outside);
    ASSERT_TRUE(executeAndDeliver(*granted, granted->loader()));
    EXPECT_TRUE(doneOf(*granted));
}

// A load refused for want of a grant starts again once a grant is made, while the Update Signal
// holds; a grant elsewhere retries and is refused again without asking twice.
TEST_F(ImporterFilesTest, ARefusedLoadStartsAgainAfterAGrant)
{
    const QString outside = write(m_other, QStringLiteral("later.json"), R"({"later": 1})");
    int asked = 0;
    const TKSignalConnection connection =
        TKLocalFileAccess::shared().accessRequested().connect([&](const TKFileAccessRequest&) { ++asked; });
    auto patch = makeImporter<TKPatchJSONImporter>();
    auto idle = makeImporter<TKPatchJSONImporter>();
    load(*patch, outside);
    load(*idle, outside);
    patch->execute(0, 0, nullptr);
    idle->execute(0, 0, nullptr);
    patch->execute(1, 0, nullptr);
    EXPECT_FALSE(doneOf(*patch));
    EXPECT_TRUE(errorOf(*patch).startsWith(QStringLiteral("Reading local files needs your permission: ")));

    // The second patch stops listening: no retry for it.
    idle->setValueForInputKey(TKValue(false), TKImporterPorts::UpdateSignalKey);
    idle->execute(2, 0, nullptr);
    TKLocalFileAccess::shared().grant(m_granted.filePath(QStringLiteral("elsewhere")));
    patch->execute(3, 0, nullptr);
    EXPECT_FALSE(doneOf(*patch));
    EXPECT_EQ(asked, 2); // once for each of the two compositions

    TKLocalFileAccess::shared().grant(m_other.path());
    ASSERT_TRUE(executeAndDeliver(*patch, patch->loader(), 4));
    ASSERT_TRUE(executeAndDeliver(*idle, idle->loader(), 4));
    EXPECT_TRUE(doneOf(*patch));
    EXPECT_TRUE(errorOf(*patch).isEmpty());
    EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(R"({"later": 1})")));
    EXPECT_FALSE(doneOf(*idle));
    // Loaded once: no reload at the next frames.
    ASSERT_TRUE(executeAndDeliver(*patch, patch->loader(), 5));
    EXPECT_FALSE(doneOf(*patch));
}

TEST_F(ImporterFilesTest, FIFODirectoryAndMissingFileAreRefusedWithoutBlocking)
{
    const QString fifo = m_granted.filePath(QStringLiteral("pipe.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir(m_granted.path()).mkdir(QStringLiteral("folder"));
    for (const QString& location : {fifo, m_granted.filePath(QStringLiteral("folder")), m_granted.filePath(QStringLiteral("missing.json"))}) {
        auto patch = makeImporter<TKPatchJSONImporter>();
        patch->setValueForOutputKey(TKValue(TKDictionary::make({{QStringLiteral("old"), 1}})), QStringLiteral("Structure"));
        load(*patch, location);
        ASSERT_TRUE(executeAndDeliver(*patch, patch->loader()));
        EXPECT_FALSE(doneOf(*patch)) << location.toStdString();
        EXPECT_EQ(errorOf(*patch), QString()) << location.toStdString();
        EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(R"({"old": 1})")));
    }
}

TEST_F(ImporterFilesTest, EmptyLocationDoesNothingAndKeepsWhatIsPending)
{
    auto patch = makeImporter<TKPatchJSONImporter>();
    EXPECT_FALSE(patch->execute(0, 0, nullptr));
    load(*patch, write(QStringLiteral("a.json"), R"({"a": 1})"));
    patch->setValueForInputKey(TKValue(QString()), TKImporterPorts::LocationKey);
    EXPECT_FALSE(patch->execute(0, 0, nullptr));
    EXPECT_FALSE(doneOf(*patch));
}

TEST_F(ImporterFilesTest, LocationsThatAreNotFilesOrHTTP)
{
    QByteArray huge(1024 * 1024, 'a');
    struct Case {
        const char* what;
        QString location;
    };
    const Case cases[] = {
        {"qrc", QStringLiteral("qrc:/a.json")},
        {"data", QStringLiteral("data:application/json,{}")},
        {"ftp", QStringLiteral("ftp://127.0.0.1/a.json")},
        {"a megabyte", QStringLiteral("x:") + QString::fromLatin1(huge)},
    };
    for (const Case& c : cases) {
        auto patch = makeImporter<TKPatchStructureImporter>();
        load(*patch, c.location);
        patch->execute(0, 0, nullptr);
        EXPECT_FALSE(doneOf(*patch)) << c.what;
        EXPECT_DOUBLE_EQ(statusOf(*patch), 0.0) << c.what;
        EXPECT_FALSE(errorOf(*patch).isEmpty()) << c.what;
    }
    // A megabyte of path: read as a path, refused without a grant.
    auto path = makeImporter<TKPatchStructureImporter>();
    load(*path, QStringLiteral("/") + QString::fromLatin1(huge));
    path->execute(0, 0, nullptr);
    EXPECT_FALSE(doneOf(*path));
}

// Long Locations end at once with an error: a Location past its limit, a path past the file
// system's.
TEST_F(ImporterFilesTest, LongLocationsFailAtOnce)
{
    const QString deepPath = m_granted.path() + QStringLiteral("/a").repeated(2100);
    struct Case {
        const char* what;
        QString location;
        QString error;
    };
    const Case cases[] = {
        {"\"/a\" 100,000 times", QStringLiteral("/a").repeated(100000),
         QStringLiteral("The location is longer than %1 characters.").arg(TKDataLoader::kMaximumLocationLength)},
        {"a path of 4,200 bytes", deepPath, TKLocalFileAccess::pathTooLongErrorText()},
        {"a file URL of such a path", QUrl::fromLocalFile(deepPath).toString(), TKLocalFileAccess::pathTooLongErrorText()},
    };
    for (const Case& c : cases) {
        auto patch = makeImporter<TKPatchStructureImporter>();
        load(*patch, c.location);
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(executeAndDeliver(*patch, patch->loader())) << c.what;
        EXPECT_LT(timer.elapsed(), 2000) << c.what; // 200 KB of path once took minutes
        EXPECT_FALSE(doneOf(*patch)) << c.what;
        EXPECT_EQ(errorOf(*patch), c.error) << c.what;
    }
}

// The read and the parse run on the importers' pool: an execution never waits for them, and the
// first execution after they ended delivers.
TEST_F(ImporterFilesTest, ExtractionRunsOffTheExecutions)
{
    HeldExtraction held;
    auto patch = makeImporter<TKPatchJSONImporter>();
    load(*patch, write(QStringLiteral("slow.json"), R"({"slow": 1})"));
    EXPECT_LT(held.execute(*patch), 2000);
    ASSERT_TRUE(held.waitUntilExtracting());
    EXPECT_LT(held.execute(*patch), 2000);
    EXPECT_FALSE(doneOf(*patch));
    EXPECT_TRUE(held.loader().isLoading());

    held.release();
    ASSERT_TRUE(waitForLoad(held.loader()));
    held.execute(*patch);
    EXPECT_TRUE(doneOf(*patch));
    EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(R"({"slow": 1})")));
}

// A file flipped between itself and a link to a file outside the grant, every few hundred
// microseconds, while the importer loads it again and again: no load delivers the outside bytes
// (the read opens the file the check passed, following no link).
TEST_F(ImporterFilesTest, AFileSwappedForALinkNeverDeliversWhatLiesOutside)
{
    const QString outside = write(m_other, QStringLiteral("secret.json"), R"({"outside": true})");
    const QString target = m_granted.filePath(QStringLiteral("data.json"));
    const QString real = write(QStringLiteral("real.json"), R"({"inside": true})");
    const QString link = m_granted.filePath(QStringLiteral("link.json"));
    ASSERT_TRUE(QFile::link(outside, link));
    ASSERT_TRUE(QFile::copy(real, target));
    // The swap is a rename over the target, of a copy of the file or of the link made aside.
    std::atomic<bool> flipping{true};
    std::thread flipper([&] {
        const QByteArray targetName = QFile::encodeName(target);
        const QByteArray fileAside = QFile::encodeName(m_granted.filePath(QStringLiteral("file.aside")));
        const QByteArray linkAside = QFile::encodeName(m_granted.filePath(QStringLiteral("link.aside")));
        const QByteArray outsideName = QFile::encodeName(outside);
        const QByteArray realName = QFile::encodeName(real);
        for (bool toLink = true; flipping.load(); toLink = !toLink) {
            if (toLink) {
                ::unlink(linkAside.constData());
                if (::symlink(outsideName.constData(), linkAside.constData()) == 0)
                    ::rename(linkAside.constData(), targetName.constData());
            } else {
                ::unlink(fileAside.constData());
                if (::link(realName.constData(), fileAside.constData()) == 0)
                    ::rename(fileAside.constData(), targetName.constData());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto patch = makeImporter<TKPatchJSONImporter>();
    patch->setValueForInputKey(TKValue(target), TKImporterPorts::LocationKey);
    int outsideLoads = 0;
    int insideLoads = 0;
    double time = 0;
    for (int load = 0; load < 2000; ++load) {
        // Each rising edge of Update Signal loads again.
        patch->setValueForInputKey(TKValue(load % 2 == 0), TKImporterPorts::UpdateSignalKey);
        ASSERT_TRUE(executeAndDeliver(*patch, patch->loader(), time += 1));
        if (doneOf(*patch) && structureOf(*patch).isEqual(jsonValue(R"({"outside": true})")))
            ++outsideLoads;
        if (doneOf(*patch) && structureOf(*patch).isEqual(jsonValue(R"({"inside": true})")))
            ++insideLoads;
    }
    flipping.store(false);
    flipper.join();
    EXPECT_EQ(outsideLoads, 0) << insideLoads << " loads of the file itself";
    EXPECT_FALSE(structureOf(*patch).isEqual(jsonValue(R"({"outside": true})")));
}

// An extraction asks its stop as it goes: a load superseded, or a loader gone (its patch
// removed), stops its parse; a parse past the time limit ends with the limit's error.
TEST_F(ImporterFilesTest, ParsesStopWhenSupersededDroppedOrPastTheirTime)
{
    const QString file = write(QStringLiteral("slow.json"), R"({"slow": 1})");
    auto patch = makeImporter<TKPatchJSONImporter>();
    load(*patch, file);

    // Superseded: the Location changes while the parse runs.
    {
        HeldExtraction held;
        held.execute(*patch);
        ASSERT_TRUE(held.waitUntilExtracting());
        patch->setValueForInputKey(TKValue(write(QStringLiteral("next.json"), R"({"next": 1})")), TKImporterPorts::LocationKey);
        held.execute(*patch);
        EXPECT_TRUE(tktest::eventually([&] { return held.wasStopped(); }));
        // The next load's parse, let go, delivers the next file.
        held.release();
        ASSERT_TRUE(waitForLoad(held.loader()));
        held.execute(*patch);
        EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(R"({"next": 1})")));
    }
    // Dropped: its patch went.
    {
        HeldExtraction held;
        patch->setValueForInputKey(TKValue(file), TKImporterPorts::LocationKey);
        held.execute(*patch);
        ASSERT_TRUE(held.waitUntilExtracting());
        held.dropLoader();
        EXPECT_TRUE(tktest::eventually([&] { return held.wasStopped(); }));
    }
    // Past its time: the error says so, and the Structure stays.
    const int limit = 200;
    TKDataLoader::setParseTimeLimit(limit);
    {
        HeldExtraction held;
        patch->setValueForOutputKey(TKValue(TKDictionary::make({{QStringLiteral("old"), 1}})), QStringLiteral("Structure"));
        patch->setValueForInputKey(TKValue(write(QStringLiteral("third.json"), R"({"third": 1})")), TKImporterPorts::LocationKey);
        held.execute(*patch);
        ASSERT_TRUE(waitForLoad(held.loader()));
        held.execute(*patch);
        EXPECT_TRUE(held.wasStopped());
        EXPECT_FALSE(doneOf(*patch));
        EXPECT_EQ(errorOf(*patch), TKDataLoader::parseTimeErrorText(limit));
        EXPECT_EQ(errorOf(*patch), QStringLiteral("Reading the document took longer than 0.2 seconds."));
        EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(R"({"old": 1})")));
    }
    TKDataLoader::setParseTimeLimit(TKDataLoader::kDefaultParseTimeLimit);
}

// Two parses of large documents that take long hold up no small one: a 9-byte file arrives at
// once beside them.
TEST_F(ImporterFilesTest, SlowLargeParsesHoldUpNoSmallOne)
{
    const QString slow = write(QStringLiteral("slow.json"), R"({"slow": 1})");
    HeldExtraction first;
    HeldExtraction second;
    auto firstPatch = makeImporter<TKPatchJSONImporter>();
    auto secondPatch = makeImporter<TKPatchJSONImporter>();
    load(*firstPatch, slow);
    load(*secondPatch, slow);
    first.execute(*firstPatch);
    second.execute(*secondPatch);
    ASSERT_TRUE(first.waitUntilExtracting());
    ASSERT_TRUE(second.waitUntilExtracting());

    // Held for up to half a minute; the small one comes well before.
    auto small = makeImporter<TKPatchJSONImporter>();
    load(*small, write(QStringLiteral("small.json"), R"({"a": 12})"));
    ASSERT_EQ(QFileInfo(m_granted.filePath(QStringLiteral("small.json"))).size(), 9);
    EXPECT_TRUE(executeUntil(*small, [&] { return doneOf(*small); }, 20000));
    EXPECT_TRUE(structureOf(*small).isEqual(jsonValue(R"({"a": 12})")));
    EXPECT_TRUE(first.loader().isLoading());
    EXPECT_TRUE(second.loader().isLoading());
}

// The result a delivery replaces is freed off the composition thread (freeing a large structure
// took seconds there), once nothing holds it, also when an input downstream held it last.
TEST_F(ImporterFilesTest, ReplacedResultsAreFreedElsewhere)
{
    struct Freed {
        std::mutex lock;
        std::vector<std::thread::id> threads;
    };
    auto freed = std::make_shared<Freed>();
    int made = 0;
    auto loader = TKDataLoader::make([freed, &made](const QByteArray&, const TKExtractionStop&) {
        TKDataLoader::Extraction extraction;
        auto structure = std::shared_ptr<TKStructure>(new TKStructure(), [freed](TKStructure* gone) {
            {
                std::lock_guard guard(freed->lock);
                freed->threads.push_back(std::this_thread::get_id());
            }
            delete gone;
        });
        structure->setStructure(TKValue(TKDictionary::make({{QStringLiteral("n"), int64_t(++made)}})));
        extraction.result = TKValue(structure);
        extraction.success = true;
        return extraction;
    });
    auto patch = makeImporter<TKPatchJSONImporter>();
    TKValue downstream; // what an input downstream holds: each result, as a connection copies it
    const auto execute = [&] {
        loader->execute(*patch, patch->ports(), [&](const TKValue& result) {
            TKValue replaced = patch->parsedFileOutputPort()->getValue();
            patch->parsedFileOutputPort()->setValue(result);
            return replaced;
        });
        downstream = patch->parsedFileOutputPort()->getValue();
    };
    const QStringList files{write(QStringLiteral("1.json"), "{}"), write(QStringLiteral("2.json"), "{}"), write(QStringLiteral("3.json"), "{}")};
    patch->setValueForInputKey(TKValue(true), TKImporterPorts::UpdateSignalKey);
    for (const QString& file : files) {
        patch->setValueForInputKey(TKValue(file), TKImporterPorts::LocationKey);
        execute();
        ASSERT_TRUE(waitForLoad(*loader));
        execute();
        ASSERT_TRUE(doneOf(*patch));
    }
    // Three results: the first two replaced, each held downstream until the next came.
    ASSERT_TRUE(tktest::eventually([&] {
        std::lock_guard guard(freed->lock);
        return freed->threads.size() == 2;
    }));
    std::lock_guard guard(freed->lock);
    for (const std::thread::id thread : freed->threads)
        EXPECT_NE(thread, std::this_thread::get_id());
}

// ---- XML

// The extraction shares key and string texts it has met at the same place in earlier records;
// records whose keys and strings differ there must still come out as the generic JSON reading
// gives them, key order and duplicate keys included.
TEST(TKJSONExtraction, MatchesTheGenericReadingWhereRecordsDiffer)
{
    const char* documents[] = {
        R"({"r": [{"a": "x", "b": 1}, {"b": "x", "a": 2}, {"a": "y"}, {"c": "", "a": ""}, {"a": ["x", "y"]}]})",
        R"({"b": 1, "a": 2, "b": 3})",
        R"({"k": {"k": {"k": "k"}}, "l": [["k", "l"], ["l", "k"]], "": ""})",
        R"({"n": [1, 1.5, true, false, null, "1"], "m": {}, "e": []})",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        const TKDataExtraction extraction = TKExtractJSONDictionary(QByteArray(text));
        const std::optional<TKValue> expected = TKValueFromJSONData(QByteArray(text));
        ASSERT_TRUE(extraction.dictionary);
        ASSERT_TRUE(expected && expected->isDictionary());
        EXPECT_FALSE(extraction.error);
        EXPECT_TRUE(extraction.dictionary->isEqual(*expected->dictionary()));
        EXPECT_EQ(extraction.dictionary->keys(), expected->dictionary()->keys());
    }
}

TEST(TKXMLReader, DocumentsToDictionaries)
{
    struct Case {
        const char* what;
        const char* xml;
        const char* expected; // JSON of the document dictionary
    };
    const Case cases[] = {
        {"rss example",
         "<rss version=\"2.0\">\n  <channel>\n    <title>News</title>\n    <item>\n      <title>A</title>\n    </item>\n"
         "    <item>\n      <title>B</title>\n    </item>\n  </channel>\n</rss>\n",
         R"({"rss": {"version": "2.0", "channel": {"title": "News", "item": [{"title": "A"}, {"title": "B"}]}}})"},
        {"attributes without text", "<a><b x=\"1\" y=\"2\"/></a>", R"({"a": {"b": {"x": "1", "y": "2"}}})"},
        {"attributes with text: the text alone", "<a><b x=\"1\">text</b></a>", R"({"a": {"b": "text"}})"},
        {"trimmed at both ends, inner spaces kept", "<a><b>\n   two  words \t\n</b></a>", R"({"a": {"b": "two  words"}})"},
        {"empty element", "<a><b/></a>", R"({"a": {"b": {}}})"},
        {"three repeats in order", "<a><i><n>1</n></i><i><n>2</n></i><i><n>3</n></i></a>",
         R"({"a": {"i": [{"n": "1"}, {"n": "2"}, {"n": "3"}]}})"},
        {"attribute and child of one name", "<a b=\"attr\"><b><c>1</c></b></a>", R"({"a": {"b": ["attr", {"c": "1"}]}})"},
        {"prefixes kept", "<x:a xmlns:x=\"urn:x\"><x:b>1</x:b></x:a>", R"({"x:a": {"xmlns:x": "urn:x", "x:b": "1"}})"},
        {"CDATA is text", "<a><b><![CDATA[<not> & markup]]></b></a>", R"({"a": {"b": "<not> & markup"}})"},
        {"repeated text elements", "<a><t>one</t><t>two</t><t>three</t></a>", R"({"a": {"t": ["one", "two", "three"]}})"},
        {"element with children drops its text", "<a>before<b>1</b>after</a>", R"({"a": {"b": "1"}})"},
        {"text at the root", "<a>hi</a>", R"({"a": "hi"})"},
        {"entities", "<a>&lt;&amp;&#65;</a>", R"({"a": "<&A"})"},
    };
    for (const Case& c : cases) {
        XMLReader reader;
        const TKDictionaryPtr dictionary = reader.dictionaryForXMLData(QByteArray(c.xml));
        ASSERT_TRUE(dictionary) << c.what << ": " << reader.error().value_or(QString()).toStdString();
        EXPECT_FALSE(reader.error().has_value()) << c.what;
        EXPECT_TRUE(TKValue(dictionary).isEqual(jsonValue(c.expected)))
            << c.what << ": " << TKJSONDataFromValue(TKValue(dictionary), false).value_or(QByteArray()).toStdString();
    }
}

// Hostile documents end with an error, in bounded time: before the parser expands or compares
// more than a few times the document's size.
TEST(TKXMLReader, HostileAndBrokenDocumentsGiveErrors)
{
    QByteArray deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
    for (int i = 2; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j)
            laughs += "&lol" + QByteArray::number(i - 1) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<lolz>&lol9;</lolz>";
    const QByteArray wide = "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY e \"" + QByteArray(4000, 'x') + "\">]>\n";
    QByteArray flat = wide + "<a>";
    QByteArray inAttribute = wide + "<a b=\"";
    for (int i = 0; i < 100000; ++i) {
        flat += "&e;";
        inAttribute += "&e;";
    }
    flat += "</a>";
    inAttribute += "\"/>";
    QByteArray attributes = "<a";
    for (int i = 0; i < 100000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"\"";
    attributes += "/>";
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    const QByteArray attributesInUTF16 = utf16.encode(QString::fromLatin1(attributes));
    QByteArray crowdedEntity = "<!DOCTYPE a [<!ENTITY t '<b";
    for (int i = 0; i < 300; ++i)
        crowdedEntity += " a" + QByteArray::number(i) + "=\"\"";
    crowdedEntity += "/>'>]><a>&t;</a>";
    struct Case {
        const char* what;
        QByteArray xml;
    };
    const Case cases[] = {
        {"malformed", "<a><b></a>"},
        {"empty", ""},
        {"not XML", "{\"json\": true}"},
        {"100,000 levels", deep},
        {"billion laughs", laughs},
        {"a 4,000-character entity 100,000 times", flat},
        {"the same in an attribute", inAttribute},
        {"100,000 attributes", attributes},
        {"100,000 attributes in UTF-16", attributesInUTF16},
        {"an entity holding 300 attributes", crowdedEntity},
    };
    for (const Case& c : cases) {
        XMLReader reader;
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(reader.dictionaryForXMLData(c.xml)) << c.what;
        EXPECT_LT(timer.elapsed(), 2000) << c.what; // the entities and attributes once took 30 s
        EXPECT_TRUE(reader.error().has_value() && !reader.error()->isEmpty()) << c.what;
    }
}

// A document type declaration whose internal subset holds more than entity declarations is
// refused before the parser reads the document: the parser would copy each declared attribute
// default into every element of its name, and compare every start tag with every declared list.
// Each row ends with an error at once and without the memory the defaults would take (the first
// once took 1.95 GB, the second 36 s, the third 9.6 s).
TEST(TKXMLReader, TypeDeclarationsBeyondEntitiesAreRefused)
{
    // 250 references to a 4,000-character entity as the default of an attribute of 1,000 elements.
    QByteArray defaults = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY e \"" + QByteArray(4000, 'e') +
                          "\">\n<!ATTLIST c a CDATA \"" + QByteArray("&e;").repeated(250) + "\">\n]>\n<r>" +
                          QByteArray("<c/>").repeated(1000) + "</r>";
    QByteArray manyDefaults = "<!DOCTYPE r [\n";
    for (int i = 0; i < 100000; ++i)
        manyDefaults += "<!ATTLIST r a" + QByteArray::number(i) + " CDATA \"\">\n";
    manyDefaults += "]>\n<r/>";
    QByteArray otherLists = "<!DOCTYPE r [\n";
    for (int i = 0; i < 50000; ++i)
        otherLists += "<!ATTLIST n" + QByteArray::number(i) + " a CDATA #IMPLIED>\n";
    otherLists += "]>\n<r>" + QByteArray("<x/>").repeated(50000) + "</r>";
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    struct Case {
        const char* what;
        QByteArray xml;
    };
    const Case cases[] = {
        {"a default of 250 entity references on 1,000 elements", defaults},
        {"100,000 defaults declared for the root", manyDefaults},
        {"50,000 attribute lists for other names", otherLists},
        {"the first in UTF-16", utf16.encode(QString::fromLatin1(defaults))},
        {"an attribute list after a comment and an entity", "<!DOCTYPE a [<!-- > --><!ENTITY e '>'><!ATTLIST a b CDATA 'x'>]><a/>"},
        {"an element declaration", "<!DOCTYPE a [<!ELEMENT a ANY>]><a/>"},
        {"a notation", "<!DOCTYPE a [<!NOTATION n SYSTEM 'n'>]><a/>"},
        {"a parameter entity reference", "<!DOCTYPE a [<!ENTITY % p '<!ATTLIST a b CDATA \"x\">'>%p;]><a/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLReader reader;
        TKDictionaryPtr dictionary;
        QElapsedTimer timer;
        timer.start();
        const std::optional<int64_t> growth = peakMemoryGrowth([&] { dictionary = reader.dictionaryForXMLData(c.xml); });
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_FALSE(dictionary);
        ASSERT_TRUE(reader.error().has_value());
        EXPECT_TRUE(reader.error()->contains(QStringLiteral("may hold only entity declarations"))) << reader.error()->toStdString();
        if (growth) {
            EXPECT_LT(*growth, int64_t(200) << 20);
        }
    }
    // Through the XML importer's extraction as well, which serves both roads.
    const TKDataExtraction extraction = TKExtractXMLDictionary(defaults);
    EXPECT_FALSE(extraction.dictionary);
    EXPECT_TRUE(extraction.error.value_or(QString()).contains(QStringLiteral("may hold only entity declarations")));
}

// Documents within the bounds read as before: entities used within a few times the document's
// size, as many attributes as allowed, other encodings.
TEST(TKXMLReader, DocumentsWithinTheBoundsRead)
{
    QByteArray attributes = "<a";
    QByteArray expected = R"({"a": {)";
    for (int i = 0; i < XMLReader::kMaximumAttributes; ++i) {
        attributes += " a" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + "\"";
        expected += (i ? ", " : "") + QByteArray("\"a") + QByteArray::number(i) + "\": \"" + QByteArray::number(i) + "\"";
    }
    attributes += "/>";
    expected += "}}";
    QStringEncoder utf16(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom);
    struct Case {
        const char* what;
        QByteArray xml;
        QByteArray expected; // JSON of the document dictionary
    };
    const Case cases[] = {
        {"entities", "<!DOCTYPE a [<!ENTITY e \"hello\"><!ENTITY f \"&e;, &e;\">]><a><b x=\"&e;\">&f;!</b><c>&e;</c></a>",
         R"({"a": {"b": "hello, hello!", "c": "hello"}})"},
        {"an entity of 1,000 characters 100 times", "<!DOCTYPE a [<!ENTITY e \"" + QByteArray(1000, 'y') + "\">]><a>" +
                                                       QByteArray("&e;").repeated(100) + "</a>",
         "{\"a\": \"" + QByteArray(100000, 'y') + "\"}"},
        {"the most attributes", attributes, expected},
        {"UTF-16", utf16.encode(QStringLiteral("<a><b x=\"\u00e9\">t\u00e9xt</b><c>&amp;</c></a>")),
         "{\"a\": {\"b\": \"t\u00e9xt\", \"c\": \"&\"}}"},
        {"markup in comments and CDATA is not counted", "<a><!-- <b " + QByteArray(" x=\"\"").repeated(300) + "> --><c><![CDATA[<d " +
                                                            QByteArray(" y=''").repeated(300) + ">]]></c></a>",
         "{\"a\": {\"c\": \"<d " + QByteArray(" y=''").repeated(300) + ">\"}}"},
        {"a type declaration of entities, comments, processing instructions and an external identifier",
         "<?xml version=\"1.0\"?>\n<!-- before --><!DOCTYPE a SYSTEM \"x[y].dtd\" [\n  <!-- <!ATTLIST a b CDATA 'x'> -->\n"
         "  <?pi <!ELEMENT?>\n  <!ENTITY e \"a ]> b\">\n]>\n<a>&e;</a>",
         R"({"a": "a ]> b"})"},
        {"an external identifier alone", "<!DOCTYPE a PUBLIC \"-//A//B\" \"a.dtd\"><a><b>1</b></a>", R"({"a": {"b": "1"}})"},
    };
    for (const Case& c : cases) {
        XMLReader reader;
        const TKDictionaryPtr dictionary = reader.dictionaryForXMLData(c.xml);
        ASSERT_TRUE(dictionary) << c.what << ": " << reader.error().value_or(QString()).toStdString();
        EXPECT_TRUE(TKValue(dictionary).isEqual(jsonValue(c.expected.constData()))) << c.what;
    }
}

TEST(TKXMLReader, ExternalEntityIsNotFetched)
{
    QTemporaryDir folder;
    const QString secret = folder.filePath(QStringLiteral("secret.txt"));
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("SECRET");
    file.close();
    const QByteArray xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY ext SYSTEM \"" + QUrl::fromLocalFile(secret).toEncoded()
                           + "\">]>\n<a><b>&ext;</b></a>";
    XMLReader reader;
    const TKDictionaryPtr dictionary = reader.dictionaryForXMLData(xml);
    const QByteArray text = dictionary ? TKJSONDataFromValue(TKValue(dictionary), false).value_or(QByteArray()) : QByteArray();
    EXPECT_FALSE(text.contains("SECRET")) << text.toStdString();
}

TEST_F(ImporterFilesTest, XMLImporterMalformedKeepsStructure)
{
    auto patch = makeImporter<TKPatchXMLImporter>();
    load(*patch, write(QStringLiteral("a.xml"), "<a><b>1</b></a>"));
    ASSERT_TRUE(executeAndDeliver(*patch, patch->loader()));
    EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(R"({"a": {"b": "1"}})")));
    patch->setValueForInputKey(TKValue(write(QStringLiteral("b.xml"), "<a><b>1</a>")), TKImporterPorts::LocationKey);
    ASSERT_TRUE(executeAndDeliver(*patch, patch->loader(), 1));
    EXPECT_FALSE(doneOf(*patch));
    EXPECT_FALSE(errorOf(*patch).isEmpty());
    EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(R"({"a": {"b": "1"}})")));
}

// ---- Structure importer

TEST_F(ImporterFilesTest, StructureImporterReadsJSONThenXML)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* expected; // none: fails with the XML reader's error
    };
    const Case cases[] = {
        {"JSON object", R"({"a": [1, "x"]})", R"({"a": [1, "x"]})"},
        {"XML document", "<a><b>1</b></a>", R"({"a": {"b": "1"}})"},
        {"JSON array: XML error", "[1, 2]", nullptr},
        {"empty file", "", nullptr},
        {"neither", "just text", nullptr},
    };
    for (const Case& c : cases) {
        auto patch = makeImporter<TKPatchStructureImporter>();
        load(*patch, write(QStringLiteral("s"), c.bytes));
        ASSERT_TRUE(executeAndDeliver(*patch, patch->loader())) << c.what;
        if (c.expected) {
            EXPECT_TRUE(doneOf(*patch)) << c.what;
            EXPECT_EQ(errorOf(*patch), QString()) << c.what;
            EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(c.expected))) << c.what;
        } else {
            EXPECT_FALSE(doneOf(*patch)) << c.what;
            EXPECT_EQ(errorOf(*patch), TKExtractXMLDictionary(c.bytes).error.value_or(QString())) << c.what;
            EXPECT_FALSE(errorOf(*patch).isEmpty()) << c.what;
        }
    }
}

// ---- Image importer

namespace {

QByteArray pngBytes(const QColor& color)
{
    QImage image(4, 3, QImage::Format_RGBA8888);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TKMetalImagePtr imageOf(const TKPatch& patch)
{
    return patch.getValueForOutputKey(TKPatchImageImporter::ImageOutputPortKey).image();
}

// A PNG whose header declares the size; no pixel data.
QByteArray pngDeclaring(uint32_t width, uint32_t height)
{
    const auto crc32 = [](const QByteArray& data) {
        uint32_t crc = 0xffffffffu;
        for (const char byte : data) {
            crc ^= uint8_t(byte);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xffffffffu;
    };
    const auto be32 = [](uint32_t v) {
        QByteArray out;
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((v >> shift) & 0xff));
        return out;
    };
    QByteArray ihdr = "IHDR" + be32(width) + be32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc32(ihdr));
}

QByteArray svgNamingFile(const QString& path)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                          "width=\"4\" height=\"3\"><image xlink:href=\"%1\" width=\"4\" height=\"3\"/></svg>")
        .arg(QUrl::fromLocalFile(path).toString())
        .toUtf8();
}

// The decode start of image decodes held until the scope lets go; none again at its end.
class HeldImageDecodes {
public:
    HeldImageDecodes()
    {
        TKImageDecoding::setDecodeStartHookForTesting([gate = m_gate] { gate.wait(); });
    }
    ~HeldImageDecodes()
    {
        m_release.set_value();
        TKImageDecoding::setDecodeStartHookForTesting({});
    }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_gate = m_release.get_future().share();
};

} // namespace

// The importer's decode and its cost go through the one decoder of outside images: its formats,
// its header checks, and a stop that ends the wait.
TEST(TKPatchImageImporter, DecodesAndCostsThroughTheOneDecoder)
{
    const QByteArray png = pngBytes(Qt::red);
    const QByteArray svg = svgNamingFile(QStringLiteral("/tmp/any.png"));
    const QByteArray ppm("P6\n1 1\n255\n\xFF\x00\x00", 14);
    QImage wide(TKFileReading::maximumImageSide() + 1, 2, QImage::Format_RGB32);
    wide.fill(Qt::green);
    QByteArray widePNG;
    QBuffer wideBuffer(&widePNG);
    wideBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(wide.save(&wideBuffer, "PNG"));
    struct Case {
        const char* what;
        QByteArray bytes;
        qint64 cost;
        QString error; // none: decoded
    };
    const Case cases[] = {
        {"png", png, std::max<qint64>(png.size(), 4 * 3 * 4), QString()},
        {"svg", svg, svg.size(), TKImageDecoding::svgRefusalText()},
        {"ppm", ppm, ppm.size(), QStringLiteral("The file holds no image that can be read: only PNG, JPEG, GIF, BMP, TIFF and WebP are read.")},
        {"png header alone", pngDeclaring(100000, 100000), pngDeclaring(100000, 100000).size(),
         QStringLiteral("The image's size cannot be read from its header.")},
        {"png wider than a texture", widePNG, qint64(TKFileReading::maximumImageSide() + 1) * 2 * 4,
         QStringLiteral("The image is %1 x 2 pixels; at most %2 pixels a side can be shown.")
             .arg(TKFileReading::maximumImageSide() + 1).arg(TKFileReading::maximumImageSide())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TKPatchImageImporter::decodeCost(c.bytes), c.cost);
        const TKDataLoader::Extraction extraction = TKPatchImageImporter::decodeImage(c.bytes);
        EXPECT_EQ(extraction.success, c.error.isEmpty());
        EXPECT_FALSE(extraction.stopped);
        EXPECT_FALSE(extraction.settlesLoad);
        if (c.error.isEmpty()) {
            ASSERT_TRUE(extraction.result.image());
            EXPECT_EQ(extraction.result.image()->pixels().pixelColor(2, 1), QColor(Qt::red));
        } else {
            EXPECT_EQ(extraction.error, std::make_optional(c.error));
        }
    }
    // A stop ends the wait for a decode that is held: the extraction says it stopped.
    HeldImageDecodes held;
    const TKDataLoader::Extraction stopped = TKPatchImageImporter::decodeImage(png, [] { return true; });
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.success);
}

// A decode that runs past the importer's time ends with the time's error; the image stays.
TEST_F(ImporterFilesTest, ImageDecodePastItsTimeEndsWithTheTimesError)
{
    auto patch = makeImporter<TKPatchImageImporter>();
    load(*patch, write(QStringLiteral("red.png"), pngBytes(Qt::red)));
    ASSERT_TRUE(executeUntil(*patch, [&] { return doneOf(*patch); }));
    const TKMetalImagePtr image = imageOf(*patch);
    ASSERT_TRUE(image);

    const int limit = 300;
    TKDataLoader::setParseTimeLimit(limit);
    {
        HeldImageDecodes held;
        patch->setValueForInputKey(TKValue(write(QStringLiteral("blue.png"), pngBytes(Qt::blue))), TKImporterPorts::LocationKey);
        ASSERT_TRUE(executeUntil(*patch, [&] { return !errorOf(*patch).isEmpty(); }, 20000));
        EXPECT_EQ(errorOf(*patch), TKDataLoader::parseTimeErrorText(limit));
        EXPECT_EQ(imageOf(*patch), image);
    }
    TKDataLoader::setParseTimeLimit(TKDataLoader::kDefaultParseTimeLimit);
}

TEST_F(ImporterFilesTest, ImageImporterDeliversPixelsInALaterExecution)
{
    auto patch = makeImporter<TKPatchImageImporter>();
    load(*patch, write(QStringLiteral("red.png"), pngBytes(Qt::red)));
    ASSERT_TRUE(executeUntil(*patch, [&] { return doneOf(*patch); }));
    const TKMetalImagePtr image = imageOf(*patch);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 4);
    EXPECT_EQ(image->height(), 3);
    EXPECT_EQ(image->pixels().pixelColor(1, 1), QColor(Qt::red));
    EXPECT_EQ(errorOf(*patch), QString());
    EXPECT_DOUBLE_EQ(progressOf(*patch), 0.0);
    // Done is a pulse: it falls in a later execution.
    EXPECT_TRUE(executeUntil(*patch, [&] { return !doneOf(*patch); }));
    EXPECT_EQ(imageOf(*patch), image);

    // Bytes that are no image, a declared 100,000 x 100,000 image, and a real image wider than
    // the device's largest texture: errors; the image stays.
    QImage wide(20000, 8, QImage::Format_RGBA8888);
    wide.fill(Qt::green);
    QByteArray widePNG;
    QBuffer wideBuffer(&widePNG);
    wideBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(wide.save(&wideBuffer, "PNG"));
    struct Case {
        const char* what;
        QByteArray bytes;
        QString error; // what it mentions
    };
    const Case cases[] = {
        {"text", "not an image", QString()},
        {"100,000 x 100,000 declared", pngDeclaring(100000, 100000), QString()},
        {"20,000 x 8", widePNG, QStringLiteral("20000 x 8 pixels; at most %1 pixels a side").arg(TKFileReading::maximumImageSide())},
        // An SVG naming the red image the importer read: refused, nothing of the file drawn.
        {"svg naming a local png", svgNamingFile(m_granted.filePath(QStringLiteral("red.png"))), TKImageDecoding::svgRefusalText()},
    };
    for (const Case& c : cases) {
        patch->setValueForInputKey(TKValue(write(QStringLiteral("bad") + QString::number(c.bytes.size()), c.bytes)),
                                   TKImporterPorts::LocationKey);
        ASSERT_TRUE(executeUntil(*patch, [&] { return !errorOf(*patch).isEmpty(); })) << c.what;
        EXPECT_TRUE(errorOf(*patch).contains(c.error)) << c.what << ": " << errorOf(*patch).toStdString();
        EXPECT_FALSE(doneOf(*patch)) << c.what;
        EXPECT_EQ(imageOf(*patch), image) << c.what;
        patch->setValueForOutputKey(TKValue(QString()), TKImporterPorts::ErrorKey);
    }

    // Loading the same file again gives a new image object.
    patch->setValueForInputKey(TKValue(m_granted.filePath(QStringLiteral("red.png"))), TKImporterPorts::LocationKey);
    ASSERT_TRUE(executeUntil(*patch, [&] { return doneOf(*patch); }));
    EXPECT_NE(imageOf(*patch), image);
}

TEST(TKPatchImageImporter, SettingsAreReadOnlyFromValuesOfTheirType)
{
    TKComposerCore::shared();
    TKPatchImageImporter patch;
    const TKDictionaryPtr defaults = patch.stateDictionary();
    EXPECT_TRUE(TKValue(defaults).isEqual(jsonValue(R"({"colorCorrection": false, "synchronous": false, "useCache": false, "maxCacheSize": 0})")));
    EXPECT_EQ(defaults->keys(), (QStringList{"colorCorrection", "synchronous", "useCache", "maxCacheSize"}));

    patch.setMaxCacheSize(UINT64_MAX);
    EXPECT_EQ(patch.stateDictionary()->value(QStringLiteral("maxCacheSize")).toInt64(), INT64_MAX);
}
