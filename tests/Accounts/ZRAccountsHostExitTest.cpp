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

} // namespace
