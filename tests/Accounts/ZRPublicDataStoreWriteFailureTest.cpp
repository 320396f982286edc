// The accounts' names file on a disk that fails (past a file-size limit, full): the save says so,
// and the file keeps what it held, whole and readable, with no temporary file beside it.

#include "ZRAccountsTestSupport.h"
#include "ZRPublicDataStore.h"

#include "Support/TKWriteFailure.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

TEST(ZRPublicDataStoreWriteFailureTest, AFailedSaveKeepsTheStoredNames)
{
    zrtest::ensureApplication();
    const std::optional<tkwritefailure::FailingFolder> failing = tkwritefailure::FailingFolder::inChild();
    if (!failing) {
        tkwritefailure::expectPassingChildren();
        return;
    }
    tkwritefailure::FailingFolder folder = *failing;
    // The store's group folder is the failing folder.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    ASSERT_TRUE(QDir().mkpath(base));
    const QString group = QStringLiteral("write-failure.group");
    ASSERT_TRUE(QFile::link(folder.path(), base + QLatin1Char('/') + group));
    const ZRPublicDataStore store([group] { return std::optional<QString>(group); });

    const QVariantMap stored{{QStringLiteral("alice-uuid"), QStringLiteral("ZarelConnect")}};
    ASSERT_TRUE(store.save(stored, QStringLiteral("accounts.plist")));
    const QByteArray before = [&] {
        QFile file(folder.filePath(QStringLiteral("accounts.plist")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(before.isEmpty());

    QVariantMap more = stored;
    for (int i = 0; i < 20; ++i)
        more.insert(QStringLiteral("account-%1").arg(i), QStringLiteral("ZarelConnect"));
    folder.exhaust();
    const bool saved = store.save(more, QStringLiteral("accounts.plist"));
    folder.restore();

    EXPECT_FALSE(saved);
    QFile file(folder.filePath(QStringLiteral("accounts.plist")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    EXPECT_EQ(folder.entries(), QStringList{QStringLiteral("accounts.plist")});
    const ZRPublicDataStore::File read = store.load(QStringLiteral("accounts.plist"), false);
    EXPECT_EQ(read.state, ZRPublicDataStore::File::State::read);
    EXPECT_EQ(read.dictionary, stored);
}

} // namespace
