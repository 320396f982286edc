#pragma once

// The application run as its own process under a real window system (Xvfb), watched through
// the X server: the windows on the screen with their titles and frames.

#include "TKAppTestSupport.h"

#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QString>

#include <chrono>
#include <optional>

namespace tkapptest {

// The application to run, when the test runs where it can: empty otherwise (the offscreen run).
inline QString applicationUnderXvfb()
{
    const QString executable = qEnvironmentVariable("TK_APP_EXECUTABLE");
    if (executable.isEmpty() || qEnvironmentVariable("QT_QPA_PLATFORM") != QStringLiteral("xcb"))
        return QString();
    ensureApplication();
    // The usage-data question is answered: no alert comes before the documents' windows.
    QSettings settings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/zarel/teskComposer.conf"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("ZRDiagnostics/permissionsAsked"), true);
    return executable;
}

// The windows on the screen, one line each with its title and frame.
inline QString windowTitles()
{
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    xwininfo.waitForFinished(10000);
    return QString::fromUtf8(xwininfo.readAllStandardOutput());
}

// The frame of the first window whose line in the tree holds the text.
inline std::optional<QRect> windowFrame(const QString& text)
{
    static const QRegularExpression geometry(QStringLiteral("(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)"));
    for (const QString& line : windowTitles().split(QLatin1Char('\n'))) {
        if (!line.contains(text))
            continue;
        const QRegularExpressionMatch match = geometry.match(line);
        if (match.hasMatch())
            return QRect(match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(),
                         match.captured(2).toInt());
    }
    return std::nullopt;
}

// The top-left corner of that window.
inline std::optional<QPoint> windowCorner(const QString& text)
{
    const std::optional<QRect> frame = windowFrame(text);
    return frame ? std::optional<QPoint>(frame->topLeft()) : std::nullopt;
}

inline bool waitForTitle(const QString& title, std::chrono::milliseconds timeout = std::chrono::milliseconds(120000))
{
    return processUntil([&] { return windowTitles().contains(title); }, timeout);
}

} // namespace tkapptest
