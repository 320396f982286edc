#pragma once

#include <QString>
#include <QStringList>

// The application's command line: "--help" and "--version" print and end the run; every other
// argument is a composition to open, as a path (relative ones against the working folder) or a
// "file://" address, the forms file managers pass.
struct CommandLine {
    enum class Action { open, printHelp, printVersion, fail };

    Action action = Action::open;
    // The absolute paths of the files to open, in order.
    QStringList paths;
    // What to print: the help, the version line or the error (with the help).
    QString text;

    // arguments holds the program first, as QCoreApplication::arguments() does.
    static CommandLine parse(const QStringList& arguments, const QString& version);
};
