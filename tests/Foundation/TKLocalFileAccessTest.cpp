// The paths a composition may read: how a path is resolved before it is compared, what a grant
// covers, and who is told of a request.

#include "TKLocalFileAccess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
