#include "Files/AtomicFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

WriteResult failure(int error, const QString& what = {})
{
    const QString reason = qt_error_string(error);
    return {false, what.isEmpty() ? reason : what + QStringLiteral(": ") + reason};
}

// The file a write to path replaces: a symbolic link's target (its chain resolved), else path.
QString replacedPath(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString target = info.canonicalFilePath();
    // A dangling link: the file it names is made.
    return target.isEmpty() ? info.symLinkTarget() : target;
}

// A temporary name is "." + stem + "." + kRandomLength base-36 digits; the stem is the target's
// name, cut to what the folder's longest name leaves (at a character's start).
constexpr int kRandomLength = 13; // 36^13 > 2^64

QByteArray temporaryStem(const QByteArray& targetName, long nameMax)
{
    const qsizetype room = qsizetype(nameMax) - 2 - kRandomLength;
    if (targetName.size() <= room)
        return targetName;
    qsizetype cut = std::max<qsizetype>(room, 1);
    while (cut > 1 && (uchar(targetName[cut]) & 0xC0) == 0x80)
        --cut;
    return targetName.left(cut);
}

long folderNameMax(const QByteArray& folder)
{
    errno = 0;
    const long max = ::pathconf(folder.constData(), _PC_NAME_MAX);
    return max > 0 ? max : kDefaultNameMax;
}

// Makes a new temporary file beside the target; its mode is 0666 less the umask.
int makeTemporary(const QByteArray& prefix, QByteArray* name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = prefix + QByteArray::number(QRandomGenerator::global()->generate64(), 36).rightJustified(kRandomLength, '0');
        const int fd = ::open(name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool writeAll(int fd, const QByteArray& bytes, int* error)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd, data, size_t(left));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return false;
        }
        if (wrote == 0) {
            *error = ENOSPC;
            return false;
        }
        data += wrote;
        left -= wrote;
    }
    return true;
}

} // namespace

bool isTemporaryFileFor(const QString& candidateFileName, const QString& targetFileName, long nameMax)
{
    const QByteArray candidate = QFile::encodeName(candidateFileName);
    const QByteArray stem = temporaryStem(QFile::encodeName(targetFileName), nameMax);
    // Earlier writers did not pad the random part: 11 digits or more hold all but 1 in 5,000 of them.
    const qsizetype randomLength = candidate.size() - stem.size() - 2;
    if (randomLength < kRandomLength - 2 || randomLength > kRandomLength || !candidate.startsWith('.') ||
        candidate.mid(1, stem.size()) != stem || candidate[stem.size() + 1] != '.')
        return false;
    for (qsizetype i = stem.size() + 2; i < candidate.size(); ++i) {
        const char c = candidate[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

WriteResult writeAtomically(const QString& path, const QByteArray& bytes, const WriteOptions& options)
{
    if (path.isEmpty())
        return {false, QStringLiteral("No file name was given.")};
    const QString target = replacedPath(path);
    const QFileInfo targetInfo(target);
    const QByteArray targetName = QFile::encodeName(target);
    const QByteArray folder = QFile::encodeName(targetInfo.absolutePath());

    std::optional<mode_t> mode = options.mode;
    struct stat existing {};
    const bool exists = ::stat(targetName.constData(), &existing) == 0;
    if (exists) {
        // A file this user may not write is not replaced, although its folder would allow it.
        if (::faccessat(AT_FDCWD, targetName.constData(), W_OK, AT_EACCESS) != 0)
            return failure(errno, QStringLiteral("“%1” is not writable").arg(targetInfo.fileName()));
        if (!mode)
            mode = existing.st_mode & 07777;
    }

    QByteArray temporary;
    const QByteArray stem = temporaryStem(QFile::encodeName(targetInfo.fileName()), folderNameMax(folder));
    const int fd = makeTemporary(folder + '/' + '.' + stem + '.', &temporary);
    if (fd < 0)
        return failure(errno);
    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return failure(error);
    };
    int error = 0;
    // The replacement keeps the owner and group of what it replaces where this user may set them
    // (root always; others the group, when they belong to it).
    if (exists && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
        (void)::fchown(fd, uid_t(-1), existing.st_gid);
    // After the owner: a change of owner clears the set-id bits.
    if (mode && ::fchmod(fd, *mode) != 0)
        return abandon(errno);
    if (!writeAll(fd, bytes, &error))
        return abandon(error);
    // A write that fails at the disk (space, quota, I/O) may be seen only here.
    if (options.sync && ::fsync(fd) != 0)
        return abandon(errno);
    if (::close(fd) != 0) {
        const int closeError = errno;
        ::unlink(temporary.constData());
        return failure(closeError);
    }
    if (::rename(temporary.constData(), targetName.constData()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.constData());
        return failure(renameError);
    }
    if (options.sync) {
        // The rename itself is durable once the folder is synced; a folder that cannot be synced
        // (some file systems refuse it) still holds the new file.
        const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0) {
            ::fsync(folderFd);
            ::close(folderFd);
        }
    }
    return {true, {}};
}

} // namespace files
