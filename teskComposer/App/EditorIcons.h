#pragma once

#include <QIcon>
#include <QString>

// The icons of the editor's views, by symbol name ("magnifyingglass"): the desktop theme's icon
// where the theme has one, else the application's bundled SVG (":/icons/<symbol>.svg").
class EditorIcons {
public:
    EditorIcons() = delete;

    static QIcon icon(const QString& symbolName);
    // The bundled icon alone; a null icon for a symbol that is not bundled.
    static QIcon bundledIcon(const QString& symbolName);
};
