/*
 * Keeps dictionaries of strings as XML property lists, one file per key, in a data folder whose
 * permissions it narrows to the owner. save(), load() and setAside() find the folder through
 * folder() and pass it to static counterparts that work on any given folder. What
 * writeStringDictionary() emits must stay within what readStringDictionary() accepts, so the two
 * change together. loadFrom() tells a missing file from an unreadable or damaged one, setAsideIn()
 * renames a file out of the way, and removeLeftoversIn() clears temporary files that interrupted
 * writes left behind.
 */
#include "ZRPublicDataStore.h"

#include "ZRAccountLog.h"
#include "ZRSetAside.h"

#include "Files/AtomicFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Without leases to tell whether a file is open, a leftover counts as abandoned at this age only:
// a write takes far less.
constexpr std::chrono::seconds kAbandonedAge{600};

// Joins the two parts of the file time, so 5 s and 250000000 ns become 5.25 s, and cuts it to the
// precision of the system clock, to be comparable with the caller's cutoff.
std::chrono::system_clock::time_point modifiedAt(const struct stat& node)
{
    const auto since = std::chrono::seconds(node.st_mtim.tv_sec) + std::chrono::nanoseconds(node.st_mtim.tv_nsec);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

// Reads a property list of one dictionary of strings, and nothing else.
std::optional<QVariantMap> readStringDictionary(const QByteArray& bytes, QString* reason)
{
    QXmlStreamReader xml(bytes);
    QVariantMap dictionary;
    // A file {a: b} goes start, plist, dict at the opening tags, then afterKey once "a" is read
    // and back to dict once "b" is read; the closing tags lead to afterDict and end. Any other
    // order fails with the reason for that state.
    enum class State { start, plist, dict, key, afterKey, value, afterDict, end } state = State::start;
    QString key;
    auto fail = [&](const QString& why) {
        *reason = why;
        return std::nullopt;
    };
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartDocument || token == QXmlStreamReader::DTD || token == QXmlStreamReader::Comment
            || token == QXmlStreamReader::EndDocument || token == QXmlStreamReader::ProcessingInstruction)
            continue;
        // The writer indents its output, so whitespace between elements is expected; other text
        // there falls through to the switch and fails.
        if (token == QXmlStreamReader::Characters && xml.isWhitespace() && state != State::key && state != State::value)
            continue;
        if (token == QXmlStreamReader::EntityReference)
            return fail(QStringLiteral("an entity reference"));
        const QStringView name = xml.name();
        switch (state) {
        case State::start:
            if (token != QXmlStreamReader::StartElement || name != QLatin1String("plist"))
                return fail(QStringLiteral("no property list"));
            state = State::plist;
            break;
        case State::plist:
            if (token != QXmlStreamReader::StartElement || name != QLatin1String("dict"))
                return fail(QStringLiteral("the root is not a dictionary"));
            state = State::dict;
            break;
        case State::dict:
            if (token == QXmlStreamReader::EndElement) {
                state = State::afterDict;
            } else if (token == QXmlStreamReader::StartElement && name == QLatin1String("key")) {
                // Reads up to and including the closing tag, so the loop never sees the text or
                // the end of a key. A nested element raises an error in the reader.
                key = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                state = State::afterKey;
            } else {
                return fail(QStringLiteral("a dictionary entry without its key"));
            }
            break;
        case State::afterKey:
            if (token != QXmlStreamReader::StartElement || name != QLatin1String("string"))
                return fail(QStringLiteral("the value of \"%1\" is not a string").arg(key));
            // A key that occurs twice keeps its last value, as insert() replaces the earlier one.
            dictionary.insert(key, xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement));
            state = State::dict;
            break;
        case State::afterDict:
            if (token != QXmlStreamReader::EndElement)
                return fail(QStringLiteral("more than one value"));
            state = State::end;
            break;
        default:
            return fail(QStringLiteral("content after the property list"));
        }
    }
    // Errors raised inside readElementText() end the loop and surface here. They are checked
    // before the state, so that the report carries the line and cause instead of just
    // "incomplete".
    if (xml.hasError())
        return fail(QStringLiteral("unreadable XML at line %1: %2").arg(xml.lineNumber()).arg(xml.errorString()));
    if (state != State::end)
        return fail(QStringLiteral("an incomplete property list"));
    return dictionary;
}

QByteArray writeStringDictionary(const QVariantMap& dictionary)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"));
    xml.writeStartElement(QStringLiteral("plist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    xml.writeStartElement(QStringLiteral("dict"));
    // The map iterates in key order, so equal dictionaries give equal bytes.
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it) {
        xml.writeTextElement(QStringLiteral("key"), it.key());
        xml.writeTextElement(QStringLiteral("string"), it.value().toString());
    }
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

// Why a file of the folder could not be read: the folder itself when it cannot be opened.
QString whyUnreadable(const QString& folder, const QString& key, int error)
{
    // Permission can be lacking on the folder or on the file, and the error code is the same for
    // both. Opening the folder tells them apart, and the original error arrives as a parameter
    // because that open may change errno.
    if (error == EACCES) {
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return QStringLiteral("the folder %1 cannot be read: %2").arg(folder, qt_error_string(errno));
        ::close(fd);
    }
    return QStringLiteral("\"%1\" could not be read: %2").arg(key, qt_error_string(error));
}

// Checks the stored types without converting: a number is refused although toString() could write
// it, since it would come back as a string. An empty map passes.
bool isStringDictionary(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = value.toMap();
    return std::all_of(map.begin(), map.end(), [](const QVariant& item) { return item.typeId() == QMetaType::QString; });
}

} // namespace

ZRPublicDataStore::ZRPublicDataStore(std::function<std::optional<QString>()> groupIdentifier)
    : m_groupIdentifier(std::move(groupIdentifier))
{
}

std::optional<QString> ZRPublicDataStore::folder() const
{
    QString path;
    // Asked on each call, so a group that the host changes later takes effect with the next save
    // or load.
    const std::optional<QString> group = m_groupIdentifier ? m_groupIdentifier() : std::nullopt;
    if (group) {
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        // A group name is one folder name, nothing that climbs out of the data folder.
        if (base.isEmpty() || group->isEmpty() || group->contains(QLatin1Char('/')) || *group == QLatin1String(".")
            || *group == QLatin1String(".."))
            return std::nullopt;
        path = base + QLatin1Char('/') + *group;
    } else {
        path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (path.isEmpty())
            return std::nullopt;
    }
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (!QFileInfo(path).isDir()) {
        if (!QDir().mkpath(path))
            return std::nullopt;
        QFile::setPermissions(path, ownerOnly);
    } else if (QFile::permissions(path) & ~(ownerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser)) {
        // The records' names are the user's own business.
        QFile::setPermissions(path, ownerOnly);
    }
    return path;
}

bool ZRPublicDataStore::save(const QVariant& value, const QString& key) const
{
    const std::optional<QString> place = folder();
    if (!place)
        return false;
    return saveIn(*place, value, key);
}

bool ZRPublicDataStore::saveIn(const QString& folder, const QVariant& value, const QString& key, QString* problem)
{
    bool saved = false;
    if (isStringDictionary(value)) {
        // The mode keeps the file readable by its owner only, whatever the folder allows.
        const files::WriteResult written =
            files::writeAtomically(folder + QLatin1Char('/') + key, writeStringDictionary(value.toMap()), {.mode = 0600});
        saved = written.written;
        if (!saved) {
            ZRAccountLog::log(QStringLiteral("\"%1\" could not be written: %2").arg(key, written.error));
            if (problem)
                *problem = QStringLiteral("\"%1\" could not be written: %2").arg(key, written.error);
        }
    } else if (problem) {
        *problem = QStringLiteral("\"%1\" takes a dictionary of strings only").arg(key);
    }
    ZRAccountLog::log(saved ? QStringLiteral("Account saving success") : QStringLiteral("Account saving failed"));
    return saved;
}

ZRPublicDataStore::File ZRPublicDataStore::load(const QString& key, bool logged) const
{
    const std::optional<QString> place = folder();
    if (!place) {
        if (logged)
            ZRAccountLog::log(QStringLiteral("Account loading failed"), true);
        return {File::State::noFolder, {}, QStringLiteral("there is no folder for \"%1\"").arg(key)};
    }
    if (logged)
        ZRAccountLog::log(QStringLiteral("Account loading success") + QStringLiteral(" storage url = ")
            + QUrl::fromLocalFile(*place + QLatin1Char('/') + key).toString());
    return loadFrom(*place, key);
}

ZRPublicDataStore::File ZRPublicDataStore::loadFrom(const QString& folder, const QString& key)
{
    using State = File::State;
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + key);
    // Only a regular file is opened: a FIFO would hang the reader, a device would be read.
    struct stat node {};
    // Follows symbolic links, so a link to a regular file is accepted. A missing file is a state
    // of its own without a problem text; any other failure is unreadable.
    if (::stat(path.constData(), &node) != 0) {
        if (errno == ENOENT)
            return {State::missing, {}, {}};
        return {State::unreadable, {}, whyUnreadable(folder, key, errno)};
    }
    const auto notAFile = [&](mode_t mode) {
        return File{State::notAFile, {}, QStringLiteral("\"%1\" is %2, not a file").arg(key, ZRSetAside::kindOfNode(mode))};
    };
    if (!S_ISREG(node.st_mode))
        return notAFile(node.st_mode);
    if (node.st_size > kMaximumFileSize)
        return {State::damaged, {}, QStringLiteral("\"%1\" is larger than %2 bytes").arg(key).arg(kMaximumFileSize)};
    // Should a FIFO or a terminal take the file's place after the check above, these flags keep
    // the open from blocking and from acquiring a controlling terminal.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {State::unreadable, {}, whyUnreadable(folder, key, errno)};
    // What was opened is what is read: it may have been replaced since it was looked at.
    if (::fstat(fd, &node) != 0 || !S_ISREG(node.st_mode)) {
        ::close(fd);
        return notAFile(node.st_mode);
    }
    // One byte more than allowed, to notice a file that grew after its size was taken: a file of
    // exactly the limit leaves that byte unused and is accepted, one byte more fills the buffer
    // and is damaged.
    QByteArray bytes(kMaximumFileSize + 1, Qt::Uninitialized);
    qsizetype length = 0;
    // A read may return less than asked for, so it repeats until the end of the file or a full
    // buffer; an interruption by a signal is no failure.
    while (length < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + length, size_t(bytes.size() - length));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved first, because close() may overwrite errno before the message is built.
            const int error = errno;
            ::close(fd);
            return {State::unreadable, {}, QStringLiteral("\"%1\" could not be read: %2").arg(key, qt_error_string(error))};
        }
        if (got == 0)
            break;
        length += got;
    }
    ::close(fd);
    if (length > kMaximumFileSize)
        return {State::damaged, {}, QStringLiteral("\"%1\" is larger than %2 bytes").arg(key).arg(kMaximumFileSize)};
    bytes.truncate(length);
    QString reason;
    if (std::optional<QVariantMap> dictionary = readStringDictionary(bytes, &reason))
        return {State::read, std::move(*dictionary), {}};
    return {State::damaged, {}, QStringLiteral("\"%1\" %2").arg(key, reason)};
}

std::optional<QString> ZRPublicDataStore::setAside(const QString& key) const
{
    const std::optional<QString> place = folder();
    if (!place)
        return std::nullopt;
    return setAsideIn(*place, key);
}

std::optional<QString> ZRPublicDataStore::setAsideIn(const QString& folder, const QString& key)
{
    const auto exists = [&](const QString& name) {
        // lstat() also finds a dangling link, which stat() would call absent; its name counts as
        // taken, since rename() would replace it.
        struct stat node {};
        return ::lstat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &node) == 0;
    };
    const std::optional<QString> aside = ZRSetAside::nameFor(key, exists);
    // Both names lie in the same folder, so the rename moves the file as it is, without copying.
    // The caller gets the new name, or nothing when no name was found or the rename failed.
    if (!aside
        || ::rename(QFile::encodeName(folder + QLatin1Char('/') + key).constData(), QFile::encodeName(folder + QLatin1Char('/') + *aside).constData())
            != 0)
        return std::nullopt;
    return aside;
}

QStringList ZRPublicDataStore::removeLeftoversIn(const QString& folder, const QStringList& keys,
                                                  std::chrono::system_clock::time_point before)
{
    QStringList removed;
    const QByteArray encodedFolder = QFile::encodeName(folder);
    DIR* dir = ::opendir(encodedFolder.constData());
    if (!dir)
        return removed;
    QStringList hidden;
    // Possible targets are the given keys and every visible name in the folder. The listing is
    // finished before a hidden name is judged, because its target may be listed after it.
    QStringList targets = keys;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        (name.startsWith(QLatin1Char('.')) ? hidden : targets).append(name);
    }
    const int folderFd = ::dirfd(dir);
    // No limit and a failed query both give -1, and either way the default length is used.
    errno = 0;
    const long folderNameMax = ::fpathconf(folderFd, _PC_NAME_MAX);
    const long nameMax = folderNameMax > 0 ? folderNameMax : files::kDefaultNameMax;
    for (const QString& name : hidden) {
        // ".<target>.<random>": a target that is gone still shows in its leftover's name.
        const QString named = name.mid(1, name.lastIndexOf(QLatin1Char('.')) - 1);
        const bool leftover = files::isTemporaryFileFor(name, named, nameMax)
            || std::any_of(targets.begin(), targets.end(), [&](const QString& target) { return files::isTemporaryFileFor(name, target, nameMax); });
        if (!leftover)
            continue;
        const QByteArray encoded = QFile::encodeName(name);
        // A symbolic link fails to open and is skipped, and a FIFO does not block. The checks that
        // follow use this descriptor, not the name.
        const int fd = ::openat(folderFd, encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat node {};
        // Only regular files strictly older than the cutoff go on; one modified exactly at it is
        // kept.
        if (::fstat(fd, &node) != 0 || !S_ISREG(node.st_mode) || !(modifiedAt(node) < before)) {
            ::close(fd);
            continue;
        }
        // A write lease is granted only while no other descriptor has the file open: a write that
        // still runs keeps its file. Held while the name goes, so that none opens it meanwhile.
        bool open = false;
        if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0)
            open = errno == EAGAIN || errno == EBUSY || modifiedAt(node) > before - kAbandonedAge;
        struct stat current {};
        // The name may have passed to another file since the open, so it is removed only while it
        // still leads to the same inode on the same device. Only names really unlinked are
        // reported.
        if (!open && ::fstatat(folderFd, encoded.constData(), &current, AT_SYMLINK_NOFOLLOW) == 0 && current.st_ino == node.st_ino
            && current.st_dev == node.st_dev && ::unlinkat(folderFd, encoded.constData(), 0) == 0)
            removed.append(name);
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        ::close(fd);
    }
    ::closedir(dir);
    return removed;
}
