/*
 * Wraps a content widget in a parentless top-level window, shows it, and leaves its deletion to
 * the caller.
 */
#include "AuxiliaryWindow.h"

#include <QVBoxLayout>
#include <QWidget>

QWidget* openInWindow(QWidget* content, const QString& title)
{
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the window the parent of content, so deleting the window deletes both.
    layout->addWidget(content);
    window->setWindowTitle(title);
    bringWindowToFront(window);
    return window;
}

void bringWindowToFront(QWidget* window)
{
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}
