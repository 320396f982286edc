// The paths a composition may read: how a path is resolved before it is compared, what a grant
// covers, and who is told of a request.

#include "TKFileReading.h"
#include "TKLocalFileAccess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class TKLocalFileAccessTest : public testing::Test {
protected:
    void SetUp() override
    {
        TKLocalFileAccess::shared().reset();
        ASSERT_TRUE(dir.isValid());
        root = QFileInfo(dir.path()).canonicalFilePath();
        ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("real/inner")));
        QFile file(root + QStringLiteral("/real/file.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QFile::link(root + QStringLiteral("/real"), root + QStringLiteral("/link")));
    }
    void TearDown() override { TKLocalFileAccess::shared().reset(); }

    QTemporaryDir dir;
    QString root; // the folder's canonical path
};

} // namespace

TEST_F(TKLocalFileAccessTest, ResolvedPaths)
{
    const QString tooLong = QStringLiteral("/a").repeated(2048);
    struct Case {
        const char* what;
        QString path;
        QString resolved;
    };
    const Case cases[] = {
        {"an existing file through a link", root + QStringLiteral("/link/file.json"), root + QStringLiteral("/real/file.json")},
        {"a missing name in a linked folder", root + QStringLiteral("/link/new.json"), root + QStringLiteral("/real/new.json")},
        {"missing folders below a link", root + QStringLiteral("/link/x/y/z"), root + QStringLiteral("/real/x/y/z")},
        {"a name below a file", root + QStringLiteral("/link/file.json/x"), root + QStringLiteral("/real/file.json/x")},
        {"dot and dot-dot, cleaned as written", root + QStringLiteral("/real/./inner/../file.json"), root + QStringLiteral("/real/file.json")},
        {"a trailing slash", root + QStringLiteral("/link/"), root + QStringLiteral("/real")},
        {"the root", QStringLiteral("/"), QStringLiteral("/")},
        {"nothing", QString(), QString()},
        {"4,096 bytes", tooLong, QString()},
        {"4,094 bytes, missing from the first name on", tooLong.left(4094), tooLong.left(4094)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(TKLocalFileAccess::resolvedPath(c.path), c.resolved);
        EXPECT_LT(timer.elapsed(), 1000);
    }
    // A relative path counts from the working directory.
    EXPECT_EQ(TKLocalFileAccess::resolvedPath(QStringLiteral("x.json")), QDir::current().canonicalPath() + QStringLiteral("/x.json"));
}

TEST_F(TKLocalFileAccessTest, GrantsCoverTheirPathAndWhatLiesBelowAFolder)
{
    TKLocalFileAccess& access = TKLocalFileAccess::shared();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("realm")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/realm"), root + QStringLiteral("/real/inner/out")));
    access.grant(root + QStringLiteral("/link/file.json"));
    EXPECT_TRUE(access.isGranted(root + QStringLiteral("/real/file.json")));
    EXPECT_FALSE(access.isGranted(root + QStringLiteral("/real/other.json")));
    EXPECT_FALSE(access.isGranted(root + QStringLiteral("/real")));

    access.grant(root + QStringLiteral("/link/inner"));
    EXPECT_TRUE(access.isGranted(root + QStringLiteral("/real/inner/new/deep.json")));
    EXPECT_FALSE(access.isGranted(root + QStringLiteral("/real/innerwear.json"))); // shares the name's start only
    EXPECT_FALSE(access.isGranted(root + QStringLiteral("/real/inner/out/x.json"))); // a link out of the folder
}

// A request reaches those who listen once per composition and path; another composition asking
// for the same path is told again, and a grant lets both ask anew.
TEST_F(TKLocalFileAccessTest, RequestsNameTheirComposition)
{
    TKLocalFileAccess& access = TKLocalFileAccess::shared();
    std::vector<TKFileAccessRequest> heard;
    const TKSignalConnection connection = access.accessRequested().connect([&](const TKFileAccessRequest& request) { heard.push_back(request); });
    auto first = std::make_shared<int>(1);
    auto second = std::make_shared<int>(2);
    const QString wanted = root + QStringLiteral("/link/file.json");

    access.requestAccess(wanted, first);
    access.requestAccess(root + QStringLiteral("/real/file.json"), first);
    access.requestAccess(wanted, second);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].path, root + QStringLiteral("/real/file.json"));
    EXPECT_TRUE(heard[0].isFrom(first));
    EXPECT_FALSE(heard[0].isFrom(second));
    EXPECT_TRUE(heard[1].isFrom(second));
    EXPECT_FALSE(heard[1].isFrom(nullptr));

    access.grant(wanted);
    access.requestAccess(wanted, first);
    EXPECT_EQ(heard.size(), 3u);

    // A composition gone matches no later one, even at the same address.
    first.reset();
    auto later = std::make_shared<int>(3);
    EXPECT_FALSE(heard[0].isFrom(later));
}

namespace {

// Replaces what is at `path` with a symbolic link to target.
bool replaceWithLink(const QString& path, const QString& target)
{
    const QFileInfo info(path);
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
    return removed && QFile::link(target, path);
}

QByteArray readDescriptor(int fd)
{
    QByteArray bytes(64, '\0');
    const ssize_t n = fd >= 0 ? ::read(fd, bytes.data(), size_t(bytes.size())) : -1;
    return n < 0 ? QByteArray() : bytes.left(n);
}

} // namespace

// A path resolved and compared while it was all real folders and files, opened after one of its
// parts became a link: refused, whether the link leads out of the grant or within it, with openat2
// and with the walk a component at a time.
TEST_F(TKLocalFileAccessTest, LinksPutInAResolvedPathAreNotFollowed)
{
    TKLocalFileAccess& access = TKLocalFileAccess::shared();
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    };
    struct Case {
        const char* what;
        QString swapped; // what becomes a link, relative to the granted folder
        QString target;  // where the link leads, relative to the test's folder
    };
    const Case cases[] = {
        {"nothing swapped", QString(), QString()},
        {"the file, to a file outside", QStringLiteral("dir/file.txt"), QStringLiteral("outside/dir/file.txt")},
        {"its folder, to a folder outside", QStringLiteral("dir"), QStringLiteral("outside/dir")},
        {"the file, to another file of the grant", QStringLiteral("dir/file.txt"), QStringLiteral("granted/other.txt")},
        {"the granted folder itself, to a folder outside", QStringLiteral("."), QStringLiteral("outside")},
    };
    for (const bool openat2 : {true, false}) {
        TKLocalFileAccess::setOpenat2Enabled(openat2);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(openat2 ? "openat2: " : "walk: ") + c.what);
            access.reset();
            const QString granted = root + QStringLiteral("/granted");
            for (const QString& folder : {granted, root + QStringLiteral("/outside")}) {
                if (QFileInfo(folder).isSymLink())
                    QFile::remove(folder);
                QDir(folder).removeRecursively();
            }
            ASSERT_TRUE(write(granted + QStringLiteral("/dir/file.txt"), "inside"));
            ASSERT_TRUE(write(granted + QStringLiteral("/other.txt"), "other"));
            ASSERT_TRUE(write(root + QStringLiteral("/outside/dir/file.txt"), "outside"));
            access.grant(granted);
            const QString path = granted + QStringLiteral("/dir/file.txt");
            const QString resolved = TKLocalFileAccess::resolvedPath(path);
            ASSERT_TRUE(access.isGranted(resolved));

            if (!c.swapped.isEmpty()) {
                const QString at = c.swapped == QLatin1String(".") ? granted : granted + QLatin1Char('/') + c.swapped;
                ASSERT_TRUE(replaceWithLink(at, root + QLatin1Char('/') + c.target));
            }
            const TKGrantedDescriptor opened = access.openGrantedResolved(resolved, O_RDONLY);
            EXPECT_TRUE(opened.isGranted());
            EXPECT_EQ(readDescriptor(opened.fd()), c.swapped.isEmpty() ? QByteArray("inside") : QByteArray());
            // Read by its path, as written: never the outside bytes.
            const std::optional<QByteArray> read = TKFileReading::readGrantedFile(path).bytes;
            EXPECT_NE(read.value_or(QByteArray()), QByteArray("outside"));
            const TKOpenedFile opened2 = access.openGrantedRegularFile(path, 1024);
            EXPECT_NE(opened2.readAll().value_or(QByteArray()), QByteArray("outside"));
        }
    }
    TKLocalFileAccess::setOpenat2Enabled(true);

    // A path with "..", or not absolute, is not taken as resolved.
    access.reset();
    access.grant(root + QStringLiteral("/real"));
    for (const QString& unclean : {root + QStringLiteral("/real/../link/file.json"), QStringLiteral("real/file.json")}) {
        const TKGrantedDescriptor opened = access.openGrantedResolved(unclean, O_RDONLY);
        EXPECT_LT(opened.fd(), 0) << unclean.toStdString();
    }
}

// "/", the home folder and the folders that hold it are never asked for (no notice can grant
// them); other paths are.
// A file opened for reading is checked on what was opened: under a grant, a regular file, within
// its size; a FIFO is never waited for; each refusal names the path and why.
TEST_F(TKLocalFileAccessTest, RegularFilesAreCheckedOnWhatWasOpened)
{
    using Outcome = TKOpenedFile::Outcome;
    TKLocalFileAccess& access = TKLocalFileAccess::shared();
    const QString granted = root + QStringLiteral("/granted");
    const QString outside = root + QStringLiteral("/outside.json");
    ASSERT_TRUE(QDir(granted).mkpath(QStringLiteral("folder")));
    const auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return path;
    };
    const QString small = write(granted + QStringLiteral("/small.json"), "{\"a\": 1}");
    write(outside, "outside");
    const QString fifo = granted + QStringLiteral("/pipe.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString sparse = granted + QStringLiteral("/sparse.json");
    {
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize((qint64(64) << 20) + 1)); // holes: nothing written
    }
    ASSERT_TRUE(QFile::link(outside, granted + QStringLiteral("/link.json")));
    access.grant(granted);
    access.grant(QStringLiteral("/dev/null"));

    const qint64 mebibytes64 = qint64(64) << 20;
    struct Case {
        const char* what;
        QString path;
        qint64 limit;
        Outcome outcome;
        QString error;
    };
    const Case cases[] = {
        {"a regular file", small, mebibytes64, Outcome::opened, QString()},
        {"a regular file at its limit", small, 8, Outcome::opened, QString()},
        {"a FIFO", fifo, mebibytes64, Outcome::notRegularFile, QStringLiteral("“%1” is not a regular file.").arg(fifo)},
        {"a folder", granted + QStringLiteral("/folder"), mebibytes64, Outcome::notRegularFile,
         QStringLiteral("“%1/folder” is not a regular file.").arg(granted)},
        {"a device", QStringLiteral("/dev/null"), mebibytes64, Outcome::notRegularFile,
         QStringLiteral("“/dev/null” is not a regular file.")},
        {"past 64 MiB", sparse, mebibytes64, Outcome::tooLarge, QStringLiteral("“%1” is larger than 64 MiB.").arg(sparse)},
        {"past a limit in bytes", small, 7, Outcome::tooLarge, QStringLiteral("“%1” is larger than 7 bytes.").arg(small)},
        {"missing", granted + QStringLiteral("/missing.json"), mebibytes64, Outcome::cannotOpen,
         QStringLiteral("“%1/missing.json” cannot be read: No such file or directory.").arg(granted)},
        {"outside every grant", outside, mebibytes64, Outcome::notGranted, TKLocalFileAccess::permissionErrorText(outside)},
        {"a link in the grant to a file outside", granted + QStringLiteral("/link.json"), mebibytes64, Outcome::notGranted,
         TKLocalFileAccess::permissionErrorText(granted + QStringLiteral("/link.json"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TKOpenedFile file = access.openGrantedRegularFile(c.path, c.limit);
        EXPECT_EQ(file.outcome, c.outcome);
        EXPECT_EQ(file.errorText(c.path), c.error);
        if (c.outcome == Outcome::opened) {
            ASSERT_GE(file.descriptor.fd(), 0);
            // Opened without blocking, and read from the descriptor.
            EXPECT_TRUE(::fcntl(file.descriptor.fd(), F_GETFL) & O_NONBLOCK);
            EXPECT_EQ(file.readAll(), std::optional<QByteArray>("{\"a\": 1}"));
        } else {
            EXPECT_LT(file.descriptor.fd(), 0);
            EXPECT_FALSE(file.readAll());
        }
    }

    // A path the user named needs no grant; the same checks hold.
    access.reset();
    EXPECT_EQ(TKLocalFileAccess::openRegularFile(small, 64).readAll(), std::optional<QByteArray>("{\"a\": 1}"));
    EXPECT_EQ(TKLocalFileAccess::openRegularFile(granted + QStringLiteral("/link.json"), 64).readAll(),
              std::optional<QByteArray>("outside"));
    EXPECT_EQ(TKLocalFileAccess::openRegularFile(fifo, 64).outcome, Outcome::notRegularFile);
    EXPECT_EQ(TKLocalFileAccess::openRegularFile(QString(), 64).outcome, Outcome::cannotOpen);
}

TEST_F(TKLocalFileAccessTest, PathsThatHoldEverythingAreNeverAskedFor)
{
    const QString home = QDir::homePath();
    struct Case {
        const char* what;
        QString path;
        bool tooBroad;
    };
    const Case cases[] = {
        {"the root", QStringLiteral("/"), true},
        {"the root, spelt longer", QStringLiteral("/./"), true},
        {"the home folder", home, true},
        {"the home folder with a slash", home + QLatin1Char('/'), true},
        {"the folder holding it", QFileInfo(home).path(), QFileInfo(home).path() != home},
        {"a folder of the test", root + QStringLiteral("/real"), false},
        {"a file", root + QStringLiteral("/real/file.json"), false},
    };
    TKLocalFileAccess& access = TKLocalFileAccess::shared();
    std::vector<TKFileAccessRequest> heard;
    const TKSignalConnection connection = access.accessRequested().connect([&](const TKFileAccessRequest& request) { heard.push_back(request); });
    auto composition = std::make_shared<int>(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        heard.clear();
        EXPECT_EQ(TKLocalFileAccess::isTooBroadToGrant(c.path), c.tooBroad);
        access.requestAccess(c.path, composition);
        EXPECT_EQ(heard.size(), c.tooBroad ? 0u : 1u);
    }
}

// Each composition keeps its own latest requests: one that asks for ever more paths forgets only
// its own, and another's request is still remembered (not asked again).
TEST_F(TKLocalFileAccessTest, EachCompositionKeepsItsOwnRequests)
{
    TKLocalFileAccess& access = TKLocalFileAccess::shared();
    size_t heard = 0;
    const TKSignalConnection connection = access.accessRequested().connect([&](const TKFileAccessRequest&) { ++heard; });
    auto quiet = std::make_shared<int>(1);
    auto noisy = std::make_shared<int>(2);
    const QString wanted = root + QStringLiteral("/real/file.json");
    access.requestAccess(wanted, quiet);
    const size_t asks = 3 * TKLocalFileAccess::kMaximumRememberedRequests;
    for (size_t i = 0; i < asks; ++i)
        access.requestAccess(root + QStringLiteral("/real/n%1.json").arg(i), noisy);
    EXPECT_EQ(heard, asks + 1);
    access.requestAccess(wanted, quiet);
    EXPECT_EQ(heard, asks + 1) << "the quiet composition's request was forgotten";
    // The noisy one's first requests are forgotten: asked again.
    access.requestAccess(root + QStringLiteral("/real/n0.json"), noisy);
    EXPECT_EQ(heard, asks + 2);

    // A composition gone takes its requests with it.
    noisy.reset();
    auto later = std::make_shared<int>(3);
    access.requestAccess(root + QStringLiteral("/real/n1.json"), later);
    EXPECT_EQ(heard, asks + 3);
}
