/*
 * Runs importer patches against a loopback HTTP server and checks the structure, image, status,
 * progress and error their output ports show. A test registers routes, builds a patch with
 * `importer` and mostly calls `finish`, which executes the patch repeatedly until Done Signal or
 * Error is set, because a load goes on between executions and its outcome reaches the ports when
 * the patch executes. Many answers are shaped by hand, with false lengths, stalls, redirects or
 * gzip bodies, to provoke one way of ending. Body limit and transfer timeout are static in
 * TKDataLoader, so tests set them before a load starts.
 */
#include "TKImporterTestSupport.h"

#include "Patches/Data/TKPatchImageImporter.h"
#include "Patches/Data/TKPatchJSONImporter.h"
#include "Patches/Data/TKPatchStructureImporter.h"
#include "TKJSON.h"
#include "TKMetalImage.h"
#include "TKPortStructure.h"
#include "TKStructure.h"

#include <QBuffer>
#include <QImage>
#include <QtGlobal>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace tkimportertest;

namespace {

class ImporterNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApplication();
        m_serverHolder = std::make_unique<LoopbackHTTPServer>(); // sockets need the application
    }
    // Both settings are static and would otherwise carry a 300 ms timeout or a 1 MiB limit into
    // later tests of the same process.
    void TearDown() override
    {
        TKDataLoader::setBodyLimit(TKDataLoader::kDefaultBodyLimit);
        TKDataLoader::setTransferTimeout(TKDataLoader::kDefaultTransferTimeout);
    }

    // Ports must exist before values are set on them, hence generatePorts first. The returned
    // patch has its location and a raised update signal but hasn't executed; the load starts with
    // the first execution, which leaves the test room to set further inputs such as headers.
    template <typename PatchClass>
    std::shared_ptr<PatchClass> importer(const QString& location)
    {
        TKComposerCore::shared();
        auto patch = std::make_shared<PatchClass>();
        patch->generatePorts();
        patch->setValueForInputKey(TKValue(location), TKImporterPorts::LocationKey);
        patch->setValueForInputKey(TKValue(true), TKImporterPorts::UpdateSignalKey);
        return patch;
    }

    // An output without a structure yields an empty TKValue instead of a null dereference, so the
    // result of a failed load can be compared like any other.
    static TKValue structureOf(const TKPatch& patch)
    {
        const TKStructurePtr structure = patch.getValueForOutputKey(QStringLiteral("Structure")).structure();
        return structure ? structure->structure() : TKValue();
    }
    static bool doneOf(const TKPatch& patch) { return patch.getValueForOutputKey(TKImporterPorts::DoneSignalKey).toBool(); }
    static QString errorOf(const TKPatch& patch) { return patch.getValueForOutputKey(TKImporterPorts::ErrorKey).toString(); }
    static double statusOf(const TKPatch& patch) { return patch.getValueForOutputKey(TKImporterPorts::StatusCodeKey).toDouble(); }
    static double progressOf(const TKPatch& patch) { return patch.getValueForOutputKey(TKImporterPorts::DownloadProgressKey).toDouble(); }

    // Executes until the load ends: a Done Signal or an Error. Records the progress values seen.
    bool finish(TKPatch& patch, std::vector<double>* progress = nullptr, int milliseconds = 15000)
    {
        // An error left by an earlier load would satisfy the condition below before the new load
        // ended. Tests that reuse a patch, such as the one that goes from /404 to /204, depend on
        // this reset.
        patch.setValueForOutputKey(TKValue(QString()), TKImporterPorts::ErrorKey);
        return executeUntil(
            patch,
            [&] {
                if (progress)
                    progress->push_back(progressOf(patch));
                return doneOf(patch) || !errorOf(patch).isEmpty();
            },
            milliseconds);
    }

    LoopbackHTTPServer& server() { return *m_serverHolder; }

    // Held by pointer because the server can be built only in SetUp, once the application exists.
    std::unique_ptr<LoopbackHTTPServer> m_serverHolder;
};

const QByteArray kDocument = R"({"name": "loopback", "values": [1, 2, 3]})";

// The most the resident memory may grow while an endless body is read to the 64 MiB limit. It
// grows about 76 MiB, of which the body is 64; under heavy load the network stack's buffers were
// once seen holding some 50 MiB more (125 MiB in all). An unbounded body takes gigabytes.
constexpr int64_t kEndlessBodyPeakBound = int64_t(192) * 1024 * 1024;

} // namespace

TEST_F(ImporterNetworkTest, OKWithAndWithoutContentLength)
{
    server().route("/with", LoopbackHTTPServer::ok(kDocument));
    // The false argument leaves out Content-Length, so the loader learns the body's end only when
    // the transfer finishes.
    server().route("/without", LoopbackHTTPServer::ok(kDocument, "application/json", false));
    for (const char* path : {"/with", "/without"}) {
        auto patch = importer<TKPatchJSONImporter>(server().url(QString::fromLatin1(path)));
        // One execution by hand, since finish would run past the starting state before it could be
        // checked.
        patch->execute(0, 0, nullptr);
        // The starting execution shows status 0, progress 0 and Done false.
        EXPECT_DOUBLE_EQ(statusOf(*patch), 0.0);
        EXPECT_FALSE(doneOf(*patch));
        std::vector<double> progress;
        ASSERT_TRUE(finish(*patch, &progress)) << path;
        EXPECT_TRUE(doneOf(*patch)) << path << errorOf(*patch).toStdString();
        EXPECT_EQ(errorOf(*patch), QString());
        EXPECT_DOUBLE_EQ(statusOf(*patch), 200.0);
        EXPECT_DOUBLE_EQ(progressOf(*patch), 1.0);
        EXPECT_TRUE(structureOf(*patch).isEqual(*TKValueFromJSONData(kDocument)));
        for (double p : progress)
            EXPECT_LE(p, 1.0);
    }
}

TEST_F(ImporterNetworkTest, StatusesOtherThan200KeepTheStructure)
{
    server().route("/ok", LoopbackHTTPServer::ok(kDocument));
    // A 204 is a success in HTTP terms but brings no body to parse, so the importer reports it
    // like the 404. The /404 path has no route; the server answers 404 for it.
    server().route("/204", LoopbackHTTPServer::status(204, "No Content"));
    auto patch = importer<TKPatchJSONImporter>(server().url(QStringLiteral("/ok")));
    ASSERT_TRUE(finish(*patch));
    ASSERT_TRUE(doneOf(*patch));
    for (const auto& [path, status] : {std::pair{"/404", 404.0}, std::pair{"/204", 204.0}}) {
        patch->setValueForInputKey(TKValue(server().url(QString::fromLatin1(path))), TKImporterPorts::LocationKey);
        ASSERT_TRUE(finish(*patch)) << path;
        EXPECT_FALSE(doneOf(*patch));
        EXPECT_DOUBLE_EQ(statusOf(*patch), status);
        EXPECT_EQ(errorOf(*patch), TKDataLoader::errorText(TKDataLoader::ImportProcessError::responseWrongStatusCode));
        EXPECT_TRUE(structureOf(*patch).isEqual(*TKValueFromJSONData(kDocument)));
    }
}

TEST_F(ImporterNetworkTest, ParseErrorOfACompleteBodyIsReported)
{
    // The body is cut off inside the JSON, yet its Content-Length matches, so the transfer
    // succeeds and the error can only come from parsing.
    server().route("/broken", LoopbackHTTPServer::ok("{\"a\": "));
    auto patch = importer<TKPatchJSONImporter>(server().url(QStringLiteral("/broken")));
    ASSERT_TRUE(finish(*patch));
    EXPECT_FALSE(doneOf(*patch));
    EXPECT_TRUE(errorOf(*patch).contains(QStringLiteral("JSON"))) << errorOf(*patch).toStdString();
}

TEST_F(ImporterNetworkTest, StalledBodyTimesOut)
{
    TKDataLoader::setTransferTimeout(300);
    HTTPAnswer answer = LoopbackHTTPServer::ok("{\"a\": 1", "application/json");
    // The body is 7 bytes long, so ok announces 7 and the replacement must name exactly that. With
    // 1000 announced the loader waits for 993 bytes that never come. A changed body needs the
    // number changed too, or nothing is replaced.
    answer.head.replace("Content-Length: 7", "Content-Length: 1000");
    answer.stall = true;
    server().route("/stall", answer);
    auto patch = importer<TKPatchJSONImporter>(server().url(QStringLiteral("/stall")));
    ASSERT_TRUE(finish(*patch));
    EXPECT_FALSE(doneOf(*patch));
    EXPECT_FALSE(errorOf(*patch).isEmpty());
}

TEST_F(ImporterNetworkTest, RedirectsAreBoundedAndStayOnHTTP)
{
    // Builds a chain in which /rN takes N redirections to reach /r0. /r5 loads and /r6 fails,
    // which puts the limit at five.
    for (int i = 1; i <= 6; ++i)
        server().route("/r" + QByteArray::number(i), LoopbackHTTPServer::redirect("/r" + QByteArray::number(i - 1)));
    server().route("/r0", LoopbackHTTPServer::ok(kDocument));
    server().route("/tofile", LoopbackHTTPServer::redirect("file:///etc/passwd"));
    server().route("/todata", LoopbackHTTPServer::redirect("data:application/json,{}"));

    struct Case {
        const char* path;
        bool loads;
    };
    for (const Case& c : {Case{"/r5", true}, Case{"/r6", false}, Case{"/tofile", false}, Case{"/todata", false}}) {
        auto patch = importer<TKPatchJSONImporter>(server().url(QString::fromLatin1(c.path)));
        ASSERT_TRUE(finish(*patch)) << c.path;
        EXPECT_EQ(doneOf(*patch), c.loads) << c.path << ": " << errorOf(*patch).toStdString();
        EXPECT_EQ(errorOf(*patch).isEmpty(), c.loads) << c.path;
    }
}

TEST_F(ImporterNetworkTest, BodiesPastTheLimitStop)
{
    TKDataLoader::setBodyLimit(1024 * 1024);
    const QByteArray big = "{\"a\": \"" + QByteArray(2 * 1024 * 1024, 'x') + "\"}";
    server().route("/big", LoopbackHTTPServer::ok(big));
    // Without a Content-Length the size isn't known in advance, so the limit can be noticed only
    // by counting the bytes as they arrive. The body is finite, a little over 2 MiB.
    server().route("/endless", LoopbackHTTPServer::ok(big, "application/json", false));
    // Its Content-Length is the small compressed size, so only a count of the decompressed bytes
    // finds it too large. At 8 MiB it stays under the 10 MiB from which Qt applies its own ratio
    // check, which leaves the 1 MiB limit to stop it.
    HTTPAnswer bomb = LoopbackHTTPServer::ok(gzipBytes("{\"a\": \"" + QByteArray(8 * 1024 * 1024, ' ') + "\"}"));
    bomb.head.replace("Content-Type: application/json", "Content-Type: application/json\r\nContent-Encoding: gzip");
    server().route("/bomb", bomb);
    for (const char* path : {"/big", "/endless", "/bomb"}) {
        auto patch = importer<TKPatchJSONImporter>(server().url(QString::fromLatin1(path)));
        ASSERT_TRUE(finish(*patch)) << path;
        EXPECT_FALSE(doneOf(*patch)) << path;
        EXPECT_FALSE(errorOf(*patch).isEmpty()) << path;
    }
}

// An endless body ends at the body limit, and the memory it takes meanwhile stays near that
// limit: the reply buffers little before the loader takes it, and the body grows no further than
// the limit. The memory is measured in a fresh run of this test whose address sanitizer keeps no
// freed memory in quarantine (which would count in the resident size).
TEST_F(ImporterNetworkTest, EndlessBodyStopsNearTheLimit)
{
    // In this style the child starts the test program anew instead of only forking, so it reads
    // the ASAN_OPTIONS set below at its start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QByteArray options = qgetenv("ASAN_OPTIONS");
    // Options are joined by colons and a later one overrides an earlier, so the additions go last
    // and keep what the caller had set.
    qputenv("ASAN_OPTIONS", options + (options.isEmpty() ? "" : ":") + "quarantine_size_mb=0:detect_leaks=0");
    const auto restoreOptions = qScopeGuard([&] { qputenv("ASAN_OPTIONS", options); });
    // The block runs in the child, whose exit code is the verdict: 0 needs an ended load, no Done,
    // the exact limit error and growth under the bound. Where the growth cannot be measured, that
    // part is skipped. _exit leaves at once, without running the destructors of the patch and the
    // server.
    EXPECT_EXIT(
        {
            EndlessHTTPServer endless;
            auto patch = importer<TKPatchJSONImporter>(endless.url());
            bool ended = false;
            const std::optional<int64_t> growth = peakMemoryGrowth([&] { ended = endless.isValid() && finish(*patch, nullptr, 60000); });
            const QString expected = QStringLiteral("The response is larger than %1 bytes.").arg(TKDataLoader::kDefaultBodyLimit);
            std::fprintf(stderr, "ended %d, error \"%s\", peak grew by %lld MiB\n", int(ended), qPrintable(errorOf(*patch)),
                         static_cast<long long>(growth.value_or(0) / (1024 * 1024)));
            const bool ok = ended && !doneOf(*patch) && errorOf(*patch) == expected && (!growth || *growth < kEndlessBodyPeakBound);
            std::fflush(stderr);
            ::_exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A long parse of one importer's body holds up neither the frames nor another importer's
// transfer: the parse runs on the importers' pool, not on the network thread.
TEST_F(ImporterNetworkTest, SlowParseStallsNoOtherTransfer)
{
    server().route("/slow", LoopbackHTTPServer::ok(R"({"slow": 1})"));
    server().route("/fast", LoopbackHTTPServer::ok(kDocument));
    HeldExtraction held;
    auto slow = importer<TKPatchJSONImporter>(server().url(QStringLiteral("/slow")));
    held.execute(*slow);
    // Without this wait the other transfer might finish before the parse began, and the test would
    // prove nothing.
    ASSERT_TRUE(held.waitUntilExtracting());

    // While it parses: the other importer loads, and executions of the slow one return.
    auto fast = importer<TKPatchJSONImporter>(server().url(QStringLiteral("/fast")));
    ASSERT_TRUE(finish(*fast, nullptr, 20000));
    EXPECT_TRUE(doneOf(*fast)) << errorOf(*fast).toStdString();
    EXPECT_LT(held.execute(*slow), 2000);
    // The transfer is over by now, but a load counts as running until its parse is done.
    EXPECT_TRUE(held.loader().isLoading());

    held.release();
    ASSERT_TRUE(waitForLoad(held.loader()));
    // The finished load reaches the output ports only through an execution, so one more is needed
    // after the wait.
    held.execute(*slow);
    EXPECT_TRUE(doneOf(*slow));
    EXPECT_TRUE(structureOf(*slow).isEqual(*TKValueFromJSONData(R"({"slow": 1})")));
}

// Content-Length counts the compressed body: the progress of the larger decompressed body stops at 1.
TEST_F(ImporterNetworkTest, GzipBodyUnderTheLimitLoadsWithProgressCapped)
{
    // Leading blanks are valid JSON and compress to very little, so 300041 decompressed bytes
    // stand against a far smaller Content-Length, and an uncapped ratio would go far above 1. The
    // parsed result still equals kDocument.
    const QByteArray document = QByteArray(300000, ' ') + kDocument;
    HTTPAnswer zipped = LoopbackHTTPServer::ok(gzipBytes(document));
    zipped.head.replace("Content-Type: application/json", "Content-Type: application/json\r\nContent-Encoding: gzip");
    server().route("/zipped", zipped);
    auto patch = importer<TKPatchJSONImporter>(server().url(QStringLiteral("/zipped")));
    std::vector<double> progress;
    ASSERT_TRUE(finish(*patch, &progress));
    EXPECT_TRUE(doneOf(*patch)) << errorOf(*patch).toStdString();
    for (double p : progress)
        EXPECT_LE(p, 1.0);
    EXPECT_TRUE(structureOf(*patch).isEqual(*TKValueFromJSONData(kDocument)));
}

TEST_F(ImporterNetworkTest, RestartDropsTheOldLoad)
{
    HTTPAnswer slow = LoopbackHTTPServer::ok(R"({"old": true})");
    slow.head.replace("Content-Length: 13", "Content-Length: 100");
    slow.stall = true;
    server().route("/old", slow);
    server().route("/new", LoopbackHTTPServer::ok(R"({"new": true})"));
    auto patch = importer<TKPatchJSONImporter>(server().url(QStringLiteral("/old")));
    // Waits until the server has seen the request, so that the restart meets a transfer under way
    // and not one still to be sent.
    ASSERT_TRUE(executeUntil(*patch, [&] { return server().requests().size() == 1; }));
    const uint64_t oldGeneration = patch->loader().generation();
    patch->setValueForInputKey(TKValue(server().url(QStringLiteral("/new"))), TKImporterPorts::LocationKey);
    ASSERT_TRUE(finish(*patch));
    EXPECT_GT(patch->loader().generation(), oldGeneration);
    EXPECT_TRUE(doneOf(*patch));
    EXPECT_TRUE(structureOf(*patch).isEqual(*TKValueFromJSONData(R"({"new": true})")));
    // Frames after: the old load's end changes nothing.
    for (int i = 0; i < 20; ++i) {
        patch->execute(10 + i, 0, nullptr);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(errorOf(*patch), QString());
    }
}

TEST_F(ImporterNetworkTest, PatchRemovedWhileLoadingGetsNoCallbacks)
{
    HTTPAnswer slow = LoopbackHTTPServer::ok(R"({"a": 1})");
    server().route("/a", slow);
    {
        auto patch = importer<TKPatchStructureImporter>(server().url(QStringLiteral("/a")));
        patch->execute(0, 0, nullptr);
    }
    // The request may or may not have gone out; the answer finds nothing to call.
    QElapsedTimer timer;
    // Handling events for 300 ms gives the answer time to arrive. A callback into the destroyed
    // patch would show as a crash or a sanitizer report, so reaching the end is the result.
    timer.start();
    while (timer.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    SUCCEED();
}

TEST_F(ImporterNetworkTest, HeadersAreSentUnlessOneCouldSplitTheRequest)
{
    server().route("/h", LoopbackHTTPServer::ok(kDocument));
    auto patch = importer<TKPatchJSONImporter>(server().url(QStringLiteral("/h")));
    const auto headersStructure = [](TKDictionaryPtr dictionary) {
        auto structure = std::make_shared<TKStructure>();
        structure->setStructure(TKValue(dictionary));
        return TKValue(structure);
    };
    patch->setValueForInputKey(headersStructure(TKDictionary::make({{QStringLiteral("X-Token"), QStringLiteral("abc")}})),
                               TKImporterPorts::HTTPHeadersKey);
    ASSERT_TRUE(finish(*patch));
    ASSERT_EQ(server().requests().size(), 1u);
    EXPECT_EQ(server().requests()[0].headers.value("x-token"), QByteArray("abc"));

    // Sent as it stands, the value would end its line at the CR LF and add a second header. The
    // whole header is left out, not shortened, and the request still goes out.
    patch->setValueForInputKey(headersStructure(TKDictionary::make({{QStringLiteral("X-Token"), QStringLiteral("abc\r\nX-Injected: 1")}})),
                               TKImporterPorts::HTTPHeadersKey);
    patch->execute(1, 0, nullptr); // the header change restarts the load
    // Done alone could still stem from the first load, so the second request has to have been seen
    // as well.
    ASSERT_TRUE(executeUntil(*patch, [&] { return server().requests().size() == 2 && doneOf(*patch); }));
    EXPECT_FALSE(server().requests()[1].headers.contains("x-token"));
    EXPECT_FALSE(server().requests()[1].headers.contains("x-injected"));
}

TEST_F(ImporterNetworkTest, ImageImporterNeedsAContentLength)
{
    QImage image(2, 2, QImage::Format_RGBA8888);
    image.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    server().route("/with.png", LoopbackHTTPServer::ok(png, "image/png"));
    server().route("/without.png", LoopbackHTTPServer::ok(png, "image/png", false));

    auto with = importer<TKPatchImageImporter>(server().url(QStringLiteral("/with.png")));
    ASSERT_TRUE(finish(*with));
    ASSERT_TRUE(doneOf(*with)) << errorOf(*with).toStdString();
    const TKMetalImagePtr loaded = with->getValueForOutputKey(TKPatchImageImporter::ImageOutputPortKey).image();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->pixels().pixelColor(0, 0), QColor(Qt::blue));

    auto without = importer<TKPatchImageImporter>(server().url(QStringLiteral("/without.png")));
    // finish returns true here too, since an error also ends the wait. The JSON importer accepts
    // an answer without a length in the first test; this importer doesn't.
    ASSERT_TRUE(finish(*without));
    EXPECT_FALSE(doneOf(*without));
    EXPECT_FALSE(errorOf(*without).isEmpty());
    EXPECT_FALSE(without->getValueForOutputKey(TKPatchImageImporter::ImageOutputPortKey).image());
}


// Transfers that end on their own, each with its reason and at once: a server that stays silent
// ends at the idle timeout, also after a redirection to it; a body that expands too far ends when
// Qt finds it, naming why (the server keeps the connection open after it, so only the transfer's
// own end stops it before the idle timeout, whose text differs).
TEST_F(ImporterNetworkTest, TransfersEndAtOnceWithTheirReason)
{
    constexpr int kIdleTimeout = 300;
    TKDataLoader::setTransferTimeout(kIdleTimeout);
    HTTPAnswer silent;
    silent.silent = true;
    server().route("/silent", silent);
    server().route("/to-silent", LoopbackHTTPServer::redirect("/silent"));
    server().route("/to-redirect", LoopbackHTTPServer::redirect("/to-silent"));
    // 32 MiB of zeros in some 32 KB: past the ratio Qt allows once 10 MiB came out.
    HTTPAnswer bomb = LoopbackHTTPServer::ok(gzipBytes(QByteArray(32 * 1024 * 1024, '\0')));
    bomb.head.replace("Content-Type: application/json", "Content-Type: application/json\r\nContent-Encoding: gzip");
    bomb.stall = true;
    server().route("/bomb", bomb);
    // Announced as gzip but filled with 0xff bytes after the first ten, so decompression fails on
    // the data itself and not on its size or ratio.
    HTTPAnswer broken = LoopbackHTTPServer::ok(QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + QByteArray(64, '\xff'));
    broken.head.replace("Content-Type: application/json", "Content-Type: application/json\r\nContent-Encoding: gzip");
    broken.stall = true;
    server().route("/broken-gzip", broken);

    const QString timedOut = TKImporterTransfer::idleTimeoutErrorText(kIdleTimeout);
    const QString undecompressed = TKImporterTransfer::decompressionErrorText(QString());
    struct Case {
        const char* path;
        QString errorStart;
        bool exact; // the whole error, else its start
    };
    const Case cases[] = {
        {"/silent", timedOut, true},
        {"/to-silent", timedOut, true},
        {"/to-redirect", timedOut, true},
        {"/bomb", undecompressed, false},
        {"/broken-gzip", undecompressed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto patch = importer<TKPatchJSONImporter>(server().url(QString::fromLatin1(c.path)));
        ASSERT_TRUE(finish(*patch, nullptr, 20000));
        EXPECT_FALSE(doneOf(*patch));
        if (c.exact) {
            EXPECT_EQ(errorOf(*patch), c.errorStart);
        } else {
            EXPECT_TRUE(errorOf(*patch).startsWith(c.errorStart)) << errorOf(*patch).toStdString();
            // More than two characters have to follow the fixed start, so a bare separator would
            // not pass as a reason.
            EXPECT_GT(errorOf(*patch).size(), c.errorStart.size() + 2) << "a reason is named";
        }
    }
}

// Transfers that trickle to one host, as many as one connection pool of a host takes, hold up no
// other importer's request to that host.
TEST_F(ImporterNetworkTest, ATricklingHostHoldsOnlyItsOwnTransfers)
{
    server().route("/small", LoopbackHTTPServer::ok(kDocument));
    // The vector owns the patches, so their loads stay alive until the test ends.
    std::vector<std::shared_ptr<TKPatchJSONImporter>> trickling;
    for (int i = 0; i < 8; ++i) {
        server().route("/trickle" + QByteArray::number(i), LoopbackHTTPServer::trickle("{\"a\": "));
        trickling.push_back(importer<TKPatchJSONImporter>(server().url(QStringLiteral("/trickle%1").arg(i))));
        trickling.back()->execute(0, 0, nullptr);
    }
    const auto requested = [&](const QByteArray& prefix) {
        return std::count_if(server().requests().begin(), server().requests().end(),
                             [&](const HTTPRequestSeen& seen) { return seen.path.startsWith(prefix); });
    };
    // Executing the first patch is enough, as the other loads go on by themselves. All eight
    // requests must reach the server while their answers still trickle, so none of them is waiting
    // for a connection.
    ASSERT_TRUE(executeUntil(*trickling.front(), [&] { return requested("/trickle") == 8; }, 20000));

    auto small = importer<TKPatchJSONImporter>(server().url(QStringLiteral("/small")));
    ASSERT_TRUE(finish(*small, nullptr, 20000)) << "held behind the trickling transfers";
    EXPECT_TRUE(doneOf(*small)) << errorOf(*small).toStdString();
    // If the trickling loads had ended by now, the quick answer to /small would say nothing about
    // being held up.
    for (const auto& patch : trickling) {
        patch->execute(1, 0, nullptr);
        EXPECT_TRUE(patch->loader().isLoading());
    }
}
