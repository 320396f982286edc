// The atomic writer on its own: where the bytes go, what mode the file gets, and what a failure
// leaves (the target as it was, no temporary file). Failures at the disk itself are tried where
// each writer is used (tests/Support/TKWriteFailure.h).

#include "Files/AtomicFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include <sys/stat.h>

namespace {

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

QStringList namesIn(const QDir& dir)
{
    return dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(AtomicFileWriterTest, WritesReplaceTheTargetWithItsMode)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const mode_t mask = ::umask(022);
    struct Case {
        const char* what;
        std::function<QString()> prepare; // answers the path written to
        std::optional<mode_t> mode;
        QString replaced; // the file that gets the bytes
        mode_t expectedMode;
    };
    const Case cases[] = {
        {"a new file: 0666 less the umask", [&] { return dir.filePath("new"); }, std::nullopt, dir.filePath("new"), 0644},
        {"an existing file keeps its mode",
         [&] {
             QFile file(dir.filePath("existing"));
             file.open(QIODevice::WriteOnly);
             file.write("old");
             file.close();
             ::chmod(QFile::encodeName(file.fileName()).constData(), 0640);
             return file.fileName();
         },
         std::nullopt, dir.filePath("existing"), 0640},
        {"a mode given wins", [&] { return dir.filePath("private"); }, mode_t(0600), dir.filePath("private"), 0600},
        {"a link: its target is replaced, the link stays",
         [&] {
             QFile target(dir.filePath("linked-target"));
             target.open(QIODevice::WriteOnly);
             target.write("old");
             target.close();
             QFile::link(target.fileName(), dir.filePath("link"));
             return dir.filePath("link");
         },
         std::nullopt, dir.filePath("linked-target"), 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = c.prepare();
        const QStringList before = namesIn(QDir(dir.path()));
        const files::WriteResult result = files::writeAtomically(path, QByteArray("new bytes"), {.mode = c.mode});
        EXPECT_TRUE(result.written) << result.error.toStdString();
        EXPECT_TRUE(result.error.isEmpty());
        EXPECT_EQ(contentsOf(c.replaced), QByteArray("new bytes"));
        EXPECT_EQ(modeOf(c.replaced), c.expectedMode);
        QStringList expected = before;
        if (!expected.contains(QFileInfo(path).fileName()))
            expected.append(QFileInfo(path).fileName());
        expected.sort();
        EXPECT_EQ(namesIn(QDir(dir.path())), expected) << "no temporary file is left";
    }
    EXPECT_TRUE(QFileInfo(dir.filePath("link")).isSymLink());
    ::umask(mask);
}

TEST(AtomicFileWriterTest, AFailureLeavesEverythingAsItWas)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("closed"));
    {
        QFile kept(dir.filePath("closed/kept"));
        ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
        kept.write("kept");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath("closed")).constData(), 0500), 0);
    struct Case {
        const char* what;
        QString path;
    };
    const Case cases[] = {
        {"no such folder", dir.filePath("missing/file")},
        {"a folder where the file would be", dir.filePath("folder")},
        {"no name", QString()},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Root may write into a folder of mode 0500.
    if (::geteuid() != 0)
        all.push_back({"a folder that cannot be written", dir.filePath("closed/kept")});
    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        const QStringList before = namesIn(QDir(dir.path()));
        const files::WriteResult result = files::writeAtomically(c.path, QByteArray("new bytes"));
        EXPECT_FALSE(result.written);
        EXPECT_FALSE(result.error.isEmpty());
        EXPECT_EQ(namesIn(QDir(dir.path())), before);
        EXPECT_TRUE(QFileInfo(dir.filePath("folder")).isDir());
        EXPECT_EQ(namesIn(QDir(dir.filePath("closed"))), QStringList{"kept"});
        EXPECT_EQ(contentsOf(dir.filePath("closed/kept")), QByteArray("kept"));
    }
    ::chmod(QFile::encodeName(dir.filePath("closed")).constData(), 0700);
}

} // namespace
