#include "ZRAccountsLock.h"

#include "ZRSetAside.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMetaObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using LockClock = std::chrono::steady_clock;

// How long the lock's thread tries at a time before it looks whether its work was dropped, and
// how long it sleeps between its tries.
constexpr std::chrono::milliseconds kLockSlice{100};
constexpr std::chrono::milliseconds kLockRetry{20};

// The process id on the first line of a lock file, when it holds one.
std::optional<qint64> ownerOf(int fd)
{
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return std::nullopt;
    const QByteArray line = QByteArray(text, got).split('\n').front().trimmed();
    bool ok = false;
    const qint64 pid = line.toLongLong(&ok);
    return ok && pid > 0 ? std::optional<qint64>(pid) : std::nullopt;
}

} // namespace

struct ZRAccountsLock::Job {
    enum class State { waiting, running, ended, dropped };
    QString lockPath;
    std::function<void()> work;
    std::function<void(const Outcome&)> done;
    Outcome outcome;
    // Why it waits: the holder, as far as it is known.
    QString waitingReason = busyReason();
    State state = State::waiting;
};

// Where the lock's thread hands its news to the asking thread: it leaves them in the shared state
// and posts a bare event, both under the mutex, which the receiver takes before it reads them (and
// so before Qt deletes the event there).
class ZRAccountsLock::Receiver : public QObject {
public:
    static constexpr QEvent::Type kEnded = QEvent::Type(QEvent::User + 17);
    static constexpr QEvent::Type kBusyNotice = QEvent::Type(QEvent::User + 18);

    explicit Receiver(ZRAccountsLock& lock)
        : m_lock(lock)
    {
    }
    bool event(QEvent* event) override;

private:
    ZRAccountsLock& m_lock;
};

struct ZRAccountsLock::Shared {
    std::mutex mutex;
    // Waits told by the lock's thread, to be handed to the busy handler.
    std::vector<QString> busyNotices;
    std::condition_variable changed;
    // Work in order, waiting or running; then what ended, to be delivered.
    std::deque<std::shared_ptr<Job>> queue;
    std::deque<std::shared_ptr<Job>> ended;
    bool stopping = false;
    // The lock's thread runs only while there is work: a thread that ends leaves nothing behind
    // at the process's exit.
    bool threadRunning = false;
};

bool ZRAccountsLock::Receiver::event(QEvent* event)
{
    // The lock's thread made the event under the mutex: taken here first, it orders all the
    // thread did before this read of it.
    { const std::lock_guard ordered(m_lock.m_shared->mutex); }
    if (event->type() == kEnded) {
        m_lock.deliverEnded();
        return true;
    }
    if (event->type() == kBusyNotice) {
        m_lock.deliverBusyNotices();
        return true;
    }
    return QObject::event(event);
}

ZRAccountsLock::ZRAccountsLock(std::function<std::optional<QString>()> folder)
    : m_folder(std::move(folder))
    , m_shared(std::make_shared<Shared>())
    , m_context(std::make_unique<Receiver>(*this))
{
    // One wait for all that the quit asks to store.
    if (QCoreApplication* application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, m_context.get(), [this] {
            const auto work = m_quitWork;
            for (const auto& [owner, store] : work)
                store();
            settleAtQuit();
        });
}

void ZRAccountsLock::setQuitWork(const void* owner, std::function<void()> work)
{
    std::erase_if(m_quitWork, [&](const auto& entry) { return entry.first == owner; });
    if (work)
        m_quitWork.emplace_back(owner, std::move(work));
}

ZRAccountsLock::~ZRAccountsLock()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        for (const std::shared_ptr<Job>& job : m_shared->queue) {
            if (job->state == Job::State::waiting)
                job->state = Job::State::dropped;
        }
    }
    m_shared->changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ZRAccountsLock::setBusyHandler(std::function<void(const QString&)> handler)
{
    m_busyHandler = std::move(handler);
}

ZRAccountsLock::Hold::Hold(QString path)
    : m_path(std::move(path))
{
}

void ZRAccountsLock::Hold::release()
{
    if (m_fd < 0)
        return;
    // Removed while still held: a taker that opened it meanwhile sees it gone and takes a new one.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
    m_fd = -1;
}

ZRAccountsLock::Attempt ZRAccountsLock::Hold::tryTake(QString* reason, QStringList* notes)
{
    if (m_fd >= 0)
        return Attempt::held;
    const QString folder = m_path.left(m_path.lastIndexOf(QLatin1Char('/')));
    const QByteArray encoded = QFile::encodeName(m_path);
    // A file removed by its last holder between the open and the lock is tried again; so many
    // removals in a row mean other processes keep taking it.
    for (int attempt = 0; attempt < 16; ++attempt) {
        struct stat node {};
        if (::lstat(encoded.constData(), &node) == 0 && !S_ISREG(node.st_mode)) {
            // Nothing of ours is anything but a file: what stands there is kept aside, not opened.
            const QString kind = ZRSetAside::kindOfNode(node.st_mode);
            const std::optional<QString> aside = ZRSetAside::nameFor(fileName, [&](const QString& candidate) {
                struct stat taken {};
                return ::lstat(QFile::encodeName(folder + QLatin1Char('/') + candidate).constData(), &taken) == 0;
            });
            if (aside && ::rename(encoded.constData(), QFile::encodeName(folder + QLatin1Char('/') + *aside).constData()) == 0) {
                notes->append(QStringLiteral("\"%1\" was %2; it is kept as \"%3\"").arg(fileName, kind, *aside));
            } else if (!aside || errno != ENOENT) {
                *reason = QStringLiteral("\"%1\" is %2 and could not be set aside: %3")
                              .arg(fileName, kind, aside ? qt_error_string(errno) : QStringLiteral("no free name"));
                return Attempt::failed;
            }
        }
        // Not following a link, not waiting on a FIFO put there meanwhile.
        const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == ELOOP || errno == ENXIO)
                continue; // something else came to stand there: set aside at the next try
            *reason = QStringLiteral("\"%1\" cannot be made in %2: %3").arg(fileName, folder, qt_error_string(errno));
            return Attempt::failed;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            const std::optional<qint64> owner = error == EWOULDBLOCK ? ownerOf(fd) : std::nullopt;
            ::close(fd);
            if (error != EWOULDBLOCK) {
                *reason = QStringLiteral("\"%1\" cannot be locked in %2: %3").arg(fileName, folder, qt_error_string(error));
                return Attempt::failed;
            }
            *reason = owner ? busyReason() + QStringLiteral(" (process %1 holds \"%2\")").arg(*owner).arg(fileName) : busyReason();
            return Attempt::busy;
        }
        // Still the file at the name: its last holder may have removed it after the open.
        struct stat now {};
        if (::lstat(encoded.constData(), &now) != 0 || now.st_ino != opened.st_ino || now.st_dev != opened.st_dev) {
            ::close(fd);
            continue;
        }
        // The holder, for the reports of those who wait; nothing depends on it.
        const QByteArray owner = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
        // (On a full disk the line is lost; the lock holds all the same.)
        if (::ftruncate(fd, 0) == 0)
            (void)!::pwrite(fd, owner.constData(), size_t(owner.size()), 0);
        m_fd = fd;
        return Attempt::held;
    }
    *reason = busyReason();
    return Attempt::busy;
}

ZRAccountsLock::Attempt ZRAccountsLock::acquire(Hold& lock, std::chrono::milliseconds wait, QString* reason, QStringList* notes)
{
    const LockClock::time_point deadline = LockClock::now() + wait;
    for (;;) {
        const Attempt attempt = lock.tryTake(reason, notes);
        if (attempt != Attempt::busy || LockClock::now() >= deadline)
            return attempt;
        std::this_thread::sleep_for(std::min<LockClock::duration>(kLockRetry, deadline - LockClock::now()));
    }
}

bool ZRAccountsLock::busy() const
{
    const std::lock_guard lock(m_shared->mutex);
    return !m_shared->queue.empty() || !m_shared->ended.empty();
}

bool ZRAccountsLock::run(std::function<void()> work, std::function<void(const Outcome&)> done)
{
    const std::optional<QString> folder = m_folder();
    if (!folder) {
        work();
        done({true, {}, {}});
        return true;
    }
    auto job = std::make_shared<Job>();
    job->lockPath = *folder + QLatin1Char('/') + fileName;
    if (!busy()) {
        Hold lock(job->lockPath);
        QString reason;
        switch (acquire(lock, std::chrono::milliseconds(0), &reason, &job->outcome.notes)) {
        case Attempt::held:
            work();
            lock.release();
            done({true, {}, job->outcome.notes});
            return true;
        case Attempt::failed:
            done({false, reason, job->outcome.notes});
            return true;
        case Attempt::busy:
            job->waitingReason = reason;
            break;
        }
    }
    job->work = std::move(work);
    job->done = std::move(done);
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->queue.push_back(job);
    }
    ensureThread();
    m_shared->changed.notify_all();
    return false;
}

void ZRAccountsLock::ensureThread()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        if (m_shared->threadRunning)
            return;
        m_shared->threadRunning = true;
    }
    if (m_thread.joinable())
        m_thread.join();
    m_thread = std::thread([this, shared = m_shared, context = m_context.get()] {
        std::unique_lock guard(shared->mutex);
        for (;;) {
            if (shared->stopping || shared->queue.empty()) {
                shared->threadRunning = false;
                shared->changed.notify_all();
                return;
            }
            const std::shared_ptr<Job> job = shared->queue.front();
            guard.unlock();

            const LockClock::time_point started = LockClock::now();
            bool told = false;
            Hold lock(job->lockPath);
            Outcome outcome{false, {}, job->outcome.notes};
            bool dropped = false;
            for (;;) {
                QString reason;
                const Attempt attempt = acquire(lock, kLockSlice, &reason, &outcome.notes);
                guard.lock();
                dropped = job->state == Job::State::dropped || shared->stopping;
                if (attempt == Attempt::busy && !dropped)
                    job->waitingReason = reason;
                if (attempt == Attempt::held && !dropped)
                    job->state = Job::State::running;
                guard.unlock();
                if (dropped)
                    break;
                if (attempt == Attempt::held) {
                    job->work();
                    lock.release();
                    outcome.ran = true;
                    break;
                }
                if (attempt == Attempt::failed) {
                    outcome.problem = reason;
                    break;
                }
                if (!told && LockClock::now() - started >= kBusyNotice) {
                    told = true;
                    guard.lock();
                    shared->busyNotices.push_back(reason);
                    QCoreApplication::postEvent(context, new QEvent(Receiver::kBusyNotice));
                    guard.unlock();
                }
            }
            if (dropped)
                lock.release();

            guard.lock();
            std::erase(shared->queue, job);
            if (!dropped) {
                job->outcome = std::move(outcome);
                job->state = Job::State::ended;
                shared->ended.push_back(job);
                QCoreApplication::postEvent(context, new QEvent(Receiver::kEnded));
            }
            shared->changed.notify_all();
        }
    });
}

void ZRAccountsLock::deliverBusyNotices()
{
    std::vector<QString> notices;
    {
        const std::lock_guard lock(m_shared->mutex);
        notices.swap(m_shared->busyNotices);
    }
    for (const QString& reason : notices) {
        if (m_busyHandler)
            m_busyHandler(reason);
    }
}

void ZRAccountsLock::deliverEnded()
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            const std::lock_guard lock(m_shared->mutex);
            if (m_shared->ended.empty())
                return;
            job = m_shared->ended.front();
            m_shared->ended.pop_front();
        }
        // May ask for more work: nothing is held meanwhile.
        job->done(job->outcome);
    }
}

bool ZRAccountsLock::settle(std::chrono::milliseconds bound)
{
    const LockClock::time_point deadline = LockClock::now() + bound;
    for (;;) {
        deliverEnded();
        std::unique_lock guard(m_shared->mutex);
        if (m_shared->queue.empty() && m_shared->ended.empty()) {
            // The thread ends as soon as it finds nothing to do.
            const bool threadEnded = m_shared->changed.wait_for(guard, 10 * kLockSlice, [&] { return !m_shared->threadRunning; });
            guard.unlock();
            if (threadEnded && m_thread.joinable())
                m_thread.join();
            return true;
        }
        if (LockClock::now() >= deadline) {
            std::vector<std::shared_ptr<Job>> dropped;
            for (const std::shared_ptr<Job>& job : m_shared->queue) {
                if (job->state == Job::State::waiting) {
                    job->state = Job::State::dropped;
                    dropped.push_back(job);
                }
            }
            std::erase_if(m_shared->queue, [](const std::shared_ptr<Job>& job) { return job->state == Job::State::dropped; });
            guard.unlock();
            m_shared->changed.notify_all();
            for (const std::shared_ptr<Job>& job : dropped)
                job->done({false, job->waitingReason, job->outcome.notes});
            deliverEnded();
            guard.lock();
            // The thread sees the drop within a slice of its wait; work that runs (a keychain
            // that does not answer) ends later, if the process lives.
            m_shared->changed.wait_for(guard, 10 * kLockSlice, [&] { return !m_shared->threadRunning || !m_shared->queue.empty(); });
            const bool left = !m_shared->queue.empty() || !m_shared->ended.empty();
            const bool threadEnded = !m_shared->threadRunning;
            guard.unlock();
            if (threadEnded && m_thread.joinable())
                m_thread.join();
            return !left;
        }
        m_shared->changed.wait_until(guard, deadline, [&] { return !m_shared->ended.empty() || m_shared->queue.empty(); });
    }
}

bool ZRAccountsLock::settleAtQuit()
{
    if (!m_quitDeadline) {
        m_quitDeadline = LockClock::now() + kQuitWait;
        // Runs only once the event loop turns again: after this quit.
        QMetaObject::invokeMethod(m_context.get(), [this] { m_quitDeadline.reset(); }, Qt::QueuedConnection);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*m_quitDeadline - LockClock::now());
    return settle(std::max(left, std::chrono::milliseconds(0)));
}
