/*
 * Drives the importer patches and their data loader as a composition would: a test sets Location
 * and Update Signal, executes the patch, waits for the read and parse that run elsewhere, then
 * executes again and reads the output ports. Results appear only during an execution, so the order
 * start, wait, deliver recurs throughout. The file tests share one granted and one ungranted
 * temporary folder plus process-wide grants, limits and hooks, which the tests put back after
 * changing them. The XML and JSON readers are also called directly, with tables of documents that
 * must read to a given dictionary or end with an error in bounded time and memory.
 */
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

// The core is fetched first and its result dropped, so that it exists before the patch is
// constructed. The ports are generated before the caller gets the patch, because load() and the
// reading helpers below address them by key.
template <typename PatchClass>
std::shared_ptr<PatchClass> makeImporter()
{
    TKComposerCore::shared();
    auto patch = std::make_shared<PatchClass>();
    patch->generatePorts();
    return patch;
}

// Turns expected JSON text into a value to compare with. Text that does not parse is recorded as a
// failure but does not end the test: the caller gets an empty TKValue and the comparison that
// follows runs against that.
TKValue jsonValue(const char* text)
{
    const std::optional<TKValue> value = TKValueFromJSONData(QByteArray(text));
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(TKValue());
}

// The port may hold no structure at all, for instance before the first delivery. An empty TKValue
// stands in then, so callers can compare with isEqual() without testing for null.
TKValue structureOf(const TKPatch& patch)
{
    const TKStructurePtr structure = patch.getValueForOutputKey(QStringLiteral("Structure")).structure();
    return structure ? structure->structure() : TKValue();
}

// These readers return what the output port holds at this moment and execute nothing. A finished
// load therefore stays invisible to them until the patch is executed once more.
bool doneOf(const TKPatch& patch) { return patch.getValueForOutputKey(TKImporterPorts::DoneSignalKey).toBool(); }
QString errorOf(const TKPatch& patch) { return patch.getValueForOutputKey(TKImporterPorts::ErrorKey).toString(); }
double progressOf(const TKPatch& patch) { return patch.getValueForOutputKey(TKImporterPorts::DownloadProgressKey).toDouble(); }
double statusOf(const TKPatch& patch) { return patch.getValueForOutputKey(TKImporterPorts::StatusCodeKey).toDouble(); }

// Sets the two inputs and starts nothing; the next execution does that. With Update Signal already
// true, the new Location alone makes the next execution load. The same Location under a signal
// held true loads nothing, so a test that wants a second load of one file must lower the signal
// and execute in between.
void load(TKPatch& patch, const QString& location)
{
    patch.setValueForInputKey(TKValue(location), TKImporterPorts::LocationKey);
    patch.setValueForInputKey(TKValue(true), TKImporterPorts::UpdateSignalKey);
}

// A folder of the test's own, granted; reset() forgets grants of other tests.
class ImporterFilesTest : public ::testing::Test {
protected:
    // Both folders are checked before the grant, since granting the path of a folder that was not
    // created would make every later expectation meaningless. Only m_granted is granted; whatever
    // a test writes to m_other is outside until the test grants it itself.
    void SetUp() override
    {
        ensureApplication();
        TKLocalFileAccess::shared().reset();
        ASSERT_TRUE(m_granted.isValid());
        ASSERT_TRUE(m_other.isValid());
        TKLocalFileAccess::shared().grant(m_granted.path());
    }
    // The grants live in a shared object and would outlast the folder they name, so they are
    // dropped before the fixture's temporary folders are removed.
    void TearDown() override { TKLocalFileAccess::shared().reset(); }

    // WriteOnly truncates, so writing a name again replaces the earlier content. The file is
    // closed when this returns, which means the bytes are on disk before a caller can hand the
    // path to an importer. A failed open is recorded, and the path is returned all the same.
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
    // Holds the files that must not be delivered without a further grant. It is a sibling
    // temporary folder, not one below m_granted, so the grant on m_granted does not cover it.
    QTemporaryDir m_other;
};

} // namespace

// ---- Reload rule

TEST(TKImporterReloadRule, StartsOnlyWhileUpdateSignalIsTrue)
{
    const TKHTTPHeaders a{{QStringLiteral("Accept"), QStringLiteral("a")}};
    const TKHTTPHeaders b{{QStringLiteral("Accept"), QStringLiteral("b")}};
    // One row is one execution's inputs together with the expected answer. The rows depend on each
    // other: the validator compares each with what it remembers from the ones before.
    struct Step {
        const char* what;
        QString location;
        // No value means no headers are set, which differs from having headers: going from nullopt
        // to a counts as a change and loads while the signal is true.
        std::optional<TKHTTPHeaders> headers;
        bool update;
        bool loads;
    };
    const QString x = QStringLiteral("x.json");
    const QString y = QStringLiteral("y.json");
    // Five of the twelve rows load. Row 3 loads x because the signal rises, row 5 because x
    // becomes y while it is held, rows 6 and 7 because headers appear and then change, and the
    // last row because the signal rises again. In rows 10 and 11 the location and headers change
    // under a false signal, which starts nothing by itself.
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
    // A single validator goes through all rows. A fresh one for each row would see every true
    // signal as a rising edge, and the rows that expect no reload could not be tested.
    TKDataLoader::UpdateValidator validator;
    for (const Step& step : steps)
        EXPECT_EQ(validator.needsUpdate(step.location, step.headers, step.update), step.loads) << step.what;
}

TEST(TKImporterReloadRule, TrueSignalAtFirstExecutionLoads)
{
    // A validator without history treats the signal as having been false before, so a true value
    // at the first call is already a rising edge.
    TKDataLoader::UpdateValidator validator;
    EXPECT_TRUE(validator.needsUpdate(QStringLiteral("a"), std::nullopt, true));
}

TEST(TKImporterReloadRule, HeadersOfAnotherKindCountAsNone)
{
    // The headers input carries a structure, not a bare dictionary, so the content of each row is
    // wrapped the same way before it is converted.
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
    // Accepted are dictionaries whose values are all strings, the empty one included. A structure
    // without content gives no headers at all, which is not the same as an empty set. The name and
    // value rows follow HTTP's line format: "1\r\nX-B: 2" written out as a value would end its
    // line and begin a second header, and a space or colon in a name would move the point where
    // the name ends.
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
    // Waits for the read and parse alone. Nothing reaches the ports until the execution after it,
    // which is why execute(1) follows before anything is checked.
    ASSERT_TRUE(waitForLoad(patch->loader()));
    EXPECT_TRUE(patch->execute(1, 0, nullptr));
    // The file lists b before a and the expectation a before b, so the comparison must not depend
    // on key order. Where order matters, a test compares keys() separately.
    EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(R"({"a": {"c": "d"}, "b": [1, 2]})")));
    EXPECT_TRUE(doneOf(*patch));
    EXPECT_EQ(errorOf(*patch), QString());
    EXPECT_DOUBLE_EQ(progressOf(*patch), 1.0);

    // Done Signal and progress belong to the delivering execution: one frame later they are back
    // at false and 0.0. The Structure is not a pulse and keeps its value until another load
    // replaces it.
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
    // An array is valid JSON but no dictionary, and the importer then reports neither a result nor
    // an error. A bare number or string, an empty file and a cut-off object are errors. Done
    // Signal stays false in all five rows.
    const Case cases[] = {
        {"array: no result, no error", "[1, 2, 3]", false},
        {"number: error", "42", true},
        {"string: error", "\"text\"", true},
        {"empty file: error", "", true},
        {"broken: error", "{\"a\": ", true},
    };
    for (const Case& c : cases) {
        auto patch = makeImporter<TKPatchJSONImporter>();
        // Puts a known value on the output before the load, so the check at the end can tell a
        // load that left the Structure alone from one that cleared it.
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
    // Collects the path of each permission request. The count at the end shows that several
    // spellings of one file lead to a single request, and that folders lead to none.
    QStringList asked;
    const TKSignalConnection connection =
        TKLocalFileAccess::shared().accessRequested().connect([&](const TKFileAccessRequest& request) { asked << request.path; });

    struct Case {
        const char* what;
        QString location;
        bool loads;
        QString error; // when it does not load: the error's start
    };
    // The refusal text continues with the path, so only its beginning is compared. That lets one
    // constant serve rows that name different locations.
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
    // One patch takes all rows with its signal held true, so a load starts only because the
    // Location differs from the row before. Two neighbouring rows with the same text would break
    // this. The time passed to the executions runs from 1 to 12.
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
    // Four rows name the outside file: as a path, as two kinds of file URL and through dot-dot.
    // They share one request. The other host, the root and the folder must not have added any.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().endsWith(QStringLiteral("out.json")));

    // A link inside the grant leads outside: refused.
    ASSERT_TRUE(QFile::link(outside, m_granted.filePath(QStringLiteral("link.json"))));
    // A new patch, so its first execution loads whatever the one before remembers. The link's own
    // path lies inside the grant; what counts is where it leads.
    auto linked = makeImporter<TKPatchJSONImporter>();
    load(*linked, m_granted.filePath(QStringLiteral("link.json")));
    ASSERT_TRUE(executeAndDeliver(*linked, linked->loader()));
    EXPECT_FALSE(doneOf(*linked));

    // Granting the file lets it load.
    TKLocalFileAccess::shared().grant(outside);
    // The same path that was refused above now loads, which shows that the refusal depended on the
    // grant and not on the file.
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
    // Two patches are refused for the same file. One keeps its signal true and should load after
    // the grant; the other lowers it and should stay quiet.
    auto patch = makeImporter<TKPatchJSONImporter>();
    auto idle = makeImporter<TKPatchJSONImporter>();
    load(*patch, outside);
    load(*idle, outside);
    // The first execution starts the load, the next one carries the error. No wait is needed in
    // between, because the refusal comes before anything would be read from the file.
    patch->execute(0, 0, nullptr);
    idle->execute(0, 0, nullptr);
    patch->execute(1, 0, nullptr);
    EXPECT_FALSE(doneOf(*patch));
    EXPECT_TRUE(errorOf(*patch).startsWith(QStringLiteral("Reading local files needs your permission: ")));

    // The second patch stops listening: no retry for it.
    idle->setValueForInputKey(TKValue(false), TKImporterPorts::UpdateSignalKey);
    // The loader learns of the lowered signal only when the patch is executed, so this must happen
    // before the next grant is made.
    idle->execute(2, 0, nullptr);
    // This grant does not cover the refused file. It still causes a retry, and the count below
    // must stay at two: the second refusal may not ask the user again.
    TKLocalFileAccess::shared().grant(m_granted.filePath(QStringLiteral("elsewhere")));
    patch->execute(3, 0, nullptr);
    EXPECT_FALSE(doneOf(*patch));
    EXPECT_EQ(asked, 2); // once for each of the two compositions

    TKLocalFileAccess::shared().grant(m_other.path());
    ASSERT_TRUE(executeAndDeliver(*patch, patch->loader(), 4));
    // The idle patch is executed exactly like the other one. Without that, its Done Signal would
    // be false merely because nothing ran.
    ASSERT_TRUE(executeAndDeliver(*idle, idle->loader(), 4));
    EXPECT_TRUE(doneOf(*patch));
    EXPECT_TRUE(errorOf(*patch).isEmpty());
    EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(R"({"later": 1})")));
    EXPECT_FALSE(doneOf(*idle));
    // Loaded once: no reload at the next frames.
    ASSERT_TRUE(executeAndDeliver(*patch, patch->loader(), 5));
    // Done Signal is up only in the execution that delivers. Finding it down here means that the
    // retry after the grant delivered once and did not start over.
    EXPECT_FALSE(doneOf(*patch));
}

// What is not a regular file within the body limit ends the load with an error that names it and
// why, checked on what was opened: a FIFO is never waited for. The Structure stays.
TEST_F(ImporterFilesTest, WhatIsNotARegularFileWithinTheLimitEndsWithAnError)
{
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here ever does. A loader that opened it in the ordinary way would hang instead of giving an
    // error.
    const QString fifo = m_granted.filePath(QStringLiteral("pipe.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir(m_granted.path()).mkdir(QStringLiteral("folder"));
    const QString folder = m_granted.filePath(QStringLiteral("folder"));
    const QString large = m_granted.filePath(QStringLiteral("large.json"));
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One byte past the limit is the smallest size that must be refused. Growing the file by
        // resize() leaves it sparse on file systems that support holes, so the test does not write
        // 64 MiB.
        ASSERT_TRUE(file.resize(TKDataLoader::kDefaultBodyLimit + 1)); // holes: nothing written
    }
    const QString missing = m_granted.filePath(QStringLiteral("missing.json"));
    // The device needs a grant of its own. Otherwise the load would end with the permission error
    // and the check for a regular file would not be reached.
    TKLocalFileAccess::shared().grant(QStringLiteral("/dev/zero"));
    struct Case {
        const char* what;
        QString location;
        QString error;
    };
    // The errors are compared whole. Each names the plain path, also where the Location was a file
    // URL. The missing file's reason is the system's own text for it.
    const Case cases[] = {
        {"a FIFO", fifo, QStringLiteral("“%1” is not a regular file.").arg(fifo)},
        {"a FIFO as a file URL", QUrl::fromLocalFile(fifo).toString(), QStringLiteral("“%1” is not a regular file.").arg(fifo)},
        {"a folder", folder, QStringLiteral("“%1” is not a regular file.").arg(folder)},
        {"a device", QStringLiteral("/dev/zero"), QStringLiteral("“/dev/zero” is not a regular file.")},
        {"past the body limit", large, QStringLiteral("“%1” is larger than 64 MiB.").arg(large)},
        {"missing", missing, QStringLiteral("“%1” cannot be read: No such file or directory.").arg(missing)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto patch = makeImporter<TKPatchJSONImporter>();
        patch->setValueForOutputKey(TKValue(TKDictionary::make({{QStringLiteral("old"), 1}})), QStringLiteral("Structure"));
        load(*patch, c.location);
        ASSERT_TRUE(executeAndDeliver(*patch, patch->loader()));
        EXPECT_FALSE(doneOf(*patch));
        EXPECT_DOUBLE_EQ(progressOf(*patch), 0.0);
        EXPECT_EQ(errorOf(*patch), c.error);
        EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(R"({"old": 1})")));
    }

    // A lower limit is named in bytes; the file at the limit loads.
    const QString small = write(QStringLiteral("small.json"), R"({"a": 1})");
    TKDataLoader::setBodyLimit(7);
    auto patch = makeImporter<TKPatchJSONImporter>();
    load(*patch, small);
    ASSERT_TRUE(executeAndDeliver(*patch, patch->loader()));
    EXPECT_EQ(errorOf(*patch), QStringLiteral("“%1” is larger than 7 bytes.").arg(small));
    TKDataLoader::setBodyLimit(8);
    // The Location stays the same for the second try, so only a new rising edge can start a load.
    // The signal is lowered and the patch executed once to record that; load() then raises it
    // again.
    patch->setValueForInputKey(TKValue(false), TKImporterPorts::UpdateSignalKey);
    patch->execute(10, 0, nullptr);
    load(*patch, small);
    ASSERT_TRUE(executeAndDeliver(*patch, patch->loader(), 11));
    // The limit is static and applies to every loader of the process, so it goes back to the
    // default before later tests run.
    TKDataLoader::setBodyLimit(TKDataLoader::kDefaultBodyLimit);
    EXPECT_TRUE(doneOf(*patch));
    EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(R"({"a": 1})")));
}

TEST_F(ImporterFilesTest, EmptyLocationDoesNothingAndKeepsWhatIsPending)
{
    auto patch = makeImporter<TKPatchJSONImporter>();
    EXPECT_FALSE(patch->execute(0, 0, nullptr));
    load(*patch, write(QStringLiteral("a.json"), R"({"a": 1})"));
    // The Location is emptied after load() but before any execution, so the file was never asked
    // for. The true signal on its own starts nothing, and execute() returns false both here and
    // for the untouched patch above.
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
    // The first three are URLs of schemes the loader does not read. The last has a scheme-like
    // start and then 1,048,576 characters, so rejecting it must not depend on the text being
    // short.
    const Case cases[] = {
        {"qrc", QStringLiteral("qrc:/a.json")},
        {"data", QStringLiteral("data:application/json,{}")},
        {"ftp", QStringLiteral("ftp://127.0.0.1/a.json")},
        {"a megabyte", QStringLiteral("x:") + QString::fromLatin1(huge)},
    };
    for (const Case& c : cases) {
        auto patch = makeImporter<TKPatchStructureImporter>();
        load(*patch, c.location);
        // One execution is enough: such a Location is rejected on the spot and the error is set at
        // once, with no read to wait for. The status code stays 0 because no HTTP response exists.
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
    // The repeated part alone is 2 x 2,100 = 4,200 bytes, more than the 4,096 Linux allows for a
    // path. It starts in the granted folder, so the error expected is the one for length and not
    // the one for permission.
    const QString deepPath = m_granted.path() + QStringLiteral("/a").repeated(2100);
    struct Case {
        const char* what;
        QString location;
        QString error;
    };
    // The first row has 200,000 characters and is stopped by the loader's limit on the Location
    // itself. The other two pass that limit and are stopped by the limit on paths, and the file
    // URL must end with the same error as the plain path.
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
    // The held object brings a loader whose extraction waits until it is released. The patch lends
    // its inputs and outputs, while held.execute() runs that loader and gives back how long the
    // call took.
    HeldExtraction held;
    auto patch = makeImporter<TKPatchJSONImporter>();
    load(*patch, write(QStringLiteral("slow.json"), R"({"slow": 1})"));
    EXPECT_LT(held.execute(*patch), 2000);
    ASSERT_TRUE(held.waitUntilExtracting());
    // The second execution happens while the extraction is known to be running. It must return
    // promptly too, and deliver nothing, instead of waiting for the result.
    EXPECT_LT(held.execute(*patch), 2000);
    EXPECT_FALSE(doneOf(*patch));
    EXPECT_TRUE(held.loader().isLoading());

    held.release();
    // Releasing only lets the extraction go on. The wait makes sure it has ended, so that the
    // single execution after it is the one that delivers.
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
        // The names are encoded once before the loop, since the system calls take bytes and not
        // QStrings. That keeps the loop short and the swaps frequent.
        const QByteArray targetName = QFile::encodeName(target);
        const QByteArray fileAside = QFile::encodeName(m_granted.filePath(QStringLiteral("file.aside")));
        const QByteArray linkAside = QFile::encodeName(m_granted.filePath(QStringLiteral("link.aside")));
        const QByteArray outsideName = QFile::encodeName(outside);
        const QByteArray realName = QFile::encodeName(real);
        for (bool toLink = true; flipping.load(); toLink = !toLink) {
            if (toLink) {
                ::unlink(linkAside.constData());
                // The link is made under another name and then renamed over the target. A rename
                // replaces the name in one step, so the loader finds either the file or the link
                // and not a moment with neither. It acts on the link itself, not on what the link
                // points to.
                if (::symlink(outsideName.constData(), linkAside.constData()) == 0)
                    ::rename(linkAside.constData(), targetName.constData());
            } else {
                ::unlink(fileAside.constData());
                // The aside name is a hard link to the real file. Renaming one hard link over
                // another of the same file does nothing and leaves both names, so the unlink at
                // the start of each round is needed to clear a leftover.
                if (::link(realName.constData(), fileAside.constData()) == 0)
                    ::rename(fileAside.constData(), targetName.constData());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto patch = makeImporter<TKPatchJSONImporter>();
    // Only the Location is set here. The loop below drives the signal itself, because with an
    // unchanged Location each load needs its own rising edge.
    patch->setValueForInputKey(TKValue(target), TKImporterPorts::LocationKey);
    int outsideLoads = 0;
    int insideLoads = 0;
    double time = 0;
    // Even rounds raise the signal and odd rounds lower it, so 2,000 rounds make 1,000 loads,
    // spread over the swaps of the other thread.
    for (int load = 0; load < 2000; ++load) {
        // Each rising edge of Update Signal loads again.
        patch->setValueForInputKey(TKValue(load % 2 == 0), TKImporterPorts::UpdateSignalKey);
        ASSERT_TRUE(executeAndDeliver(*patch, patch->loader(), time += 1));
        // Done Signal is checked along with the content, because the Structure keeps its last
        // value. Without it, one delivery would be counted again in rounds that delivered nothing.
        if (doneOf(*patch) && structureOf(*patch).isEqual(jsonValue(R"({"outside": true})")))
            ++outsideLoads;
        if (doneOf(*patch) && structureOf(*patch).isEqual(jsonValue(R"({"inside": true})")))
            ++insideLoads;
    }
    flipping.store(false);
    // A joinable std::thread must be joined before it is destroyed, and the thread uses local
    // variables of this test by reference, so it has to end before they go.
    flipper.join();
    // The number of inside loads is only printed. How many loads meet the link and are refused
    // depends on timing, so no fixed count can be expected; the outside count must be zero
    // whatever the timing.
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
        // The signal is still true, so a different Location is enough to start another load. The
        // change takes effect at the execution that follows, and that is the point at which the
        // running parse becomes superseded.
        patch->setValueForInputKey(TKValue(write(QStringLiteral("next.json"), R"({"next": 1})")), TKImporterPorts::LocationKey);
        held.execute(*patch);
        // The stop is noticed by the extraction on its own thread, some time after the execution
        // returned. The test therefore polls for it instead of checking once.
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
        // The loader goes while its extraction is still held, with no execution afterwards. The
        // stop must come from the loader's end alone.
        held.dropLoader();
        EXPECT_TRUE(tktest::eventually([&] { return held.wasStopped(); }));
    }
    // Past its time: the error says so, and the Structure stays.
    const int limit = 200;
    // Set before the load starts, so that this parse runs under the short limit. The limit is
    // static and is put back to its default after the block.
    TKDataLoader::setParseTimeLimit(limit);
    {
        HeldExtraction held;
        patch->setValueForOutputKey(TKValue(TKDictionary::make({{QStringLiteral("old"), 1}})), QStringLiteral("Structure"));
        patch->setValueForInputKey(TKValue(write(QStringLiteral("third.json"), R"({"third": 1})")), TKImporterPorts::LocationKey);
        held.execute(*patch);
        // The extraction is not released here. The load can only end because the 200 ms run out,
        // and the execution after the wait then delivers the error.
        ASSERT_TRUE(waitForLoad(held.loader()));
        held.execute(*patch);
        EXPECT_TRUE(held.wasStopped());
        EXPECT_FALSE(doneOf(*patch));
        EXPECT_EQ(errorOf(*patch), TKDataLoader::parseTimeErrorText(limit));
        // The line above compares with the function that builds the text; this one fixes the text
        // itself and with it the conversion, 200 ms shown as 0.2 seconds.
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
    // Two held extractions stand in for two long parses. The file they read is tiny; they are slow
    // only because they are kept waiting.
    HeldExtraction first;
    HeldExtraction second;
    auto firstPatch = makeImporter<TKPatchJSONImporter>();
    auto secondPatch = makeImporter<TKPatchJSONImporter>();
    load(*firstPatch, slow);
    load(*secondPatch, slow);
    first.execute(*firstPatch);
    second.execute(*secondPatch);
    // Both must really be inside their extraction before the small load starts. Otherwise the
    // small one might simply have come first, and the test would show nothing.
    ASSERT_TRUE(first.waitUntilExtracting());
    ASSERT_TRUE(second.waitUntilExtracting());

    // Held for up to half a minute; the small one comes well before.
    auto small = makeImporter<TKPatchJSONImporter>();
    load(*small, write(QStringLiteral("small.json"), R"({"a": 12})"));
    // Confirms the size the test is about: {"a": 12} is nine bytes.
    ASSERT_EQ(QFileInfo(m_granted.filePath(QStringLiteral("small.json"))).size(), 9);
    // The wait of up to 20 seconds is shorter than the half minute the two others may be held, so
    // the small load cannot pass merely because they gave up.
    EXPECT_TRUE(executeUntil(*small, [&] { return doneOf(*small); }, 20000));
    EXPECT_TRUE(structureOf(*small).isEqual(jsonValue(R"({"a": 12})")));
    // Checked after the small result arrived: both long loads are still running, so it was
    // delivered beside them and not after them.
    EXPECT_TRUE(first.loader().isLoading());
    EXPECT_TRUE(second.loader().isLoading());
}

// The result a delivery replaces is freed off the composition thread (freeing a large structure
// took seconds there), once nothing holds it, also when an input downstream held it last.
TEST_F(ImporterFilesTest, ReplacedResultsAreFreedElsewhere)
{
    // Records which thread ran each structure's deleter. It is shared by pointer because the last
    // structure is still held at the end of the checks, and its deleter has to find the record
    // intact when it finally runs.
    struct Freed {
        std::mutex lock;
        std::vector<std::thread::id> threads;
    };
    auto freed = std::make_shared<Freed>();
    int made = 0;
    // The loader gets an extraction of the test's own that ignores the bytes and makes a fresh
    // structure each time. That makes it possible to attach a deleter to the very object the
    // loader hands out and later disposes of.
    auto loader = TKDataLoader::make([freed, &made](const QByteArray&, const TKExtractionStop&) {
        TKDataLoader::Extraction extraction;
        // The deleter notes the current thread before deleting. It runs on whichever thread drops
        // the last reference, and that is exactly what the test wants to know.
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
    // Repeats what the patch does with a delivery, but with the loader above. The callback returns
    // the value it replaced instead of letting it die here, which puts the loader in charge of
    // where the old result is freed.
    const auto execute = [&] {
        loader->execute(*patch, patch->ports(), [&](const TKValue& result) {
            TKValue replaced = patch->parsedFileOutputPort()->getValue();
            patch->parsedFileOutputPort()->setValue(result);
            return replaced;
        });
        // The copy is taken after the execution. While result 2 replaces result 1, downstream
        // still holds result 1 and lets go of it only in this assignment, on the composition
        // thread. Even then the freeing must happen elsewhere.
        downstream = patch->parsedFileOutputPort()->getValue();
    };
    const QStringList files{write(QStringLiteral("1.json"), "{}"), write(QStringLiteral("2.json"), "{}"), write(QStringLiteral("3.json"), "{}")};
    patch->setValueForInputKey(TKValue(true), TKImporterPorts::UpdateSignalKey);
    // The signal is held true and each file has another path, so each round starts one load. The
    // first execution starts it and the second delivers it.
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
        // Three structures were made. The third is still on the port and in downstream, so exactly
        // two can have been freed. Freeing happens later and on another thread, hence the polling
        // under the lock.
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
    // The first document changes one thing per record: key order, a missing key, another key, an
    // empty string, an array in place of a string. The others cover a repeated key, one name at
    // several depths, an empty key, and each kind of value beside empty containers.
    const char* documents[] = {
        R"({"r": [{"a": "x", "b": 1}, {"b": "x", "a": 2}, {"a": "y"}, {"c": "", "a": ""}, {"a": ["x", "y"]}]})",
        R"({"b": 1, "a": 2, "b": 3})",
        R"({"k": {"k": {"k": "k"}}, "l": [["k", "l"], ["l", "k"]], "": ""})",
        R"({"n": [1, 1.5, true, false, null, "1"], "m": {}, "e": []})",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        const TKDataExtraction extraction = TKExtractJSONDictionary(QByteArray(text));
        // The expected side comes from the general JSON reader and is not written out, so the test
        // states that the two ways of reading agree, whatever they do with the repeated key b.
        const std::optional<TKValue> expected = TKValueFromJSONData(QByteArray(text));
        ASSERT_TRUE(extraction.dictionary);
        ASSERT_TRUE(expected && expected->isDictionary());
        EXPECT_FALSE(extraction.error);
        EXPECT_TRUE(extraction.dictionary->isEqual(*expected->dictionary()));
        // Equality of dictionaries does not cover the order of their keys, so the key lists are
        // compared as well.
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
    // An element turns into a dictionary of its attributes and children, or into its trimmed text
    // when it has text and no child elements. A name met once gives a plain value; met again, it
    // gives an array in document order. In <a b="attr"><b><c>1</c></b></a> the attribute comes
    // first, so b becomes ["attr", {"c": "1"}]. Numbers stay strings.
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
        // Each document gets a reader of its own, so an error left by one row cannot show up in
        // the next.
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
    // A hundred thousand opening tags in 300,000 bytes and not one closing tag. What has to be
    // bounded is the depth, not the size.
    QByteArray deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    // Each entity names the previous one ten times: lol is 3 characters, lol1 is 30, and lol9
    // would be 3 x 10^9. The document itself stays below a thousand bytes or so, and a limit on
    // its length would not catch it.
    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    laughs += "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
    for (int i = 2; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j)
            laughs += "&lol" + QByteArray::number(i - 1) + ";";
        laughs += "\">\n";
    }
    laughs += "]>\n<lolz>&lol9;</lolz>";
    // No nesting is needed for a large expansion. An entity of 4,000 characters used 100,000 times
    // gives 400 million characters from about 300 KB of references. It is tried once as element
    // text and once inside an attribute, since the two are expanded in different places.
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
    // The same attributes with two bytes for each character. A check that looked at single bytes
    // would not find the tag it has to count, so this row makes sure that the decoded text is what
    // is examined.
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    const QByteArray attributesInUTF16 = utf16.encode(QString::fromLatin1(attributes));
    // The document's own tags carry no attributes; the 300 of them sit in the entity's text and
    // appear only when &t; is expanded. Counting attributes in the visible tags alone would miss
    // them.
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
        // A null dictionary is not enough: callers show the reader's error, so it must exist and
        // must not be empty.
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
    // The declared lists belong to names the document does not use, and none carries a default.
    // The cost would be pure comparison: 50,000 elements against 50,000 lists is 2.5 billion.
    QByteArray otherLists = "<!DOCTYPE r [\n";
    for (int i = 0; i < 50000; ++i)
        otherLists += "<!ATTLIST n" + QByteArray::number(i) + " a CDATA #IMPLIED>\n";
    otherLists += "]>\n<r>" + QByteArray("<x/>").repeated(50000) + "</r>";
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    struct Case {
        const char* what;
        QByteArray xml;
    };
    // In the first row the default expands to 250 x 4,000 = 1,000,000 characters, and 1,000
    // elements would each receive it: a billion characters from under 10 KB. In the row with a
    // comment and an entity, both contain a ">", so whoever looks for the end of a declaration has
    // to step over comments and quoted values.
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
        // The dictionary is assigned inside the measured call, so its memory counts as well. The
        // result is optional: where no growth could be measured, the memory check below is skipped
        // and the other checks still hold.
        const std::optional<int64_t> growth = peakMemoryGrowth([&] { dictionary = reader.dictionaryForXMLData(c.xml); });
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_FALSE(dictionary);
        ASSERT_TRUE(reader.error().has_value());
        EXPECT_TRUE(reader.error()->contains(QStringLiteral("may hold only entity declarations"))) << reader.error()->toStdString();
        if (growth) {
            // The shift makes 200 MiB, far above what refusing such a document needs and far below
            // the billion characters of the first row.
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
    // Builds one element with exactly the permitted number of attributes, together with the JSON
    // it must give. It is the counterpart to the rows with too many: the limit itself is still
    // accepted.
    QByteArray attributes = "<a";
    QByteArray expected = R"({"a": {)";
    for (int i = 0; i < XMLReader::kMaximumAttributes; ++i) {
        attributes += " a" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + "\"";
        // The comma goes before each member except the first, where i is 0, so the JSON has no
        // trailing comma.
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
    // In the first row f expands to "hello, hello", and the "!" after the reference completes the
    // text; the attribute of b is dropped because b has text. The rows with 300 attribute
    // look-alikes place them in a comment and in CDATA, where they are plain characters. The type
    // declaration row has brackets in its identifier and "]>" in an entity's value, neither of
    // which ends the subset.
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
    // The reader works on bytes and this test uses no importer, so the fixture with its grants is
    // not needed, only a file that an external entity can name.
    QTemporaryDir folder;
    const QString secret = folder.filePath(QStringLiteral("secret.txt"));
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("SECRET");
    // Closed before the parse, so the bytes are on disk. An unflushed file would be empty, and the
    // test would pass even if the entity had been read.
    file.close();
    const QByteArray xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY ext SYSTEM \"" + QUrl::fromLocalFile(secret).toEncoded()
                           + "\">]>\n<a><b>&ext;</b></a>";
    XMLReader reader;
    const TKDictionaryPtr dictionary = reader.dictionaryForXMLData(xml);
    // Both outcomes are accepted, a refusal or a dictionary without the entity. The one thing
    // ruled out is that the file's content appears in the result.
    const QByteArray text = dictionary ? TKJSONDataFromValue(TKValue(dictionary), false).value_or(QByteArray()) : QByteArray();
    EXPECT_FALSE(text.contains("SECRET")) << text.toStdString();
}

// ---- Declared encodings: the checks read the text the parser reads

namespace {

// The UTF-7 form of ASCII text: every character outside UTF-7's directly written set as its own
// base64 run ("<" is "+ADw-").
QByteArray utf7(const QByteArray& ascii)
{
    QByteArray out;
    for (const char c : ascii) {
        // The plus sign is not in the set and is encoded like the rest, as "+ACs-", because a bare
        // plus would open a base64 run. Each encoded character is written as a zero byte and its
        // own byte, the two-byte form of an ASCII character, so the function holds for ASCII input
        // only.
        const bool direct = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            QByteArray(" \t\r\n'(),-./:?").contains(c);
        if (direct)
            out += c;
        else
            out += '+' + QByteArray("\0", 1).append(c).toBase64(QByteArray::OmitTrailingEquals) + '-';
    }
    return out;
}

// A document as an encoding's bytes: its XML declaration (naming `declared`, when given) and body.
struct XMLEncodingForm {
    const char* what;
    // Takes the document body in UTF-8 and returns the finished bytes, declaration and byte order
    // mark included. That way any body can be combined with any form.
    std::function<QByteArray(const QByteArray& body)> bytes;
    const char* refusal; // none: the encoding is read and the body decides
};

// Writes the name as given and converts nothing. Whether the bytes that follow really are in that
// encoding is up to the caller, and several rows mismatch the two on purpose.
QByteArray xmlDeclaration(const char* encoding)
{
    return "<?xml version=\"1.0\" encoding=\"" + QByteArray(encoding) + "\"?>\n";
}

// The text passed in includes the XML declaration, so the declaration is converted along with the
// body, as it would be in a real file of that encoding. With bom false, the byte order has to be
// recognised from the first characters.
QByteArray encoded(QStringConverter::Encoding encoding, bool bom, const QByteArray& text)
{
    QStringEncoder encoder(encoding, bom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default);
    return encoder.encode(QString::fromUtf8(text));
}

std::vector<XMLEncodingForm> xmlEncodingForms()
{
    using E = QStringConverter;
    // The first eight forms are read and the last six refused. A declared "UTF-16" goes with a
    // mark of either byte order, while "UTF-16BE" over little-endian bytes is a contradiction. The
    // refusals quote the name as it was written, so "utf-7" keeps its small letters.
    return {
        {"undeclared UTF-8", [](const QByteArray& body) { return body; }, nullptr},
        {"UTF-8 declared", [](const QByteArray& body) { return xmlDeclaration("UTF-8") + body; }, nullptr},
        {"UTF-8 with its mark, declared utf8", [](const QByteArray& body) { return "\xef\xbb\xbf" + xmlDeclaration("utf8") + body; }, nullptr},
        {"UTF-16 with its mark", [](const QByteArray& body) { return encoded(E::Utf16LE, true, xmlDeclaration("UTF-16") + body); }, nullptr},
        {"UTF-16BE without a mark", [](const QByteArray& body) { return encoded(E::Utf16BE, false, xmlDeclaration("UTF-16BE") + body); }, nullptr},
        {"UTF-32 with its mark", [](const QByteArray& body) { return encoded(E::Utf32BE, true, xmlDeclaration("UTF-32") + body); }, nullptr},
        {"ISO-8859-1 declared", [](const QByteArray& body) { return xmlDeclaration("ISO-8859-1") + body; }, nullptr},
        {"US-ASCII declared as ascii", [](const QByteArray& body) { return xmlDeclaration("ascii") + body; }, nullptr},
        {"UTF-7 declared", [](const QByteArray& body) { return xmlDeclaration("UTF-7") + utf7(body); },
         "The XML document declares the encoding “UTF-7”, which is not read."},
        {"UTF-7 declared with spaces and single quotes",
         [](const QByteArray& body) { return "<?xml version = '1.0'\n  encoding = 'utf-7' ?>" + utf7(body); },
         "The XML document declares the encoding “utf-7”, which is not read."},
        {"an unknown name", [](const QByteArray& body) { return xmlDeclaration("x-no-such-encoding") + body; },
         "The XML document declares the encoding “x-no-such-encoding”, which is not read."},
        {"UTF-16 bytes declaring UTF-8", [](const QByteArray& body) { return encoded(E::Utf16LE, true, xmlDeclaration("UTF-8") + body); },
         "The XML document declares the encoding “UTF-8”, but its bytes begin as UTF-16LE."},
        {"UTF-16LE bytes declaring UTF-16BE", [](const QByteArray& body) { return encoded(E::Utf16LE, true, xmlDeclaration("UTF-16BE") + body); },
         "The XML document declares the encoding “UTF-16BE”, but its bytes begin as UTF-16LE."},
        {"8-bit bytes declaring UTF-16", [](const QByteArray& body) { return xmlDeclaration("UTF-16") + body; },
         "The XML document declares the encoding “UTF-16”, but its bytes begin as an 8-bit encoding."},
    };
}

} // namespace

// Each hostile document of the tables above, in each declared encoding: refused at once, with the
// bomb's reason where the encoding is read and the encoding's where it is not, and without the
// memory the bomb would take (the attribute defaults declared in UTF-7 once took 1.95 GB, 100,000
// of them more than 100 s).
TEST(TKXMLReader, HostileDocumentsAreRefusedInEveryDeclaredEncoding)
{
    const QByteArray entity = "<!ENTITY e \"" + QByteArray(4000, 'e') + "\">\n";
    QByteArray manyDefaults = "<!DOCTYPE r [\n";
    for (int i = 0; i < 100000; ++i)
        manyDefaults += "<!ATTLIST r a" + QByteArray::number(i) + " CDATA \"\">\n";
    QByteArray attributes = "<a";
    for (int i = 0; i < 100000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"\"";
    // Each of these entities is one character long and none is used, so nothing expands. The
    // number of declarations is what must be bounded: 20,000 against the 10,000 allowed.
    QByteArray manyEntities = "<!DOCTYPE r [\n";
    for (int i = 0; i < 20000; ++i)
        manyEntities += "<!ENTITY n" + QByteArray::number(i) + " \"v\">\n";
    struct Bomb {
        const char* what;
        QByteArray body;
        // A part of the error that names the limit which was hit. It makes sure that the document
        // is refused for the reason the row is about and not by some accident of the encoding.
        const char* reason;
    };
    const Bomb bombs[] = {
        {"attribute defaults of entities", "<!DOCTYPE r [\n" + entity + "<!ATTLIST c a CDATA \"" + QByteArray("&e;").repeated(250) +
                                                "\">\n]>\n<r>" + QByteArray("<c/>").repeated(1000) + "</r>",
         "may hold only entity declarations"},
        {"100,000 attribute defaults", manyDefaults + "]>\n<r/>", "may hold only entity declarations"},
        {"a 4,000-character entity 100,000 times", "<!DOCTYPE r [" + entity + "]>\n<r>" + QByteArray("&e;").repeated(100000) + "</r>",
         "entities expand to more than"},
        {"the same in an attribute", "<!DOCTYPE r [" + entity + "]>\n<r a=\"" + QByteArray("&e;").repeated(100000) + "\"/>",
         "entities expand to more than"},
        {"100,000 attributes", attributes + "/>", "more than 256 attributes"},
        {"20,000 entities", manyEntities + "]>\n<r/>", "declares more than 10000 entities"},
        {"100,000 levels", QByteArray("<a>").repeated(100000), "nested deeper than 1024"},
    };
    // Fourteen forms times seven bodies makes 98 documents. Crossing them shows that the limits
    // apply to the decoded text and not just to documents that happen to be UTF-8.
    for (const XMLEncodingForm& form : xmlEncodingForms()) {
        for (const Bomb& bomb : bombs) {
            SCOPED_TRACE(std::string(form.what) + ", " + bomb.what);
            const QByteArray xml = form.bytes(bomb.body);
            XMLReader reader;
            TKDictionaryPtr dictionary;
            QElapsedTimer timer;
            timer.start();
            const std::optional<int64_t> growth = peakMemoryGrowth([&] { dictionary = reader.dictionaryForXMLData(xml); });
            EXPECT_LT(timer.elapsed(), 10000); // far above the work; the bombs once ran for minutes
            EXPECT_FALSE(dictionary);
            const QString error = reader.error().value_or(QString());
            // When the encoding itself is refused, the error must be exactly that one, whatever
            // the body holds: the body is not looked at. Otherwise the error has to name the limit
            // the body breaks.
            if (form.refusal)
                EXPECT_EQ(error, QString::fromUtf8(form.refusal));
            else
                EXPECT_TRUE(error.contains(QLatin1String(bomb.reason))) << error.toStdString();
            if (growth) {
                EXPECT_LT(*growth, int64_t(200) << 20);
            }
        }
    }
}

// A valid document reads alike in every encoding read, in the spellings the converters know;
// the parser reads the decoded text, not the declaration again (ISO-8859-1's "é" stays "é").
TEST(TKXMLReader, DocumentsReadInEveryEncodingRead)
{
    const QByteArray body = "<r a=\"\xc3\xa9\">\n  <t>caf\xc3\xa9 &amp; th\xc3\xa9</t>\n  <u>\xe2\x82\xac</u>\n</r>";
    const QByteArray expected = "{\"r\": {\"a\": \"\xc3\xa9\", \"t\": \"caf\xc3\xa9 & th\xc3\xa9\", \"u\": \"\xe2\x82\xac\"}}";
    // ISO-8859-1 writes the accented letter as the single byte E9 and has no euro sign, so that
    // one is given as the reference &#8364;. The ASCII body writes both as references, in decimal
    // and in hexadecimal. All three bodies must give the same dictionary.
    const QByteArray latin1Body = "<r a=\"\xe9\">\n  <t>caf\xe9 &amp; th\xe9</t>\n  <u>&#8364;</u>\n</r>";
    const QByteArray asciiBody = "<r a=\"&#233;\">\n  <t>caf&#xe9; &amp; th&#233;</t>\n  <u>&#8364;</u>\n</r>";
    using E = QStringConverter;
    struct Case {
        const char* what;
        QByteArray xml;
    };
    // Besides encodings, the rows vary the spelling: utf_8, utf-16be, latin1, single quotes, tabs
    // and extra spaces in the declaration. If the parser applied the declaration a second time to
    // text that is already decoded, the accented letters would come out wrong.
    const Case cases[] = {
        {"undeclared UTF-8", body},
        {"UTF-8 declared", xmlDeclaration("UTF-8") + body},
        {"UTF-8 with its mark, declared utf_8", "\xef\xbb\xbf" + xmlDeclaration("utf_8") + body},
        {"UTF-16LE with its mark, undeclared", encoded(E::Utf16LE, true, body)},
        {"UTF-16LE with its mark, declared UTF-16", encoded(E::Utf16LE, true, xmlDeclaration("UTF-16") + body)},
        {"UTF-16BE without a mark, declared utf-16be", encoded(E::Utf16BE, false, xmlDeclaration("utf-16be") + body)},
        {"UTF-32LE with its mark, declared UTF-32LE", encoded(E::Utf32LE, true, xmlDeclaration("UTF-32LE") + body)},
        {"UTF-32BE with its mark, declared UTF-32", encoded(E::Utf32BE, true, xmlDeclaration("UTF-32") + body)},
        {"ISO-8859-1", xmlDeclaration("ISO-8859-1") + latin1Body},
        {"ISO-8859-1 spelled latin1, spaced declaration", "<?xml  version = '1.0'\tencoding = 'latin1'  standalone='yes' ?>" + latin1Body},
        {"US-ASCII", xmlDeclaration("US-ASCII") + asciiBody},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLReader reader;
        const TKDictionaryPtr dictionary = reader.dictionaryForXMLData(c.xml);
        ASSERT_TRUE(dictionary) << reader.error().value_or(QString()).toStdString();
        EXPECT_TRUE(TKValue(dictionary).isEqual(jsonValue(expected.constData())))
            << TKJSONDataFromValue(TKValue(dictionary), false).value_or(QByteArray()).toStdString();
    }
}

// Text the declared encoding does not allow, or declarations that do not say one thing.
TEST(TKXMLReader, EncodingsThatDoNotReadGiveErrors)
{
    struct Case {
        const char* what;
        QByteArray xml;
        const char* error; // contained in the reader's error
    };
    // Two declared encodings are refused even though each could be read alone. Where the second is
    // UTF-7, the name that is not read is what gets reported. The overlong name is cut and ends in
    // an ellipsis, so the message stays short. The last two rows get the parser's own error, which
    // gives the line.
    const Case cases[] = {
        {"US-ASCII with a byte beyond it", xmlDeclaration("US-ASCII") + "<r>\xe9</r>", "The XML document is not valid US-ASCII."},
        {"UTF-8 that is not", "<r>\xe9t\xe9</r>", "Encountered incorrectly encoded content."},
        {"two encodings", "<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"ISO-8859-1\"?><r/>", "declares more than one encoding"},
        {"UTF-7 beside UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\" encoding=\"UTF-7\"?>+ADw-r/+AD4-", "“UTF-7”, which is not read"},
        {"UTF-8's mark declaring ISO-8859-1", "\xef\xbb\xbf" + xmlDeclaration("ISO-8859-1") + "<r/>",
         "declares the encoding “ISO-8859-1”, but its bytes begin as UTF-8."},
        {"a long name, shortened", xmlDeclaration(QByteArray(300, 'x').constData()) + "<r/>",
         "declares the encoding “xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…”, which is not read."},
        {"a name that is none", xmlDeclaration("UTF 7") + "<r/>", "declares the encoding “UTF 7”, which is not read."},
        {"the system's encoding by name", xmlDeclaration("Locale") + "<r/>", "declares the encoding “Locale”, which is not read."},
        // The parser refuses a declaration out of the grammar; its text is read as UTF-8 alone.
        {"an upper-case attribute", "<?xml version=\"1.0\" ENCODING=\"UTF-7\"?>+ADw-r/+AD4-", "Line 1"},
        {"a declaration after white space", " <?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADw-r/+AD4-", "Line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLReader reader;
        EXPECT_FALSE(reader.dictionaryForXMLData(c.xml));
        const QString error = reader.error().value_or(QString());
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
    }
}

// Before the parser reads a document type declaration, a tag, a comment, a CDATA section or a
// processing instruction in one step, its length is bounded; longer text is read in chunks and
// reads whole.
TEST(TKXMLReader, PartsReadInOneStepAreBounded)
{
    // The limit is 2,097,152 characters, the number the messages quote. A part with this many
    // characters inside is already too long, because its opening and closing marks count as well.
    const qsizetype most = XMLReader::kMaximumMarkupLength;
    const QByteArray longEntity = "<!ENTITY e \"" + QByteArray(4000, 'e') + "\">";
    struct Case {
        const char* what;
        QByteArray xml;
        const char* error; // none: reads
    };
    // In the attribute row 600 references of 4,000 characters give 2,400,000, above the limit for
    // one part. The megabyte of text in <p> makes the document large enough for its total
    // expansion to be allowed, so the other limit must act. The comment just within has most - 16
    // characters and 7 of marks, 9 below the limit.
    const Case cases[] = {
        {"a long comment", "<r><!--" + QByteArray(most, 'c') + "--></r>", "is longer than 2097152 characters"},
        {"a long CDATA section", "<r><![CDATA[" + QByteArray(most, 'c') + "]]></r>", "is longer than 2097152 characters"},
        {"a long processing instruction", "<r><?p " + QByteArray(most, 'c') + "?></r>", "is longer than 2097152 characters"},
        {"a long attribute value", "<r a=\"" + QByteArray(most, 'c') + "\"/>", "is longer than 2097152 characters"},
        {"an attribute value of entities, within the document's expansion bound",
         "<!DOCTYPE r [" + longEntity + "]><r><p>" + QByteArray(1 << 20, 'p') + "</p><q a=\"" + QByteArray("&e;").repeated(600) + "\"/></r>",
         "is longer than 2097152 characters"},
        {"a long internal subset", "<!DOCTYPE r [<!--" + QByteArray(XMLReader::kMaximumTypeDeclarationLength, 'c') + "-->]><r/>",
         "The document type declaration is longer than 1048576 bytes."},
        {"a comment just within", "<r><!--" + QByteArray(most - 16, 'c') + "--><t>x</t></r>", nullptr},
        {"a long text with references", "<!DOCTYPE r [" + longEntity + "]><r>" + QByteArray("a\r\n\xc3\xa9&e;&amp;").repeated(2000) +
                                            QByteArray(3 * most, 't') + "</r>",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XMLReader reader;
        const TKDictionaryPtr dictionary = reader.dictionaryForXMLData(c.xml);
        if (c.error) {
            EXPECT_FALSE(dictionary);
            EXPECT_TRUE(reader.error().value_or(QString()).contains(QLatin1String(c.error))) << reader.error().value_or(QString()).toStdString();
        } else {
            ASSERT_TRUE(dictionary) << reader.error().value_or(QString()).toStdString();
        }
    }
    // The long text comes whole, with its line ends and characters as written.
    XMLReader reader;
    // The unit mixes a line end, a two-byte character, an entity and a predefined reference, so
    // that chunk borders have a chance to fall inside each of them. Repeated 2,000 times and
    // followed by 6,291,456 plain characters, the text spans many chunks.
    const QByteArray unit = "a\r\n\xc3\xa9&e;&amp;";
    const TKDictionaryPtr dictionary =
        reader.dictionaryForXMLData("<!DOCTYPE r [" + longEntity + "]><r>" + unit.repeated(2000) + QByteArray(3 * most, 't') + "</r>");
    ASSERT_TRUE(dictionary);
    const QString text = dictionary->value(QStringLiteral("r")).toString();
    // XML turns the pair of carriage return and line feed into a single line feed, the entity
    // gives 4,000 characters and &amp; gives one. Each unit is thus 4,004 characters long, and the
    // whole text 8,008,000 + 6,291,456 = 14,299,456. A piece lost or doubled at a chunk border
    // would show here.
    const QString expectedUnit = QStringLiteral("a\n\u00e9") + QString(4000, u'e') + QStringLiteral("&");
    EXPECT_EQ(text, expectedUnit.repeated(2000) + QString(3 * most, u't'));
}

// The parse asks its stop between chunks of bounded work: a stop that answers true from some
// point on ends the parse soon after, also where a document of long texts and many elements would
// take seconds more.
TEST(TKXMLReader, TheStopIsAskedBetweenChunksOfBoundedWork)
{
    // The two documents need the question asked in different places. This one has 16 MiB of text
    // in 256 pieces and 256,000 empty elements between them; the other is a single text of 32 MiB,
    // where asking only between elements would come too late.
    QByteArray manyParts = "<r>";
    for (int i = 0; i < 256; ++i)
        manyParts += "<a n=\"" + QByteArray::number(i) + "\">" + QByteArray(1 << 16, 't') + "</a>" + QByteArray("<b/>").repeated(1000);
    manyParts += "</r>";
    const QByteArray oneText = "<r>" + QByteArray(32 << 20, 't') + "</r>";
    for (const QByteArray* xml : std::initializer_list<const QByteArray*>{&manyParts, &oneText}) {
        // Asked again and again while it reads: stopped at the fourth question.
        int questions = 0;
        XMLReader reader;
        // The stop answers false three times and true from the fourth question on, so it
        // interrupts a parse that has already begun.
        EXPECT_FALSE(reader.dictionaryForXMLData(*xml, [&] { return ++questions >= 4; }));
        EXPECT_TRUE(reader.wasStopped());
        // Exactly four: the reader ends after the first true answer and does not ask again. Being
        // stopped is reported by wasStopped() and leaves no error, so a caller can tell it from a
        // bad document.
        EXPECT_EQ(questions, 4);
        EXPECT_FALSE(reader.error().has_value());
    }
}

// The hostile documents declared in another encoding are refused on every road: the XML and
// Structure importers, from a file and over HTTP.
TEST_F(ImporterFilesTest, HostileXMLInOtherEncodingsIsRefusedOnEveryRoad)
{
    LoopbackHTTPServer server;
    // The 9.9 KB attribute-default bomb, declared UTF-7.
    const QByteArray defaults = xmlDeclaration("UTF-7") +
                                utf7("<!DOCTYPE r [\n<!ENTITY e \"" + QByteArray(4000, 'e') + "\">\n<!ATTLIST c a CDATA \"" +
                                     QByteArray("&e;").repeated(250) + "\">\n]>\n<r>" + QByteArray("<c/>").repeated(1000) + "</r>");
    // An entity bomb in UTF-16 and one in ISO-8859-1, each read and refused for its entities.
    const QByteArray entities = "<!DOCTYPE r [<!ENTITY e \"" + QByteArray(4000, 'e') + "\">]>\n<r>" + QByteArray("&e;").repeated(100000) + "</r>";
    struct Case {
        const char* what;
        QByteArray xml;
        const char* reason;
    };
    const Case cases[] = {
        {"attribute defaults in UTF-7", defaults, "The XML document declares the encoding “UTF-7”, which is not read."},
        {"entities in UTF-16", encoded(QStringConverter::Utf16LE, true, xmlDeclaration("UTF-16") + entities), "entities expand to more than"},
        {"entities in ISO-8859-1", xmlDeclaration("ISO-8859-1") + entities, "entities expand to more than"},
    };
    // Gives each document its own file name and its own route. The file name uses the number
    // before it is raised and the route raises it, so both carry the same one.
    int served = 0;
    for (const Case& c : cases) {
        const QString file = write(QStringLiteral("hostile%1.xml").arg(served), c.xml);
        const QByteArray path = "/hostile" + QByteArray::number(served++);
        server.route(path, LoopbackHTTPServer::ok(c.xml, "application/xml"));
        const QString url = server.url(QString::fromLatin1(path));
        // New patches for each document, one per road, so no error from an earlier document is
        // left on a port. The end of the road's name decides below whether the patch gets the URL
        // or the file.
        const std::pair<const char*, std::shared_ptr<TKPatch>> roads[] = {
            {"XML importer, file", makeImporter<TKPatchXMLImporter>()},
            {"Structure importer, file", makeImporter<TKPatchStructureImporter>()},
            {"XML importer, HTTP", makeImporter<TKPatchXMLImporter>()},
            {"Structure importer, HTTP", makeImporter<TKPatchStructureImporter>()},
        };
        for (const auto& [road, patch] : roads) {
            SCOPED_TRACE(std::string(c.what) + ", " + road);
            load(*patch, QString::fromLatin1(road).endsWith(QLatin1String("HTTP")) ? url : file);
            QElapsedTimer timer;
            timer.start();
            // The HTTP roads need an unknown number of frames, so the patch is executed until an
            // error appears. The file roads go through the same loop to keep the checks alike.
            ASSERT_TRUE(executeUntil(*patch, [&] { return !errorOf(*patch).isEmpty(); }, 20000));
            EXPECT_LT(timer.elapsed(), 20000); // far above the work
            EXPECT_FALSE(doneOf(*patch));
            EXPECT_TRUE(errorOf(*patch).contains(QString::fromUtf8(c.reason))) << errorOf(*patch).toStdString();
        }
    }
}

// A parse of a long document of many parts ends at the time limit with the limit's error, and
// soon after its loader goes (its patch deleted), not when the document is read.
TEST_F(ImporterFilesTest, XMLParsesEndAtTheTimeLimitAndWhenTheirPatchGoes)
{
    // 800 texts of 64 KiB make about 50 MiB. That is long enough to outlast the short time limit
    // and still below the 64 MiB body limit; a larger document would end with the size error
    // before any parse began.
    QByteArray xml = "<r>";
    for (int i = 0; i < 800; ++i)
        xml += "<a>" + QByteArray(1 << 16, 't') + "</a><b/><b/>";
    xml += "</r>";
    const QString file = write(QStringLiteral("long.xml"), xml);

    // Past its time: limited to 0.2 s, the error comes within the limit and a few seconds.
    const int limit = 200;
    TKDataLoader::setParseTimeLimit(limit);
    {
        auto patch = makeImporter<TKPatchXMLImporter>();
        load(*patch, file);
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(executeUntil(*patch, [&] { return !errorOf(*patch).isEmpty(); }, 30000));
        EXPECT_LT(timer.elapsed(), limit + 5000);
        EXPECT_EQ(errorOf(*patch), TKDataLoader::parseTimeErrorText(limit));
    }
    TKDataLoader::setParseTimeLimit(TKDataLoader::kDefaultParseTimeLimit);

    // Dropped: the parse ends within a few seconds of its loader's end.
    struct Parse {
        std::atomic<bool> started{false};
        std::atomic<bool> ended{false};
        std::atomic<bool> stopped{false};
    };
    auto parse = std::make_shared<Parse>();
    // Runs the real XML extraction between two flags. The stopped flag is stored before the ended
    // flag, so a test that has seen the end can rely on the other value.
    auto loader = TKDataLoader::make([parse](const QByteArray& data, const TKExtractionStop& stop) {
        parse->started.store(true);
        TKDataLoader::Extraction extraction = TKStructureExtraction(TKExtractXMLDictionary(data, stop));
        parse->stopped.store(extraction.stopped);
        parse->ended.store(true);
        return extraction;
    });
    auto patch = makeImporter<TKPatchXMLImporter>();
    load(*patch, file);
    // The patch only lends its ports to the loader made above. The callback has no old result to
    // hand back, hence the empty value.
    loader->execute(*patch, patch->ports(), [](const TKValue&) { return TKValue(); });
    // The parse has to be under way before the loader is cancelled. A load cancelled earlier might
    // not call the extraction at all, and the wait for its end would run out.
    ASSERT_TRUE(tktest::eventually([&] { return parse->started.load(); }));
    QElapsedTimer timer;
    timer.start();
    loader->cancel();
    loader.reset();
    ASSERT_TRUE(tktest::eventually([&] { return parse->ended.load(); }));
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(parse->stopped.load());
}

TEST_F(ImporterFilesTest, XMLImporterMalformedKeepsStructure)
{
    auto patch = makeImporter<TKPatchXMLImporter>();
    load(*patch, write(QStringLiteral("a.xml"), "<a><b>1</b></a>"));
    ASSERT_TRUE(executeAndDeliver(*patch, patch->loader()));
    EXPECT_TRUE(structureOf(*patch).isEqual(jsonValue(R"({"a": {"b": "1"}})")));
    // The signal is still true, so the new Location starts the second load by itself. The
    // Structure must then still hold what the first file gave.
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
    // JSON is tried first. When it gives no dictionary, the bytes go to the XML reader and that
    // reader's error is the one reported. So a JSON array is an error here, whereas the JSON
    // importer passes over it silently.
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
            // The expected error is taken from the XML extraction run on the same bytes, so the
            // test holds however the message is worded. The next line rules out that both are
            // empty.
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
    // The checksum PNG requires at the end of each chunk. For each bit the register moves right by
    // one; 0u - (crc & 1u) is all ones when the lowest bit was set and zero otherwise, so the
    // constant is mixed in only in the first case, without a branch.
    const auto crc32 = [](const QByteArray& data) {
        uint32_t crc = 0xffffffffu;
        for (const char byte : data) {
            crc ^= uint8_t(byte);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xffffffffu;
    };
    // PNG stores integers with the highest byte first. For 100,000, which is 0x000186A0, the bytes
    // are 00 01 86 A0.
    const auto be32 = [](uint32_t v) {
        QByteArray out;
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((v >> shift) & 0xff));
        return out;
    };
    // The chunk's data is 13 bytes: two sizes of four bytes and five more. The type "IHDR" belongs
    // to the checksummed part but not to the length, so it sits in this array while the 13 is
    // written separately in front.
    QByteArray ihdr = "IHDR" + be32(width) + be32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(crc32(ihdr));
}

// Draws nothing by itself and refers to a local file through its image element. Were it rendered,
// the named file's pixels would appear in the result.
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
        // The hook takes a copy of the shared future, so it does not depend on this object. Each
        // decode that starts waits on the gate, and all of them continue together once it is
        // released.
        TKImageDecoding::setDecodeStartHookForTesting([gate = m_gate] { gate.wait(); });
    }
    ~HeldImageDecodes()
    {
        // Released before the hook is removed, so that decodes already waiting can go on. A decode
        // that still meets the old hook afterwards passes at once, because the future stays ready.
        m_release.set_value();
        TKImageDecoding::setDecodeStartHookForTesting({});
    }

private:
    std::promise<void> m_release;
    // Initialised from m_release, so it must be declared after it: members are initialised in the
    // order of their declaration. A shared future is used because more than one decode may wait on
    // it.
    std::shared_future<void> m_gate = m_release.get_future().share();
};

} // namespace

// The importer's decode and its cost go through the one decoder of outside images: its formats,
// its header checks, and a stop that ends the wait.
TEST(TKPatchImageImporter, DecodesAndCostsThroughTheOneDecoder)
{
    const QByteArray png = pngBytes(Qt::red);
    const QByteArray svg = svgNamingFile(QStringLiteral("/tmp/any.png"));
    // The length is given explicitly, since the pixel holds zero bytes and a plain C string would
    // end at the first. The header is 11 bytes and the one pixel 3.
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
    // For an image whose header is read, the cost is the larger of the file's size and width x
    // height x 4: at least 48 for the 4 x 3 PNG. Otherwise it is the file's size alone. The bare
    // header claims 100,000 pixels a side, but its size cannot be read, so it costs only its own
    // 33 bytes. The wide image has a cost although it is not decoded.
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
            // Looks at a pixel inside the image, so a result of the right size with nothing
            // decoded into it would not pass.
            EXPECT_EQ(extraction.result.image()->pixels().pixelColor(2, 1), QColor(Qt::red));
        } else {
            EXPECT_EQ(extraction.error, std::make_optional(c.error));
        }
    }
    // A stop ends the wait for a decode that is held: the extraction says it stopped.
    HeldImageDecodes held;
    // The decode is held and the gate opens only at the end of the test, so the call can return
    // only because of the stop, which answers true from the start. Without it the call would wait
    // for ever.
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
    // Kept to compare by pointer: after the failed load the port must hold the very same image
    // object and not an equal one.
    const TKMetalImagePtr image = imageOf(*patch);
    ASSERT_TRUE(image);

    const int limit = 300;
    TKDataLoader::setParseTimeLimit(limit);
    {
        // The inner scope ends before the limit is restored. The decode is let go there, after the
        // checks, so the error can only come from the 300 ms running out.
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
    // Progress is already back at 0.0 in the execution that shows Done Signal, unlike the JSON
    // importer, where both appear together.
    EXPECT_DOUBLE_EQ(progressOf(*patch), 0.0);
    // Done is a pulse: it falls in a later execution.
    EXPECT_TRUE(executeUntil(*patch, [&] { return !doneOf(*patch); }));
    EXPECT_EQ(imageOf(*patch), image);

    // Bytes that are no image, a declared 100,000 x 100,000 image, and a real image wider than
    // the device's largest texture: errors; the image stays.
    QImage wide(20000, 8, QImage::Format_RGBA8888);
    // An image that can really be encoded and read, only too wide. The row with the bare header
    // covers a size that is merely claimed, this one a true size beyond the limit.
    wide.fill(Qt::green);
    QByteArray widePNG;
    QBuffer wideBuffer(&widePNG);
    wideBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(wide.save(&wideBuffer, "PNG"));
    struct Case {
        const char* what;
        QByteArray bytes;
        // The rows with a default QString only require that some error appears, since that value
        // is contained in any text. The other two fix the wording.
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
        // The file is named after its size in bytes so that the rows get different paths. The
        // signal is held true, and only a changed Location makes the next row load.
        patch->setValueForInputKey(TKValue(write(QStringLiteral("bad") + QString::number(c.bytes.size()), c.bytes)),
                                   TKImporterPorts::LocationKey);
        ASSERT_TRUE(executeUntil(*patch, [&] { return !errorOf(*patch).isEmpty(); })) << c.what;
        EXPECT_TRUE(errorOf(*patch).contains(c.error)) << c.what << ": " << errorOf(*patch).toStdString();
        EXPECT_FALSE(doneOf(*patch)) << c.what;
        EXPECT_EQ(imageOf(*patch), image) << c.what;
        // The error stays on the port until something replaces it. It is cleared by hand here, or
        // the next row's loop would end at once on the error of the row before.
        patch->setValueForOutputKey(TKValue(QString()), TKImporterPorts::ErrorKey);
    }

    // Loading the same file again gives a new image object.
    patch->setValueForInputKey(TKValue(m_granted.filePath(QStringLiteral("red.png"))), TKImporterPorts::LocationKey);
    ASSERT_TRUE(executeUntil(*patch, [&] { return doneOf(*patch); }));
    // The bytes are the same as at the beginning, and still the result is a new object, not the
    // earlier one handed out again.
    EXPECT_NE(imageOf(*patch), image);
}

TEST(TKPatchImageImporter, SettingsAreReadOnlyFromValuesOfTheirType)
{
    TKComposerCore::shared();
    // Constructed without generatePorts(), as the settings are read and written without any port.
    TKPatchImageImporter patch;
    const TKDictionaryPtr defaults = patch.stateDictionary();
    EXPECT_TRUE(TKValue(defaults).isEqual(jsonValue(R"({"colorCorrection": false, "synchronous": false, "useCache": false, "maxCacheSize": 0})")));
    // The comparison above does not look at the order of keys, so this one fixes it.
    EXPECT_EQ(defaults->keys(), (QStringList{"colorCorrection", "synchronous", "useCache", "maxCacheSize"}));

    // The setting is an unsigned 64-bit number and the dictionary holds signed ones. The largest
    // value must be held at INT64_MAX; a plain conversion would make it -1.
    patch.setMaxCacheSize(UINT64_MAX);
    EXPECT_EQ(patch.stateDictionary()->value(QStringLiteral("maxCacheSize")).toInt64(), INT64_MAX);
}
