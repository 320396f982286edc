#pragma once

#include <QPointF>

#include <memory>

class EditorController;
class TKPatch;
class TKPatchSplitter;
class TKPort;

// What the menus of a port's dot and of its published label do to the graph: publish the port on
// the enclosing macro or unpublish it, and put a splitter in front of an input or behind an
// output. Each action is one step for a playing composition (it holds the graph lock throughout),
// registers no undo and counts as an unsaved edit. A port of a patch without an enclosing macro is
// left alone. Main thread.
class PortActions {
public:
    // How far an inserted splitter sits from the port's dot.
    static constexpr double splitterDistance = 150;

    PortActions() = delete;

    // Generic and unknown ports cannot be published.
    static bool canPublish(const TKPort& port);
    // The composition's main image ports ("_Input_Image", "_Output_Image") stay published.
    static bool canUnpublish(const TKPort& port);

    // Publishes the port under its key; publishing an input refreshes the assignable ports.
    static void publish(EditorController& controller, const std::shared_ptr<TKPort>& port);
    // Unpublishing an input refreshes the assignable ports.
    static void unpublish(EditorController& controller, const std::shared_ptr<TKPort>& port);

    // In front of an input: the splitter takes the port's kind, limits, options, value and name
    // (or its feeding connection) and feeds the port. Behind an output: the splitter takes the
    // port's kind (a proxy's as generic) and name, and all of its connections in order. Returns
    // the splitter, or none when nothing was inserted.
    static std::shared_ptr<TKPatchSplitter> insertSplitter(EditorController& controller,
                                                           const std::shared_ptr<TKPort>& port);

private:
    static std::shared_ptr<TKPatchSplitter> insertInputSplitter(EditorController& controller, TKPatch& macro,
                                                                const std::shared_ptr<TKPort>& port);
    static std::shared_ptr<TKPatchSplitter> insertOutputSplitter(EditorController& controller, TKPatch& macro,
                                                                 const std::shared_ptr<TKPort>& port);
    // Where the splitter goes: the dot's frame origin moved by `dx`, or (dx, 0) without a frame.
    static QPointF splitterPosition(const EditorController& controller, const std::shared_ptr<TKPort>& port, double dx);
};
