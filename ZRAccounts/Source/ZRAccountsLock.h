#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// The lock file "accounts.lock" that the host's processes hold while they write the accounts'
// stores, and the thread that waits for it, so that the thread that asks (the host's main thread)
// never does. Work runs at once on the asking thread when the lock is free; while another process
// holds it, the work waits on the lock's thread and its end is handed back through the asking
// thread's event loop. A holder that is stopped blocks nobody: the work waits as long as the
// process lives, and a quit waits for it a few seconds at most.
//
// The lock is an exclusive flock on the file, which the system releases when its holder ends,
// however it ends: what the file holds (its holder's process id, written for the reports) decides
// nothing, so a file left empty or by a process killed holds nobody back.
//
// What stands at the lock's name and is no file (a folder, a FIFO) is set aside as
// "accounts.lock.damaged-<UTC time>"; a lock that cannot be made (a read-only folder, a full disk)
// is a failure with the system's reason.
class ZRAccountsLock {
public:
    static inline const QString fileName = QStringLiteral("accounts.lock");
    // A wait for another process longer than this is told to the host.
    static constexpr std::chrono::milliseconds kBusyNotice{500};
    // At most this long does a quit wait for what waits for the lock.
    static constexpr std::chrono::milliseconds kQuitWait{3000};
    // The reason of work that another process keeps waiting.
    static QString busyReason() { return QStringLiteral("another process is saving the accounts"); }

    // `folder` gives the folder of the lock file, asked on the asking thread at each run; without
    // a folder there is no place the processes share, and work runs at once without a lock.
    explicit ZRAccountsLock(std::function<std::optional<QString>()> folder);
    // Stops the thread; work still waiting is dropped.
    ~ZRAccountsLock();
    ZRAccountsLock(const ZRAccountsLock&) = delete;
    ZRAccountsLock& operator=(const ZRAccountsLock&) = delete;

    struct Outcome {
        bool ran = false;
        // Why the work did not run.
        QString problem;
        // What was found and set aside on the way (a folder named like the lock).
        QStringList notes;
    };

    // Runs `work` holding the lock, then `done` on the asking thread. Answers true when `done` has
    // run already: the lock was free (or could not be made: `done` says why, and `work` did not
    // run). Answers false when the work waits for another process: it runs on the lock's thread
    // once the lock is free, and `done` later through the asking thread's event loop. Work asked
    // for while earlier work waits waits behind it. `work` must not touch what the asking thread
    // owns.
    bool run(std::function<void()> work, std::function<void(const Outcome&)> done);
    // Whether work waits or runs on the lock's thread.
    bool busy() const;
    // Waits for the work on the lock's thread, at most until the bound, and runs the `done` of
    // what ended meanwhile. Work that is still waiting for the lock then does not run: its `done`
    // says so. Answers whether nothing is left.
    bool settle(std::chrono::milliseconds bound);
    // settle() when the application quits: the calls of one quit share one bound of kQuitWait.
    bool settleAtQuit();
    // Work to ask for when the application quits, before the one settleAtQuit() of the quit: the
    // stores' writes of what is not stored yet. An owner has one; none removes it.
    void setQuitWork(const void* owner, std::function<void()> work);
    // Told on the asking thread, once per wait, when work waits for another process longer than
    // kBusyNotice; the reason names the process.
    void setBusyHandler(std::function<void(const QString& reason)> handler);

    enum class Attempt { held, busy, failed };
    // One hold of the lock file at a path. The file exists while it is held: the holder removes it
    // before it lets go, and a taker that finds the file it locked removed meanwhile takes the new
    // one.
    class Hold {
    public:
        explicit Hold(QString path);
        ~Hold() { release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        // One try, not waiting: held, busy (the reason names the holder's process when the file
        // says it) or failed (the system's reason). What stands at the name and is no file is set
        // aside first (noted).
        Attempt tryTake(QString* reason, QStringList* notes);
        bool held() const { return m_fd >= 0; }
        void release();

    private:
        QString m_path;
        int m_fd = -1;
    };

private:
    struct Job;
    struct Shared;
    class Receiver;
    static Attempt acquire(Hold& lock, std::chrono::milliseconds wait, QString* reason, QStringList* notes);
    void ensureThread();
    void deliverEnded();
    void deliverBusyNotices();

    std::function<std::optional<QString>()> m_folder;
    std::function<void(const QString&)> m_busyHandler;
    std::shared_ptr<Shared> m_shared;
    // Where the ends of work are delivered: the asking thread.
    std::unique_ptr<Receiver> m_context;
    std::thread m_thread;
    std::optional<std::chrono::steady_clock::time_point> m_quitDeadline;
    std::vector<std::pair<const void*, std::function<void()>>> m_quitWork;
};
