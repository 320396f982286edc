#include "ZRAccountsHostSupport.h"
#include "ZRAccountsTestSupport.h"

#include <gtest/gtest.h>

namespace {

// A host that only returns from main: nothing of the library may run into what the exit has
// already destroyed (the library's shared objects outlive the statics they use).
TEST(ZRAccountsHostExit, AHostReturnsFromMainCleanly)
{
    zrtest::ensureApplication();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No Secret Service: the accounts can be neither read nor stored, which the host is told.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    const zrtest::HostRun run = zrtest::runHost({QStringLiteral("exit")}, environment);
    ASSERT_TRUE(run.finished) << run.errors.toStdString();
    EXPECT_FALSE(run.sanitizerSpoke()) << run.errors.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(run.lines(QStringLiteral("host")), QStringList{QStringLiteral("exiting")}) << run.output.toStdString();
    EXPECT_TRUE(run.errors.contains(QLatin1String("The accounts could not be stored."))) << run.errors.toStdString();
}

// A host that quits in the middle of a sign-in: the library's requests end before the
// application object goes, whichever request is in flight (one just handed to Qt's network thread,
// one waiting for the server's answer), and wherever the application ends (on main's stack, or in
// an exit handler, after the exit has destroyed what Qt made since).
TEST(ZRAccountsHostExit, AHostQuittingDuringASignInExitsCleanly)
{
    zrtest::ensureApplication();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    for (const QString& ends : {QStringLiteral("stack"), QStringLiteral("atexit")}) {
        environment.insert(QStringLiteral("ZR_HOST_APPLICATION_ENDS"), ends);
        for (const QString& step : {QStringLiteral("before-token"), QStringLiteral("token"), QStringLiteral("user-data")}) {
            // A few runs each: the teardown raced Qt's network thread only now and then.
            for (int run = 0; run < 3; ++run) {
                SCOPED_TRACE(ends.toStdString() + " " + step.toStdString() + " run " + std::to_string(run));
                const zrtest::HostRun host = zrtest::runHost({QStringLiteral("quit"), step}, environment);
                ASSERT_TRUE(host.finished) << host.errors.toStdString();
                EXPECT_FALSE(host.sanitizerSpoke()) << host.errors.toStdString();
                EXPECT_EQ(host.exitCode, 0) << host.output.toStdString() << host.errors.toStdString();
                EXPECT_EQ(host.lines(QStringLiteral("host")), QStringList{QStringLiteral("quitting at ") + step}) << host.output.toStdString();
            }
        }
    }
}

} // namespace
