#include "Patches/Data/TKPatchDirectoryScanner.h"
#include "TKComposerCore.h"
#include "TKLocalFileAccess.h"
#include "TKPatchManager.h"
#include "TKStructure.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

namespace {

using ScannerP = TKPatchDirectoryScanner;

class TKPatchDirectoryScannerTest : public testing::Test {
protected:
    void SetUp() override
    {
        TKComposerCore::shared();
        TKLocalFileAccess::shared().reset();
        ASSERT_TRUE(folder.isValid());
        // a.png, b.txt, a folder c.png, A.PNG, .hidden.png.
        for (const char* name : {"a.png", "b.txt", "A.PNG", ".hidden.png"}) {
            QFile file(folder.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("c.png")));
        TKLocalFileAccess::shared().grant(folder.path());
        patch = makeScanner();
    }
    void TearDown() override
    {
        if (patch)
            waitForScan();
        TKLocalFileAccess::shared().reset();
    }

    static std::shared_ptr<ScannerP> makeScanner()
    {
        auto made = std::dynamic_pointer_cast<ScannerP>(TKPatchManager::shared().nodeClass(ScannerP::patchTypeIdentifier())->create());
        made->generatePorts();
        made->setAcceptedFileExtensions({QStringLiteral("png")});
        return made;
    }

    void waitForScan()
    {
        QElapsedTimer timer;
        timer.start();
        while (patch->isScanning() && timer.elapsed() < 20000)
            QThread::msleep(1);
        ASSERT_FALSE(patch->isScanning());
    }
    // One execution; then the scan it started, if any, runs to its end.
    bool frame()
    {
        const bool result = patch->execute(0, 0, nullptr);
        waitForScan();
        return result;
    }
    // Whether an execution with these inputs starts a scan: the scan ends before the next
    // execution (or already within the first, when it is quick), and one of the two pulses Done
    // Signal exactly when a scan ran.
    bool scans(const QString& location, bool update)
    {
        patch->setValueForInputKey(TKValue(location), ScannerP::DirectoryLocationInputPortKey);
        patch->setValueForInputKey(TKValue(update), ScannerP::UpdateScanSignalInputPortKey);
        frame();
        bool pulsed = done();
        frame();
        pulsed = pulsed || done();
        frame();
        EXPECT_FALSE(done());
        return pulsed;
    }
    void setLocation(const QString& location) { patch->setValueForInputKey(TKValue(location), ScannerP::DirectoryLocationInputPortKey); }
    bool done() const { return patch->getValueForOutputKey(ScannerP::DoneSignalOutputPortKey).toBool(); }
    QString error() const { return patch->getValueForOutputKey(ScannerP::ErrorOutputPortKey).toString(); }
    TKStructurePtr fileList() const { return patch->getValueForOutputKey(ScannerP::FileListOutputPortKey).structure(); }
    QStringList listedNames() const
    {
        QStringList names;
        if (const TKStructurePtr list = fileList()) {
            for (int64_t i = 0; i < list->count(); ++i)
                names << list->memberByIndex(i).dictionary()->value(QStringLiteral("name")).toString();
        }
        return names;
    }
    // The folder's names as a plain QDirIterator walk gives them, kept when the filter holds.
    QStringList walkedNames(const std::function<bool(const QString&)>& keep) const
    {
        QStringList names;
        QDirIterator it(folder.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            it.next();
            if (keep(it.fileName()))
                names << it.fileName();
        }
        return names;
    }

    QTemporaryDir folder;
    std::shared_ptr<ScannerP> patch;
};

TEST_F(TKPatchDirectoryScannerTest, ClassAndPorts)
{
    EXPECT_EQ(patch->patchClass().localizedName, "Directory Scanner");
    EXPECT_EQ(patch->executionMode(), TKPlugInExecutionMode::kTKPlugInExecutionModeProvider);
    EXPECT_TRUE(patch->getValueForInputKey(ScannerP::UpdateScanSignalInputPortKey).toBool());
    // The default list: what the image reader reads, in both cases.
    const QStringList accepted = ScannerP::defaultAcceptedFileExtensions();
    EXPECT_TRUE(accepted.contains("png") && accepted.contains("PNG") && accepted.contains("jpg") && accepted.contains("JPG"));
    EXPECT_FALSE(accepted.contains("Png"));
    for (const auto error : {ScannerP::ScanProcessError::noValidURLError, ScannerP::ScanProcessError::noDirectoryError,
                             ScannerP::ScanProcessError::directoryContentsLoadError})
        EXPECT_EQ(ScannerP::scanProcessError(ScannerP::rawValue(error)), error);
    EXPECT_EQ(ScannerP::rawValue(ScannerP::ScanProcessError::directoryContentsLoadError), "Couldn't load contents");
    EXPECT_FALSE(ScannerP::scanProcessError("couldn't load contents"));
}

TEST_F(TKPatchDirectoryScannerTest, ListsAcceptedEntriesInListingOrderWithOneExecutionPulse)
{
    // Nothing happens without a location.
    EXPECT_FALSE(patch->execute(0, 0, nullptr));
    EXPECT_FALSE(patch->isScanning());

    setLocation(folder.path());
    EXPECT_TRUE(frame());
    // Published by the next execution, or by this one when the scan ended within it.
    if (!done())
        frame();
    EXPECT_TRUE(done());
    // Exact, case-sensitive extensions; directories and hidden entries count like files.
    const QStringList expected = walkedNames([](const QString& name) { return name.endsWith(QLatin1String(".png")); });
    EXPECT_EQ(listedNames(), expected);
    EXPECT_EQ(expected.size(), 3);
    const TKStructurePtr list = fileList();
    ASSERT_TRUE(list && list->isArray());
    for (int64_t i = 0; i < list->count(); ++i) {
        const TKDictionaryPtr member = list->memberByIndex(i).dictionary();
        ASSERT_EQ(member->count(), 2);
        const QString name = member->value(QStringLiteral("name")).toString();
        EXPECT_EQ(member->value(QStringLiteral("url")).toString(),
                  QUrl::fromLocalFile(folder.filePath(name)).toString(QUrl::FullyEncoded));
    }
    frame();
    EXPECT_FALSE(done());
    frame();
    EXPECT_FALSE(done());
    EXPECT_EQ(error(), QString());

    // Both cases accepted: A.PNG too (after a change of the location: trailing slash).
    patch->setAcceptedFileExtensions({QStringLiteral("png"), QStringLiteral("PNG")});
    EXPECT_TRUE(scans(folder.path() + QLatin1Char('/'), true));
    EXPECT_EQ(listedNames(), walkedNames([](const QString& name) { return name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive); }));
}

TEST_F(TKPatchDirectoryScannerTest, URLsOfNamesThatNeedEncoding)
{
    QTemporaryDir spaced(QDir::tempPath() + QStringLiteral("/scan dir #XXXXXX"));
    ASSERT_TRUE(spaced.isValid());
    TKLocalFileAccess::shared().grant(spaced.path());
    const QStringList names{QStringLiteral("plain-name_1~.png"), QStringLiteral("a b%20#?.png"), QStringLiteral("Grüße.png"),
                            QStringLiteral("semi;colon[1].png")};
    for (const QString& name : names) {
        QFile file(spaced.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(scans(spaced.path(), true));
    const TKStructurePtr list = fileList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), names.size());
    for (int64_t i = 0; i < list->count(); ++i) {
        const TKDictionaryPtr member = list->memberByIndex(i).dictionary();
        const QString name = member->value(QStringLiteral("name")).toString();
        EXPECT_TRUE(names.contains(name));
        const QString url = member->value(QStringLiteral("url")).toString();
        EXPECT_EQ(url, QUrl::fromLocalFile(spaced.filePath(name)).toString(QUrl::FullyEncoded));
        EXPECT_EQ(QUrl(url).toLocalFile(), spaced.filePath(name));
    }
}

// A listed name shares its characters with the URL it ends: it still reads, ends in a null and
// changes as a string of its own, and outlives the list and the URL.
TEST_F(TKPatchDirectoryScannerTest, ListedNamesStandOnTheirOwn)
{
    setLocation(folder.path());
    frame();
    frame();
    TKStructurePtr list = fileList();
    ASSERT_TRUE(list && list->count() == 3);
    QStringList names;
    QStringList urls;
    for (int64_t i = 0; i < list->count(); ++i) {
        const TKDictionaryPtr member = list->memberByIndex(i).dictionary();
        names << member->value(QStringLiteral("name")).string();
        urls << member->value(QStringLiteral("url")).string();
    }
    const QStringList expectedNames = listedNames();
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        EXPECT_TRUE(urls[i].endsWith(QLatin1Char('/') + name));
        EXPECT_EQ(name.utf16()[name.size()], 0);
        EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(name.utf16())), name);
        QString changed = name;
        changed.append(QLatin1String("x"));
        changed.replace(0, 1, QLatin1String("Z"));
        EXPECT_EQ(changed, QLatin1Char('Z') + name.mid(1) + QLatin1Char('x'));
        EXPECT_EQ(name, expectedNames[i]);
        EXPECT_TRUE(urls[i].endsWith(name));
    }

    // The list, the URLs and the structure go; the names stay as they were.
    QTemporaryDir other;
    TKLocalFileAccess::shared().grant(other.path());
    urls.clear();
    list.reset();
    EXPECT_TRUE(scans(other.path(), true));
    EXPECT_EQ(fileList()->count(), 0);
    EXPECT_EQ(names, expectedNames);
    names.first().chop(4);
    EXPECT_EQ(names.first() + QLatin1String(".png"), expectedNames.first());
}

// A list that a reader still holds stays as it was through the scans after it, which free the
// lists that nothing holds any more.
TEST_F(TKPatchDirectoryScannerTest, HeldListsOutliveLaterScans)
{
    setLocation(folder.path());
    frame();
    frame();
    const TKStructurePtr held = fileList();
    const QStringList names = listedNames();
    ASSERT_EQ(names.size(), 3);
    for (int round = 0; round < 3; ++round)
        EXPECT_TRUE(scans(round % 2 ? folder.path() : folder.path() + QLatin1Char('/'), true));
    ASSERT_EQ(held->count(), 3);
    for (int64_t i = 0; i < held->count(); ++i) {
        const TKDictionaryPtr member = held->memberByIndex(i).dictionary();
        EXPECT_EQ(member->value(QStringLiteral("name")).toString(), names[i]);
        EXPECT_TRUE(member->value(QStringLiteral("url")).toString().endsWith(QLatin1Char('/') + names[i]));
    }
    EXPECT_EQ(listedNames(), names);
}

TEST_F(TKPatchDirectoryScannerTest, UpdateScanEdges)
{
    const QString path = folder.path();
    const QString other = folder.filePath(QStringLiteral("c.png"));
    struct Step {
        const char* what;
        QString location;
        bool update;
        bool scans;
    };
    const Step steps[] = {
        {"a new location with Update Scan true", path, true, true},
        {"unchanged", path, true, false},
        {"Update Scan turns false", path, false, false},
        {"a location change while false", other, false, false},
        {"Update Scan turns true: the current location", other, true, true},
        {"held true, unchanged", other, true, false},
        {"the same folder with a trailing slash is new", other + QLatin1Char('/'), true, true},
        {"a location change while true", path, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(scans(step.location, step.update), step.scans);
    }
    // The second folder is empty: an empty array, still a pulse.
    EXPECT_TRUE(scans(other, true));
    ASSERT_TRUE(fileList());
    EXPECT_TRUE(fileList()->isArray());
    EXPECT_EQ(fileList()->count(), 0);
}

TEST_F(TKPatchDirectoryScannerTest, PathsThatAreNoFolderKeepTheListAndReportOnce)
{
    ASSERT_TRUE(scans(folder.path(), true));
    const TKStructurePtr listed = fileList();
    ASSERT_TRUE(listed);

    const QString fifo = folder.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    QString endless;
    for (int i = 0; i < 100000; ++i)
        endless += QStringLiteral("/a");
    struct Case {
        const char* what;
        QString location;
        QString error;
    };
    const Case cases[] = {
        {"missing", folder.filePath(QStringLiteral("missing")), QStringLiteral("Couldn't load contents")},
        {"a file", folder.filePath(QStringLiteral("a.png")), QStringLiteral("Couldn't load contents")},
        {"a FIFO (never opened)", fifo, QStringLiteral("Couldn't load contents")},
        {"a tilde is a name like any other", folder.path() + QStringLiteral("/~/Pictures"), QStringLiteral("Couldn't load contents")},
        {"200,000 characters of path", endless, TKLocalFileAccess::pathTooLongErrorText()},
        {"outside the allowed folders", QStringLiteral("/proc/self"), TKLocalFileAccess::permissionErrorText(QStringLiteral("/proc/self"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setLocation(c.location);
        QElapsedTimer timer;
        timer.start();
        frame();
        frame();
        EXPECT_LT(timer.elapsed(), 2000); // a long path once took minutes
        EXPECT_FALSE(done());
        EXPECT_EQ(error(), c.error);
        EXPECT_EQ(fileList(), listed);
    }

    // A successful scan keeps the last error shown.
    EXPECT_TRUE(scans(folder.path(), true));
    EXPECT_NE(fileList(), listed);
    EXPECT_EQ(error(), TKLocalFileAccess::permissionErrorText(QStringLiteral("/proc/self")));
}

// A request that comes while a scan runs is dropped, not queued. The running scan is held at the
// permission request that an ungranted path makes on the scan's thread.
TEST_F(TKPatchDirectoryScannerTest, RequestDuringAScanIsDropped)
{
    std::mutex lock;
    std::condition_variable changed;
    bool asked = false;
    bool release = false;
    const QString ungranted = QStringLiteral("/var/tk-scanner-test-not-granted");
    TKSignalConnection connection = TKLocalFileAccess::shared().accessRequested().connect([&](const TKFileAccessRequest&) {
        std::unique_lock guard(lock);
        asked = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
    });

    const TKStructurePtr initial = fileList();
    setLocation(ungranted);
    patch->execute(0, 0, nullptr);
    {
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return asked; }));
    }
    EXPECT_TRUE(patch->isScanning());
    setLocation(folder.path());
    patch->execute(0, 0, nullptr); // dropped
    {
        std::lock_guard guard(lock);
        release = true;
        changed.notify_all();
    }
    waitForScan();
    connection.disconnect();
    frame();
    EXPECT_EQ(error(), TKLocalFileAccess::permissionErrorText(ungranted));
    EXPECT_FALSE(done());
    frame();
    EXPECT_FALSE(done());
    EXPECT_EQ(fileList(), initial);
    // The dropped location is scanned after the next change.
    EXPECT_TRUE(scans(folder.path() + QLatin1Char('/'), true));
}

TEST_F(TKPatchDirectoryScannerTest, ResultWaitsWhileTheLocationIsEmpty)
{
    // Starts a scan whose result the execution does not publish yet (one that ends within the
    // execution is published at once: then again with another spelling of the folder).
    QString location = folder.path();
    for (int attempt = 0; attempt < 50; ++attempt) {
        setLocation(location);
        frame();
        if (!done())
            break;
        frame();
        location += QLatin1Char('/');
    }
    ASSERT_FALSE(done());
    const TKStructurePtr initial = fileList();
    setLocation(QString());
    EXPECT_FALSE(frame());
    EXPECT_FALSE(done());
    EXPECT_EQ(fileList(), initial);
    setLocation(location);
    frame();
    EXPECT_TRUE(done());
    EXPECT_NE(fileList(), initial);
}

} // namespace
