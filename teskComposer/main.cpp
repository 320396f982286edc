#include "App/AppDelegate.h"
#include "App/TKApplication.h"

#include <QStringList>
#include <QTimer>

int main(int argc, char** argv)
{
    TKApplication application(argc, argv);
    AppDelegate delegate;
    const QStringList paths = application.arguments().mid(1);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, [&delegate] { delegate.applicationShouldTerminate(); });
    QTimer::singleShot(0, &delegate, [&delegate, paths] {
        delegate.applicationDidFinishLaunching();
        delegate.openStartupDocuments(paths);
    });
    return application.exec();
}
