/*
 * Turns a snapshot of the editor controller into what the menus and the toolbar show. State::of()
 * copies the controller's modes, zoom and selection once; validate() and the two appearance
 * functions read that copy alone and keep nothing between calls. The snapshot does not follow
 * later changes, so a fresh one is needed after each of them.
 */
#include "EditorWindowCommands.h"

#include "Editor/EditorController.h"

EditorWindowCommands::State EditorWindowCommands::State::of(const EditorController* controller)
{
    State state;
    if (!controller)
        return state;
    state.hasController = true;
    state.zoomFactor = controller->zoomFactor();
    state.isRendering = controller->isRendering();
    state.debugMode = controller->debugMode();
    state.meshRenderMode = controller->meshRenderMode();
    state.antiAliasedRenderMode = controller->antiAliasedRenderMode();
    state.fpsDisplayMode = controller->fpsDisplayMode();
    state.hasSelection = !controller->selectedPatchesInMacro().empty();
    return state;
}

EditorWindowCommands::Validation EditorWindowCommands::validate(Command command, const State& state, Place place)
{
    switch (command) {
    // The comparisons are strict, matching zoomedIn() and zoomedOut(). From 1.0 one step gives
    // 2.0, and 2.0 < 2.0 is false, so zooming in stops there. Downwards the bound limits the
    // starting factor, not the result: 0.125 still passes and gives 0.0625, where zooming out is
    // disabled.
    case Command::zoomIn: return {state.hasController && state.zoomFactor < maximumZoomToZoomIn, {}};
    case Command::zoomOut: return {state.hasController && state.zoomFactor > minimumZoomToZoomOut, {}};
    case Command::stepCommand:
        // Disabled just for a toolbar item while a present controller is rendering.
        return {place == Place::menu || !state.hasController || !state.isRendering, {}};
    case Command::cut:
    case Command::copy: return {state.hasController && state.hasSelection, {}};
    case Command::toggleMeshDrawingMode: return {state.hasController, state.meshRenderMode};
    case Command::toggleAntialiasedMode: return {state.hasController, state.antiAliasedRenderMode};
    case Command::toggleFPSDisplay: return {state.hasController, state.fpsDisplayMode};
    // Enabled even without a controller, so the code that performs these must cope with a missing
    // one.
    case Command::zoomActualSize:
    case Command::togglePausePlay:
    case Command::toggleDebugMode:
    case Command::showViewerWindow:
    case Command::paste:
    case Command::deleteSelection:
    case Command::selectAll: return {true, {}};
    }
    return {};
}

QStringList EditorWindowCommands::allowedToolbarItems()
{
    return {toggleSidebar, zoomIn, zoomOut, zoomToActualSize, flexibleSpace, toggleDebug, togglePause, showViewerWindow};
}

QStringList EditorWindowCommands::defaultToolbarItems()
{
    return {toggleSidebar, flexibleSpace, zoomIn,        zoomOut,     zoomToActualSize, flexibleSpace,
            togglePause,   stepCommand,   flexibleSpace, toggleDebug, flexibleSpace,    showViewerWindow};
}

EditorWindowCommands::PlayPauseAppearance EditorWindowCommands::playPauseAppearance(const State& state)
{
    // Without a controller isRendering is false too, so hasController has to be tested to keep
    // "Pause" showing.
    if (state.hasController && !state.isRendering)
        return {QStringLiteral("Play"), QStringLiteral("Continue execution of composition"), QStringLiteral("playpause.circle")};
    return {QStringLiteral("Pause"), QStringLiteral("Pause execution of composition"), QStringLiteral("playpause.circle.fill")};
}

QString EditorWindowCommands::debugSymbol(const State& state)
{
    return state.hasController && state.debugMode ? QStringLiteral("ant.circle.fill") : QStringLiteral("ant.circle");
}
