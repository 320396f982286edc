/*
 * Resolves a symbol name to an icon in two stages. The bundled SVG is looked up first, then the
 * name is mapped to a desktop theme name; a mapped symbol prefers the theme and falls back to the
 * SVG, while an unmapped one uses the SVG directly.
 */
#include "EditorIcons.h"

#include <QFile>
#include <QHash>

namespace {

// The desktop theme's names of the symbols.
const QHash<QString, QString>& themeNames()
{
    static const QHash<QString, QString> names{
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("multiply.circle.fill"), QStringLiteral("edit-clear")},
        {QStringLiteral("plus.magnifyingglass"), QStringLiteral("zoom-in")},
        {QStringLiteral("minus.magnifyingglass"), QStringLiteral("zoom-out")},
        {QStringLiteral("arrow.up.left.and.down.right.magnifyingglass"), QStringLiteral("zoom-original")},
        {QStringLiteral("playpause.circle"), QStringLiteral("media-playback-start")},
        {QStringLiteral("playpause.circle.fill"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("forward.end.circle"), QStringLiteral("media-skip-forward")},
    };
    return names;
}

} // namespace

QIcon EditorIcons::icon(const QString& symbolName)
{
    // Looked up first because fromTheme() takes it as the fallback. "sidebar.left" has no entry in
    // themeNames(), so value() gives an empty string and the bundled icon is returned.
    const QIcon bundled = bundledIcon(symbolName);
    const QString themeName = themeNames().value(symbolName);
    return themeName.isEmpty() ? bundled : QIcon::fromTheme(themeName, bundled);
}

QIcon EditorIcons::bundledIcon(const QString& symbolName)
{
    const QString path = QStringLiteral(":/icons/%1.svg").arg(symbolName);
    return QFile::exists(path) ? QIcon(path) : QIcon();
}
