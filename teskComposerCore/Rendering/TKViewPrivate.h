#pragma once

// Pieces of TKView shared by its source files.

#include "TKView.h"

#include <QBackingStore>
#include <QString>
#include <QWindow>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QPainter;

// What frame completions and drawable handlers reach the view through; they may run after the
// view is gone, which clears view and the delegate first.
struct TKView::Link {
    mutable std::mutex mutex;
    TKView* view = nullptr;
    std::weak_ptr<TKViewDelegateProtocol> weakDelegate;
    // A presented frame waits to be read back and shown (raster window).
    std::atomic<bool> frameToShowPending{false};

    // Queues work for the view on the main thread; nothing when the view is gone (also when it
    // goes before the work runs).
    void post(std::function<void(TKView&)> work);
    std::shared_ptr<TKViewDelegateProtocol> delegate() const;
};

// Draws the frame-rate overlay: white text on gray, filling rect.
void TKPaintFpsDisplay(QPainter& painter, const QRect& rect, const QString& text);

// The frame-rate overlay over a Vulkan surface: a small raster child window.
class TKViewOverlayWindow : public QWindow {
public:
    explicit TKViewOverlayWindow(QWindow* parent);
    void setText(const QString& text);
    QString text() const { return m_text; }

protected:
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void paint();

    QBackingStore m_backingStore;
    QString m_text;
};
