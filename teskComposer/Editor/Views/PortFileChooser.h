#pragma once

#include <QString>

#include <functional>
#include <memory>

class QWidget;

// Asks the user for one file. The standard chooser is a non-native, window-modal file dialog
// (one existing file, any type) that reports the chosen path when it ends with OK; tests put
// their own in its place.
class PortFileChooser {
public:
    using Chosen = std::function<void(const QString& path)>;

    virtual ~PortFileChooser() = default;
    // Calls chosen later with the path, or never when the user cancels.
    virtual void chooseFile(QWidget* parent, Chosen chosen) = 0;

    static std::shared_ptr<PortFileChooser> standard();
};
