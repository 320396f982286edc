#include "ZRAccountsLock.h"

#include "ZRSetAside.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QMetaObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using LockClock = std::chrono::steady_clock;

// How long the lock's thread tries at a time before it looks whether its work was dropped.
constexpr std::chrono::milliseconds kLockSlice{100};

// Why no file can be made in the folder: the system's reason for a file made and written there.
QString whyNoLockCanBeMade(const QString& folder)
{
    const QByteArray probe = QFile::encodeName(folder + QStringLiteral("/.accounts.lock-probe-%1").arg(QCoreApplication::applicationPid()));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return qt_error_string(errno);
    int error = 0;
    if (::write(fd, "0\n", 2) != 2)
        error = errno ? errno : ENOSPC;
    else if (::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    ::unlink(probe.constData());
    return error ? qt_error_string(error) : QStringLiteral("the system gave no reason");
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

struct ZRAccountsLock::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    // Work in order, waiting or running; then what ended, to be delivered.
    std::deque<std::shared_ptr<Job>> queue;
    std::deque<std::shared_ptr<Job>> ended;
    bool stopping = false;
    // The lock's thread runs only while there is work: a thread that ends leaves nothing behind
    // at the process's exit.
    bool threadRunning = false;
};

ZRAccountsLock::ZRAccountsLock(std::function<std::optional<QString>()> folder)
    : m_folder(std::move(folder))
    , m_shared(std::make_shared<Shared>())
    , m_context(std::make_unique<QObject>())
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

ZRAccountsLock::Attempt ZRAccountsLock::acquire(QLockFile& lock, std::chrono::milliseconds wait, QString* reason, QStringList* notes)
{
    const QString path = lock.fileName();
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
    const QByteArray encoded = QFile::encodeName(path);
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
    lock.setStaleLockTime(kStaleLock);
    if (lock.tryLock(wait))
        return Attempt::held;
    if (lock.error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString application;
        *reason = lock.getLockInfo(&pid, &host, &application)
            ? busyReason() + QStringLiteral(" (process %1 holds \"%2\")").arg(pid).arg(fileName)
            : busyReason();
        return Attempt::busy;
    }
    *reason = QStringLiteral("\"%1\" cannot be made in %2: %3").arg(fileName, folder, whyNoLockCanBeMade(folder));
    return Attempt::failed;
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
        QLockFile lock(job->lockPath);
        QString reason;
        switch (acquire(lock, std::chrono::milliseconds(0), &reason, &job->outcome.notes)) {
        case Attempt::held:
            work();
            lock.unlock();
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
            QLockFile lock(job->lockPath);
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
                    lock.unlock();
                    outcome.ran = true;
                    break;
                }
                if (attempt == Attempt::failed) {
                    outcome.problem = reason;
                    break;
                }
                if (!told && LockClock::now() - started >= kBusyNotice) {
                    told = true;
                    QMetaObject::invokeMethod(context, [this, reason] {
                        if (m_busyHandler)
                            m_busyHandler(reason);
                    }, Qt::QueuedConnection);
                }
            }
            if (dropped && lock.isLocked())
                lock.unlock();

            guard.lock();
            std::erase(shared->queue, job);
            if (!dropped) {
                job->outcome = std::move(outcome);
                job->state = Job::State::ended;
                shared->ended.push_back(job);
                QMetaObject::invokeMethod(context, [this] { deliverEnded(); }, Qt::QueuedConnection);
            }
            shared->changed.notify_all();
        }
    });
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
