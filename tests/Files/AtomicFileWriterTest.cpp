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

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs a check as an ordinary user: as is when this process is not root, else in a child process
// that has become "nobody". Answers the check's verdict.
bool asOrdinaryUser(const std::function<bool()>& check)
{
    if (::geteuid() != 0)
        return check();
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        const bool passed = ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0 && check();
        ::_exit(passed ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A file the user may not write stays as it is, though its folder may be written: the save fails
// with the system's reason, and nothing is left beside it.
TEST(AtomicFileWriterTest, AFileTheUserMayNotWriteIsNotReplaced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Any user may write the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    struct Case {
        const char* what;
        QString path;
        mode_t mode;
        bool writable; // for an ordinary user who does not own it when this test runs as root
    };
    const bool root = ::geteuid() == 0;
    const Case cases[] = {
        {"read-only for everyone", dir.filePath("p.tkcomposition"), 0444, false},
        {"writable by its owner only", dir.filePath("owned"), 0644, !root},
        {"writable by anyone", dir.filePath("shared"), 0666, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(c.path, "old", c.mode);
        const QStringList before = namesIn(QDir(dir.path()));
        const bool asExpected = asOrdinaryUser([&] {
            const files::WriteResult result = files::writeAtomically(c.path, QByteArray("new bytes"));
            const bool stayed = contentsOf(c.path) == QByteArray("old") && namesIn(QDir(dir.path())) == before;
            if (c.writable)
                return result.written && contentsOf(c.path) == QByteArray("new bytes") && modeOf(c.path) == c.mode;
            return !result.written && result.error.contains(QStringLiteral("Permission denied")) &&
                   result.error.contains(QFileInfo(c.path).fileName()) && stayed && modeOf(c.path) == c.mode;
        });
        EXPECT_TRUE(asExpected);
    }
}

// Every name the folder takes can be written, however little room it leaves for the temporary
// name; and what a killed write leaves is known as a temporary file of its target.
TEST(AtomicFileWriterTest, LongNamesSaveAndTheirTemporaryNamesAreKnown)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const int length : {1, 200, 240, 241, 248, 250, 255}) {
        SCOPED_TRACE(length);
        const QString name(length, QLatin1Char('n'));
        const files::WriteResult result = files::writeAtomically(dir.filePath(name), QByteArray("bytes"));
        EXPECT_TRUE(result.written) << result.error.toStdString();
        EXPECT_EQ(contentsOf(dir.filePath(name)), QByteArray("bytes"));
        EXPECT_EQ(namesIn(QDir(dir.path())), QStringList{name});
        QFile::remove(dir.filePath(name));
    }
    // A name of two-byte characters is cut at a character's start.
    const QString wide(127, QChar(0x00E9));
    EXPECT_TRUE(files::writeAtomically(dir.filePath(wide), QByteArray("bytes")).written);

    const QString long250(250, QLatin1Char('n'));
    struct Case {
        QString candidate;
        QString target;
        bool temporary;
    };
    const Case cases[] = {
        {".accounts.plist.0123456789abc", "accounts.plist", true},
        {".accounts.plist.0123456789ab", "accounts.plist", true},    // unpadded, as earlier writers left it
        {".accounts.plist.0123456789", "accounts.plist", false},     // too short a random part
        {".accounts.plist.bak", "accounts.plist", false},
        {".accounts.plist.0123456789ABC", "accounts.plist", false},  // not base 36 as written
        {"accounts.plist.0123456789abc", "accounts.plist", false},   // not hidden
        {".accounts.plist", "accounts.plist", false},
        {".other.plist.0123456789abc", "accounts.plist", false},
        {".accounts.plist.0123456789abc", "accounts", false},
        {"." + long250.left(240) + ".zzzzzzzzzzzzz", long250, true},
        {"." + long250 + ".zzzzzzzzzzzzz", long250, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate.toStdString());
        EXPECT_EQ(files::isTemporaryFileFor(c.candidate, c.target), c.temporary);
    }
}

} // namespace
