#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class EditorController;

// The editor window's commands, its toolbar item identifiers and the one rule that enables the
// commands and sets their check marks from the state of the document's editor controller.
class EditorWindowCommands {
public:
    EditorWindowCommands() = delete;

    enum class Command {
        zoomIn,
        zoomOut,
        zoomActualSize,
        togglePausePlay,
        stepCommand,
        toggleDebugMode,
        showViewerWindow,
        cut,
        copy,
        paste,
        deleteSelection,
        selectAll,
        toggleMeshDrawingMode,
        toggleAntialiasedMode,
        toggleFPSDisplay,
    };
    // A command shows as a menu item or a toolbar item; only the step command tells them apart.
    enum class Place { menu, toolbar };

    // What the rule reads; no controller: the defaults with hasController false.
    struct State {
        bool hasController = false;
        double zoomFactor = 1.0;
        bool isRendering = false;
        bool debugMode = false;
        bool meshRenderMode = false;
        bool antiAliasedRenderMode = false;
        bool fpsDisplayMode = false;
        bool hasSelection = false;

        static State of(const EditorController* controller);
    };
    struct Validation {
        bool enabled = true;
        // Only the three render-mode toggles carry a check mark.
        std::optional<bool> checked;
    };
    static Validation validate(Command command, const State& state, Place place = Place::menu);

    // Zoom steps act only inside their bounds.
    static constexpr double maximumZoomToZoomIn = 2.0;
    static constexpr double minimumZoomToZoomOut = 0.1;
    // The factor after a zoom step: doubled or halved inside the bound, else unchanged.
    static double zoomedIn(double factor) { return factor < maximumZoomToZoomIn ? factor * 2.0 : factor; }
    static double zoomedOut(double factor) { return factor > minimumZoomToZoomOut ? factor / 2.0 : factor; }

    // Toolbar item identifiers of the document windows.
    static inline const QString zoomIn = QStringLiteral("Application.documentWindow.toolbar.zoomIn");
    static inline const QString zoomOut = QStringLiteral("Application.documentWindow.toolbar.zoomOut");
    static inline const QString zoomToActualSize = QStringLiteral("Application.documentWindow.toolbar.zoomToActualSize");
    static inline const QString togglePause = QStringLiteral("Application.documentWindow.toolbar.togglePause");
    static inline const QString stepCommand = QStringLiteral("Application.documentWindow.toolbar.stepCommand");
    static inline const QString toggleDebug = QStringLiteral("Application.documentWindow.toolbar.toggleDebug");
    static inline const QString showViewerWindow = QStringLiteral("Application.documentWindow.toolbar.showViewerWindow");
    static inline const QString showEditorWindow = QStringLiteral("Application.documentWindow.toolbar.showEditorWindow");
    static inline const QString toggleSidebar = QStringLiteral("toggleSidebar");
    static inline const QString flexibleSpace = QStringLiteral("flexibleSpace");
    // The editor toolbar's configuration is stored under this key.
    static inline const QString toolbarIdentifier = QStringLiteral("EditorToolbar");

    // The items the customisation menu offers one by one (the step item is not among them), and
    // the toolbar as it first appears.
    static QStringList allowedToolbarItems();
    static QStringList defaultToolbarItems();

    // The play/pause item: "Play" while a present controller is paused, else "Pause".
    struct PlayPauseAppearance {
        QString label;
        QString toolTip;
        QString symbol;
    };
    static PlayPauseAppearance playPauseAppearance(const State& state);
    // The debug item's symbol.
    static QString debugSymbol(const State& state);
};
