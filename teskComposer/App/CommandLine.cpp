/*
 * Turns the program's arguments into a CommandLine value and leaves printing, opening and ending
 * the run to the caller. parse settles on the first outcome that applies: a parse error, help,
 * version, then the files, each resolved by pathOfArgument.
 */
#include "CommandLine.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

// A path, or a local file's address, as an absolute path; empty for any other address
// ("scheme://..."). A file name with a colon elsewhere is a path.
QString pathOfArgument(const QString& argument)
{
    const qsizetype schemeEnd = argument.indexOf(QLatin1String("://"));
    const bool isAddress = schemeEnd > 0 && !QUrl(argument).scheme().isEmpty();
    if (isAddress || argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(argument);
        return url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : QString();
    }
    return QDir::cleanPath(QFileInfo(argument).absoluteFilePath());
}

} // namespace

CommandLine CommandLine::parse(const QStringList& arguments, const QString& version)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("teskComposer: real-time visual compositions."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Compositions to open (paths or file:// addresses)."),
                                 QStringLiteral("[files...]"));

    CommandLine commandLine;
    // Unlike process(), parse() neither prints nor exits, so errors, help and version come back as
    // values.
    if (!parser.parse(arguments)) {
        commandLine.action = Action::fail;
        commandLine.text = parser.errorText() + QLatin1Char('\n') + parser.helpText();
        return commandLine;
    }
    if (parser.isSet(help)) {
        commandLine.action = Action::printHelp;
        commandLine.text = parser.helpText();
        return commandLine;
    }
    if (parser.isSet(versionOption)) {
        commandLine.action = Action::printVersion;
        commandLine.text = QStringLiteral("teskComposer %1\n").arg(version);
        return commandLine;
    }
    for (const QString& argument : parser.positionalArguments()) {
        const QString path = pathOfArgument(argument);
        // One refused argument fails the whole command line, even if earlier ones were accepted.
        if (path.isEmpty()) {
            commandLine.action = Action::fail;
            commandLine.text = QStringLiteral("Only local files can be opened: %1\n").arg(argument);
            return commandLine;
        }
        commandLine.paths << path;
    }
    return commandLine;
}
