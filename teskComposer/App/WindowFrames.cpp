/*
 * Computes the first frames of a document's two windows, applies a frame to a widget, and turns a
 * widget's frame into text and back. Reading a text checks everything before it touches the
 * window, so a refused text leaves it as it was.
 */
#include "WindowFrames.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>

#include <cmath>

DocumentWindowLayout documentWindowLayout(const std::optional<QRectF>& visibleFrame)
{
    if (!visibleFrame)
        return {QRectF(0, 0, 640, 400), QRectF(0, 0, 640, 400)};
    const double width = visibleFrame->width();
    const double third = width / 3.0;
    const double editorWidth = third + third;
    // The viewer gets what is left, so both widths add up to the whole: a 1920 x 1080 frame at (0,
    // 0) gives an editor of 1280 x 1080 and a viewer of 640 x 360 at x 1280.
    const double viewerWidth = width - editorWidth;
    const double viewerHeight = viewerWidth * 0.5625;
    return {QRectF(visibleFrame->x(), visibleFrame->y(), editorWidth, visibleFrame->height()),
            QRectF(visibleFrame->x() + editorWidth, visibleFrame->y(), viewerWidth, viewerHeight)};
}

void placeWindow(QWidget* window, const QRectF& frame)
{
    if (!window)
        return;
    const QRect rect = frame.toRect();
    window->resize(rect.size());
    window->move(rect.topLeft());
}

QString savedFrameString(const QWidget* window)
{
    if (!window)
        return QString();
    const QRect frame = window->geometry();
    // Stays empty without a screen and is then written as "0 0 0 0", so the text still has eight
    // numbers.
    QRect screenFrame;
    if (const QScreen* screen = window->screen())
        screenFrame = screen->availableGeometry();
    QStringList numbers;
    for (const int n : {frame.x(), frame.y(), frame.width(), frame.height(), screenFrame.x(), screenFrame.y(),
                        screenFrame.width(), screenFrame.height()})
        numbers << QString::number(n);
    return numbers.join(QLatin1Char(' '));
}

bool setFrameFromString(QWidget* window, const QString& text)
{
    if (!window)
        return false;
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The screen's four numbers may be absent, and when present they are not read.
    if (parts.size() != 4 && parts.size() != 8)
        return false;
    double numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toDouble(&ok);
        if (!ok || !std::isfinite(numbers[i]))
            return false;
    }
    if (numbers[2] < 1 || numbers[3] < 1 || numbers[2] > 100000 || numbers[3] > 100000)
        return false;
    const QRect frame = QRectF(numbers[0], numbers[1], numbers[2], numbers[3]).toRect();
    bool onScreen = false;
    // Overlapping one screen is enough, so a window partly off the edge is still restored.
    for (const QScreen* screen : QGuiApplication::screens())
        onScreen = onScreen || screen->availableGeometry().intersects(frame);
    if (!onScreen)
        return false;
    window->setGeometry(frame);
    return true;
}
