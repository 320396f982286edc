#pragma once

// Writes that fail at the disk, tried in a child process of the test: the same test runs again in
// a child, once under a file-size limit (SIGXFSZ ignored, so a write past it fails with EFBIG) and
// once on a full disk (a small tmpfs mounted in a mount namespace of the child's own). The child
// runs the test's rows and checks them; the parent checks that each child passed.
//
//     const std::optional<tkwritefailure::FailingFolder> folder = tkwritefailure::FailingFolder::inChild();
//     if (!folder) {
//         tkwritefailure::expectPassingChildren();
//         return;
//     }
//     ... write the old file into folder->path(), folder->exhaust(), try the write, folder->restore(),
//     ... check the old file and folder->entries()

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tkwritefailure {

enum class Cause { fileSizeLimit, fullDisk };

inline const char* causeName(Cause cause)
{
    return cause == Cause::fileSizeLimit ? "file-size-limit" : "full-disk";
}

inline constexpr char kCauseVariable[] = "TK_WRITE_FAILURE_CAUSE";
inline constexpr char kFolderVariable[] = "TK_WRITE_FAILURE_FOLDER";
// Every write the rows make is longer than this, so that the limit cuts each of them.
inline constexpr rlim_t kFileSizeLimit = 64;
// The child's exit code when it could not mount its disk.
inline constexpr int kNoDiskExitCode = 77;

// The folder of a child, where writes fail once it is exhausted.
class FailingFolder {
public:
    // In a child: its folder, made ready for its cause (the disk mounted). None in the parent.
    static std::optional<FailingFolder> inChild()
    {
        const QString causeText = qEnvironmentVariable(kCauseVariable);
        const QString path = qEnvironmentVariable(kFolderVariable);
        if (causeText.isEmpty() || path.isEmpty())
            return std::nullopt;
        const Cause cause = causeText == QLatin1String(causeName(Cause::fullDisk)) ? Cause::fullDisk : Cause::fileSizeLimit;
        if (cause == Cause::fullDisk) {
            // The child runs in a mount namespace of its own: the mount goes with it.
            if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0700") != 0) {
                std::fprintf(stderr, "tkwritefailure: no tmpfs could be mounted: %s\n", std::strerror(errno));
                std::fflush(stderr);
                std::_Exit(kNoDiskExitCode);
            }
        } else {
            std::signal(SIGXFSZ, SIG_IGN);
        }
        return FailingFolder(cause, path);
    }

    Cause cause() const { return m_cause; }
    QString path() const { return m_path; }
    QString filePath(const QString& name) const { return QDir(m_path).filePath(name); }

    // Every write into the folder fails from now on: past the size limit, or for want of space.
    void exhaust()
    {
        if (m_cause == Cause::fileSizeLimit) {
            rlimit limit{};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
            limit.rlim_cur = kFileSizeLimit;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            return;
        }
        FILE* filler = std::fopen(QFile::encodeName(filePath(kFiller)).constData(), "wb");
        ASSERT_NE(filler, nullptr);
        std::setvbuf(filler, nullptr, _IONBF, 0);
        const std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
        }
        while (std::fwrite("f", 1, 1, filler) == 1) {
        }
        std::fclose(filler);
    }

    // Writes work again.
    void restore()
    {
        if (m_cause == Cause::fileSizeLimit) {
            rlimit limit{};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
            limit.rlim_cur = limit.rlim_max;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            return;
        }
        QFile::remove(filePath(kFiller));
    }

    // The names in the folder, hidden ones included (a temporary file left behind shows here).
    QStringList entries() const
    {
        QStringList names = QDir(m_path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        names.removeAll(kFiller);
        return names;
    }

private:
    static inline const QString kFiller = QStringLiteral("filler");

    FailingFolder(Cause cause, QString path) : m_cause(cause), m_path(std::move(path)) {}

    Cause m_cause;
    QString m_path;
};

// How a child gets a mount namespace of its own, or why it cannot.
struct Namespace {
    QStringList prefix;
    QString unavailable;
};

inline const Namespace& mountNamespace()
{
    static const Namespace found = [] {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty())
            return Namespace{{}, QStringLiteral("no unshare command")};
        // As root a mount namespace will do; otherwise a user namespace with it, where allowed.
        const QStringList prefix = ::geteuid() == 0
            ? QStringList{unshare, QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("--")}
            : QStringList{unshare, QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"), QStringLiteral("--")};
        QProcess probe;
        probe.start(prefix.front(), prefix.mid(1) + QStringList{QStringLiteral("true")});
        if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            return Namespace{{}, QStringLiteral("no mount namespace can be made here: ") + QString::fromLocal8Bit(probe.readAllStandardError()).trimmed()};
        return Namespace{prefix, {}};
    }();
    return found;
}

// In the parent: runs the current test again in a child per cause and expects each to pass. The
// full-disk child is skipped, with a message, where no mount namespace can be made.
inline void expectPassingChildren()
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_NE(test, nullptr);
    const QString filter = QStringLiteral("--gtest_filter=%1.%2").arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));
    for (const Cause cause : {Cause::fileSizeLimit, Cause::fullDisk}) {
        SCOPED_TRACE(causeName(cause));
        QStringList command{QCoreApplication::applicationFilePath(), filter};
        if (cause == Cause::fullDisk) {
            if (!mountNamespace().unavailable.isEmpty()) {
                std::printf("tkwritefailure: the full-disk rows are skipped: %s\n", qPrintable(mountNamespace().unavailable));
                continue;
            }
            command = mountNamespace().prefix + command;
        }
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kCauseVariable), QString::fromLatin1(causeName(cause)));
        environment.insert(QString::fromLatin1(kFolderVariable), folder.path());
        // The child runs the one test, whatever shard the parent is.
        environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
        environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(command.front(), command.mid(1));
        ASSERT_TRUE(child.waitForStarted(60000));
        // Far above what the rows take: the child starts a sanitized test program.
        const bool finished = child.waitForFinished(300000);
        const QString output = QString::fromLocal8Bit(child.readAll());
        ASSERT_TRUE(finished) << output.toStdString();
        if (cause == Cause::fullDisk && child.exitCode() == kNoDiskExitCode) {
            std::printf("tkwritefailure: the full-disk rows are skipped: the child could not mount a disk\n");
            continue;
        }
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
    }
}

} // namespace tkwritefailure
