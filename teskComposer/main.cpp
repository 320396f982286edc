#include "App/AppDelegate.h"
#include "App/CommandLine.h"
#include "App/TKApplication.h"
#include "TKCompositionThread.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Read before the window system is reached: "--help" needs no display.
    CommandLine commandLine;
    {
        QCoreApplication reader(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("teskComposer"));
        commandLine = CommandLine::parse(QCoreApplication::arguments(), QStringLiteral(TK_VERSION));
    }
    switch (commandLine.action) {
    case CommandLine::Action::printHelp:
    case CommandLine::Action::printVersion:
        std::fputs(qPrintable(commandLine.text), stdout);
        return 0;
    case CommandLine::Action::fail:
        std::fputs(qPrintable(commandLine.text), stderr);
        return 2;
    case CommandLine::Action::open:
        break;
    }
    TKApplication application(argc, argv);
    AppDelegate delegate;
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, [&delegate] { delegate.applicationShouldTerminate(); });
    QTimer::singleShot(0, &delegate, [&delegate, paths = commandLine.paths] {
        delegate.applicationDidFinishLaunching();
        delegate.openStartupDocuments(paths);
    });
    const int status = application.exec();
    // Documents and settings are written by now. Work left running in the background (a frame, a
    // pipeline the driver compiles, a compile or a chunk, a pool task) is waited for at most the
    // bound of a stop; past it the process ends without tearing down what that work uses.
    if (AppDelegate::backgroundWorkOutlasts(std::chrono::steady_clock::now() + TKCompositionThread::kStopWait)) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
