/*
 * Turns a folder path into a list of name and URL dictionaries, reading the folder on a pool
 * thread instead of in the execution. execute() asks the UpdateValidator whether a scan is due
 * and, if so, stores the path and has scanDirectory() queue runScan(). runScan() copies its
 * inputs, checks the access grant, reads the folder and leaves a list, an error text or both a
 * list and a done flag. A later execute() moves these to the output ports. Both sides share the
 * fields guarded by m_signalLock, and the atomic m_scanning admits one scan per patch at a time.
 */
#include "TKPatchDirectoryScanner.h"

#include "TKImageDecoding.h"
#include "TKLocalFileAccess.h"
#include "TKPortAttributes.h"
#include "TKPortBoolean.h"
#include "TKPortString.h"
#include "TKPortStructure.h"
#include "TKStructure.h"
#include "TKWorkerPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QUrl>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& directoryScannerInputTables()
{
    // Built on the first call, once even if several threads arrive together, and shared by all
    // patches of this class.
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchDirectoryScanner::DirectoryLocationInputPortKey, C::TKPortTypeString),
        TKPortAttributes(TKPatchDirectoryScanner::UpdateScanSignalInputPortKey, C::TKPortTypeBoolean).defaultValue(true),
    };
    return tables;
}

const TKPortAttributeTables& directoryScannerOutputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchDirectoryScanner::FileListOutputPortKey, C::TKPortTypeStructure),
        TKPortAttributes(TKPatchDirectoryScanner::DoneSignalOutputPortKey, C::TKPortTypeBoolean),
        TKPortAttributes(TKPatchDirectoryScanner::ErrorOutputPortKey, C::TKPortTypeString),
    };
    return tables;
}

// The scanners' own pool: scans one after another run on the same thread, so each takes the
// heap memory that the lists before it freed there rather than new pages.
QThreadPool& directoryScanPool()
{
    // Allocated and not deleted: a QThreadPool's destructor waits for its running work, which
    // would hold up the program's exit until a scan ends.
    static QThreadPool* pool = new QThreadPool();
    return *pool;
}

// A list of many entries is freed in the background rather than in the execution.
void releaseOnScanPool(TKStructurePtr structure)
{
    // A count of 1 means this parameter is the last owner, so callers must move their pointer in.
    // With another owner left, dropping this reference frees nothing and needs no background work.
    if (!structure || structure.use_count() != 1)
        return;
    TKRunInBackground([structure = std::move(structure)]() mutable { structure.reset(); });
}

std::shared_ptr<const TKPatchDirectoryScanner::ExtensionSet> extensionSet(const QStringList& extensions)
{
    return std::make_shared<const TKPatchDirectoryScanner::ExtensionSet>(extensions.begin(), extensions.end());
}

// Characters a URL path carries as they are.
bool isUnreservedURLCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '.' ||
           u == '_' || u == '~';
}

// The fully encoded "file" URL of the entry `name` of the directory whose URL is directoryURL
// (ending in a slash): a name of unreserved characters is the URL's tail as it stands.
QString entryURL(const QString& directoryURL, const QString& directoryPath, const QString& name)
{
    if (std::all_of(name.begin(), name.end(), isUnreservedURLCharacter))
        return directoryURL + name;
    return QUrl::fromLocalFile(directoryPath + name).toString(QUrl::FullyEncoded);
}

} // namespace

// The switch has no default, and directoryContentsLoadError leaves it by break, so the last return
// serves that case and also gives the function a value on every path.
QString TKPatchDirectoryScanner::rawValue(ScanProcessError error)
{
    switch (error) {
    case ScanProcessError::noValidURLError:
        return QStringLiteral("No Valid URL");
    case ScanProcessError::noDirectoryError:
        return QStringLiteral("No Directory");
    case ScanProcessError::directoryContentsLoadError:
        break;
    }
    return QStringLiteral("Couldn't load contents");
}

// The inverse of rawValue(), found by comparing each error's text, so the texts stand in one
// place. "No Directory" gives noDirectoryError and an unknown text gives nullopt. A new enumerator
// has to be added to this list as well to be found.
std::optional<TKPatchDirectoryScanner::ScanProcessError> TKPatchDirectoryScanner::scanProcessError(const QString& raw)
{
    for (const ScanProcessError error :
         {ScanProcessError::noValidURLError, ScanProcessError::noDirectoryError, ScanProcessError::directoryContentsLoadError}) {
        if (rawValue(error) == raw)
            return error;
    }
    return std::nullopt;
}

bool TKPatchDirectoryScanner::UpdateValidator::needsUpdate(const QString& path, std::optional<bool> update)
{
    // Both values are remembered even when no scan results, so only a difference from the previous
    // call counts. For example, ("/a", true) scans, the same again does not, ("/b", false) is
    // stored without a scan, and ("/b", true) then scans. An absent update compares unequal to
    // true and so never starts one.
    if (path == directoryPath && update == updateSelected)
        return false;
    directoryPath = path;
    updateSelected = update;
    return updateSelected == true;
}

TKPatchDirectoryScanner::TKPatchDirectoryScanner()
    : m_acceptedFileExtensions(extensionSet(defaultAcceptedFileExtensions()))
{
}

std::optional<QStringList> TKPatchDirectoryScanner::sortedPropertyInputPortKeys() const
{
    return directoryScannerInputTables().keys();
}

std::optional<QStringList> TKPatchDirectoryScanner::sortedPropertyOutputPortKeys() const
{
    return directoryScannerOutputTables().keys();
}

TKDictionaryPtr TKPatchDirectoryScanner::inputPortAttributes(const QString& key) const
{
    return directoryScannerInputTables().find(key);
}

TKDictionaryPtr TKPatchDirectoryScanner::outputPortAttributes(const QString& key) const
{
    return directoryScannerOutputTables().find(key);
}

void TKPatchDirectoryScanner::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, DirectoryLocationInputPortKey, m_directoryLocationInputPort);
    bindPort(port, UpdateScanSignalInputPortKey, m_updateScanSignalInputPort);
}

void TKPatchDirectoryScanner::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, FileListOutputPortKey, m_fileListOutputPort);
    bindPort(port, DoneSignalOutputPortKey, m_doneSignalOutputPort);
    bindPort(port, ErrorOutputPortKey, m_errorOutputPort);
}

QStringList TKPatchDirectoryScanner::defaultAcceptedFileExtensions()
{
    static const QStringList extensions = [] {
        QStringList list;
        // Each extension goes in twice, such as "png" and "PNG". Because the lookup is exact, a
        // mixed form such as "Png" is not covered.
        for (const QString& extension : TKImageDecoding::fileExtensions())
            list << extension << extension.toUpper();
        return list;
    }();
    return extensions;
}

QStringList TKPatchDirectoryScanner::getAcceptedFileExtensions() const
{
    // The extensions come back in the order of the hash set, not in the order they were given.
    std::lock_guard lock(m_signalLock);
    return QStringList(m_acceptedFileExtensions->begin(), m_acceptedFileExtensions->end());
}

void TKPatchDirectoryScanner::setAcceptedFileExtensions(const QStringList& extensions)
{
    // The new set is built before the lock is taken, which then covers only the exchange of the
    // pointer. A running scan holds its own reference to the old set and finishes with it.
    auto set = extensionSet(extensions);
    std::lock_guard lock(m_signalLock);
    m_acceptedFileExtensions = std::move(set);
}

bool TKPatchDirectoryScanner::execute(double, int64_t, const TKFrameArguments&)
{
    const TKPortString* locationPort = m_directoryLocationInputPort.get();
    const QString location = locationPort ? locationPort->getStringValue() : QString();
    if (location.isEmpty())
        return false;

    if (!m_updateValidator)
        m_updateValidator.emplace();
    // Stays empty when there is no Update Scan port, which the validator tells apart from false
    // but likewise does not scan for.
    std::optional<bool> update;
    if (const TKPortBoolean* updatePort = m_updateScanSignalInputPort.get())
        update = updatePort->getBoolValue();
    if (m_updateValidator->needsUpdate(location, update)) {
        {
            // The inner block ends the lock before scanDirectory() and before the second lock
            // below, since a std::mutex must not be locked twice by one thread.
            std::lock_guard lock(m_signalLock);
            m_directoryPath = location;
            m_requester = rootPatch();
        }
        scanDirectory();
    }

    std::lock_guard lock(m_signalLock);
    // The flag has three states: true publishes the list and raises Done Signal, false lowers it
    // in the next execution, and empty leaves the port alone. That makes the signal last one
    // execution.
    if (m_doneSignal == true) {
        if (TKPortStructure* fileList = m_fileListOutputPort.get()) {
            auto structure = std::make_shared<TKStructure>();
            structure->setStructureArray(m_allURLAndNamesArray);
            // Fetched before setStructure() replaces it, so that the old list is not freed right
            // here while the lock is held.
            TKStructurePtr previous = fileList->structure();
            fileList->setStructure(std::move(structure));
            // The list this one replaces, once nothing else holds it, goes with the next scan.
            if (previous && previous.use_count() == 1) {
                // A list still waiting here was not picked up by any scan since. It is let go in
                // the background to make room for the newer one.
                releaseOnScanPool(std::move(m_retiredFileList));
                m_retiredFileList = std::move(previous);
            }
        }
        if (TKPortBoolean* done = m_doneSignalOutputPort.get())
            done->setValue(TKValue(true));
        m_doneSignal = false;
    } else if (m_doneSignal == false) {
        if (TKPortBoolean* done = m_doneSignalOutputPort.get())
            done->setValue(TKValue(false));
        m_doneSignal.reset();
    }
    if (m_error) {
        if (TKPortString* error = m_errorOutputPort.get())
            error->setValue(TKValue(*m_error));
        m_error.reset();
    }
    return true;
}

void TKPatchDirectoryScanner::scanDirectory()
{
    bool idle = false;
    // Exchanges false for true in one step, so two callers cannot both queue a scan. The flag
    // falls again only after runScan() has returned, whichever way it ended.
    if (!m_scanning.compare_exchange_strong(idle, true, std::memory_order_acq_rel))
        return;
    // The queued scan keeps the patch alive until it ends.
    auto self = std::static_pointer_cast<TKPatchDirectoryScanner>(shared_from_this());
    directoryScanPool().start([self = std::move(self)] {
        self->runScan();
        // The flag is lowered first and the waiters woken second, since waitForScan() sleeps for
        // as long as the value is true. The captured pointer keeps the flag itself alive through
        // both calls.
        self->m_scanning.store(false, std::memory_order_release);
        self->m_scanning.notify_all();
    });
}

void TKPatchDirectoryScanner::storeError(ScanProcessError error)
{
    std::lock_guard lock(m_signalLock);
    m_error = rawValue(error);
}

bool TKPatchDirectoryScanner::isURLValidAndDirectory(const QString& absolutePath)
{
    if (!QUrl::fromLocalFile(absolutePath).isLocalFile()) {
        storeError(ScanProcessError::noValidURLError);
        return false;
    }
    const QFileInfo info(absolutePath);
    // A path that does not exist stores no error here; runScan() supplies the text.
    if (!info.exists())
        return false;
    if (!info.isDir()) {
        storeError(ScanProcessError::noDirectoryError);
        return false;
    }
    return true;
}

void TKPatchDirectoryScanner::runScan()
{
    QString path;
    TKFileAccessRequester requester;
    std::shared_ptr<const ExtensionSet> accepted;
    TKStructurePtr retired;
    {
        // The inputs are copied in one locked step, so the path, the requester and the extensions
        // belong together, and the slow work below runs without blocking execute().
        std::lock_guard lock(m_signalLock);
        path = m_directoryPath;
        requester = m_requester;
        accepted = m_acceptedFileExtensions;
        retired = std::move(m_retiredFileList);
    }
    // Freed on this thread before the new list is built, which then takes the same memory.
    retired.reset();

    if (TKLocalFileAccess::isTooLong(path)) {
        std::lock_guard lock(m_signalLock);
        m_doneSignal = false;
        m_error = TKLocalFileAccess::pathTooLongErrorText();
        return;
    }
    // A relative path counts from the working directory; "~" and "file:" are not special. The
    // folder listed is the one the check passed.
    const QString directory = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    TKLocalFileAccess& access = TKLocalFileAccess::shared();
    if (!access.isGranted(directory)) {
        // "/", the home folder and what holds it are never asked for: no notice grants them.
        const bool tooBroad = TKLocalFileAccess::isTooBroadToGrant(directory);
        {
            // The lock ends with this block, so requestAccess() is called without it. The scan
            // does not wait for the user's answer: it ends here with an error.
            std::lock_guard lock(m_signalLock);
            m_doneSignal = false;
            m_error = tooBroad ? TKLocalFileAccess::tooBroadErrorText(path) : TKLocalFileAccess::permissionErrorText(path);
        }
        if (!tooBroad)
            access.requestAccess(directory, requester);
        return;
    }

    if (!isURLValidAndDirectory(directory)) {
        std::lock_guard lock(m_signalLock);
        m_doneSignal = false;
        m_error = rawValue(ScanProcessError::directoryContentsLoadError);
        return;
    }
    size_t previousCount = 0; // the likely size of this scan's list
    {
        std::lock_guard lock(m_signalLock);
        previousCount = m_allURLAndNamesArray->size();
        // A new array instead of clearing the old one, because execute() has handed that same
        // pointer to a published structure.
        m_allURLAndNamesArray = std::make_shared<TKArray>();
    }
    // The folder listed is the one the grant covers: opened from the grant without following a
    // link, whatever was put in its path since the check.
    const TKGrantedDescriptor opened = access.openGranted(directory, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    // fdopendir() takes over the descriptor it is given and closedir() closes it. A duplicate is
    // passed so that the one held by `opened` is left alone.
    const int listing = opened.fd() >= 0 ? ::dup(opened.fd()) : -1;
    DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!folder) {
        // When fdopendir() fails, it has not taken the descriptor over, so the duplicate must be
        // closed here.
        if (listing >= 0)
            ::close(listing);
        std::lock_guard lock(m_signalLock);
        m_doneSignal = false;
        return;
    }

    const QString directoryPath = directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/');
    const QString directoryURL = QUrl::fromLocalFile(directoryPath).toString(QUrl::FullyEncoded);
    const QString nameKey = QStringLiteral("name");
    const QString urlKey = QStringLiteral("url");
    auto list = std::make_shared<TKArray>();
    list->reserve(previousCount);
    while (const dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        QString name = QFile::decodeName(entry->d_name);
        // The extension is what follows the last dot: "a.tar.png" gives "png", and so does the
        // hidden name ".png". "README" has no dot and is skipped.
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot < 0 || !accepted->contains(QStringView(name).sliced(dot + 1)))
            continue;
        // Must be built before the name is moved into the dictionary below.
        QString url = entryURL(directoryURL, directoryPath, name);
        auto listed = std::make_shared<TKDictionary>();
        listed->reserve(2);
        listed->appendUnique(nameKey, TKValue(std::move(name)));
        listed->appendUnique(urlKey, TKValue(std::move(url)));
        list->emplace_back(std::move(listed));
    }
    ::closedir(folder);

    // The reserve was a guess from the previous list. With room for 1000 and 300 entries found,
    // 1000 > 600 and the excess is returned; with 600 found, 1000 > 1200 fails and it is kept.
    if (list->capacity() > 2 * list->size())
        list->shrink_to_fit();
    // The list and the flag change under one lock, so execute() cannot see the flag raised while
    // the array is still the empty one.
    std::lock_guard lock(m_signalLock);
    m_allURLAndNamesArray = std::move(list);
    m_doneSignal = true;
}
