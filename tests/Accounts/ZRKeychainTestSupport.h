/*
 * Captures the keychain store's log lines and runs the event loop until something has happened,
 * for tests that need either. The recorder replaces Qt's process-wide message handler while it
 * lives and collects into one static list, so recorders must end in the reverse order of their
 * start.
 */
#pragma once

#include "ZRAccountsTestSupport.h"
#include "ZRKeychainStore.h"

#include <Keychain/MemorySecretBackend.h>

#include <QElapsedTimer>
#include <QStringList>

namespace zrtest {

// Records the warnings of the keychain store while alive.
class KeychainLogRecorder {
public:
    KeychainLogRecorder()
    {
        lines().clear();
        m_previous = qInstallMessageHandler(&KeychainLogRecorder::handle);
    }
    ~KeychainLogRecorder() { qInstallMessageHandler(m_previous); }
    KeychainLogRecorder(const KeychainLogRecorder&) = delete;
    KeychainLogRecorder& operator=(const KeychainLogRecorder&) = delete;

    // Static because Qt's handler is a plain function without an object; the constructor therefore
    // empties it of earlier lines.
    static QStringList& lines()
    {
        static QStringList recorded;
        return recorded;
    }

private:
    // Messages of other categories are dropped, not passed to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (context.category && QByteArray(context.category) == "zraccounts.keychain")
            lines().append(message);
    }
    QtMessageHandler m_previous;
};

// Runs the event loop until the condition holds or the time is up.
template <typename Condition>
bool processUntil(Condition condition, int milliseconds = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // Checked after the condition, which is thus tested at least once.
        if (timer.elapsed() > milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace zrtest
