#pragma once

// Keys and pointer input through the X server's test extension: the window system delivers them
// as it would a person's (grabs, drag loops and all). Loaded at run time, so the tests need no
// development files for it; invalid where there is no X display.

#include <QCoreApplication>
#include <QDrag>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <dlfcn.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace tktest {

class FakeInput {
public:
    FakeInput()
    {
        m_x11 = dlopen("libX11.so.6", RTLD_NOW);
        m_xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (!m_x11 || !m_xtst)
            return;
        m_openDisplay = reinterpret_cast<void* (*)(const char*)>(dlsym(m_x11, "XOpenDisplay"));
        m_closeDisplay = reinterpret_cast<int (*)(void*)>(dlsym(m_x11, "XCloseDisplay"));
        m_flush = reinterpret_cast<int (*)(void*)>(dlsym(m_x11, "XFlush"));
        m_stringToKeysym = reinterpret_cast<unsigned long (*)(const char*)>(dlsym(m_x11, "XStringToKeysym"));
        m_keysymToKeycode = reinterpret_cast<unsigned char (*)(void*, unsigned long)>(dlsym(m_x11, "XKeysymToKeycode"));
        m_fakeKeyEvent = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(dlsym(m_xtst, "XTestFakeKeyEvent"));
        m_fakeMotionEvent = reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(dlsym(m_xtst, "XTestFakeMotionEvent"));
        m_fakeButtonEvent = reinterpret_cast<int (*)(void*, unsigned, int, unsigned long)>(dlsym(m_xtst, "XTestFakeButtonEvent"));
        if (m_openDisplay && m_closeDisplay && m_flush && m_stringToKeysym && m_keysymToKeycode && m_fakeKeyEvent &&
            m_fakeMotionEvent && m_fakeButtonEvent)
            m_display = m_openDisplay(nullptr);
    }
    ~FakeInput()
    {
        if (m_display)
            m_closeDisplay(m_display);
        for (void* library : {m_xtst, m_x11}) {
            if (library)
                dlclose(library);
        }
    }
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    bool isValid() const { return m_display != nullptr; }

    // Lets the application handle what the server sent for a while.
    static void settle(std::chrono::milliseconds duration = std::chrono::milliseconds(300))
    {
        const auto deadline = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // A chord of X key names ("Alt_L+w"): pressed in order, released in reverse.
    void press(const QString& chord)
    {
        sendChord(chord);
        settle();
    }

    // The same without waiting: for a caller inside an event loop of its own (a drag's).
    void sendChord(const QString& chord)
    {
        std::vector<unsigned> codes;
        for (const QString& name : chord.split(QLatin1Char('+')))
            codes.push_back(m_keysymToKeycode(m_display, m_stringToKeysym(qPrintable(name))));
        for (unsigned code : codes)
            m_fakeKeyEvent(m_display, code, 1, 0);
        for (auto code = codes.rbegin(); code != codes.rend(); ++code)
            m_fakeKeyEvent(m_display, *code, 0, 0);
        m_flush(m_display);
    }

    // A key held down or let go by its X name ("Control_L"), for modifiers held across pointer
    // events.
    void keyDown(const QString& name) { sendKey(name, true); }
    void keyUp(const QString& name) { sendKey(name, false); }

    // Moves the pointer to a point of the screen: with no window manager, keys go to the window
    // under it once the window that had the focus is gone.
    void pointAt(int x, int y)
    {
        m_fakeMotionEvent(m_display, -1, x, y, 0);
        m_flush(m_display);
    }

    // The first button down or up where the pointer is.
    void buttonDown() { sendButton(true); }
    void buttonUp() { sendButton(false); }

    // A click of the first button at a point of the screen.
    void click(int x, int y)
    {
        pointAt(x, y);
        m_fakeButtonEvent(m_display, 1, 1, 0);
        m_fakeButtonEvent(m_display, 1, 0, 0);
        m_flush(m_display);
        settle();
    }

private:
    void sendKey(const QString& name, bool down)
    {
        m_fakeKeyEvent(m_display, m_keysymToKeycode(m_display, m_stringToKeysym(qPrintable(name))), down ? 1 : 0, 0);
        m_flush(m_display);
    }

    void sendButton(bool down)
    {
        m_fakeButtonEvent(m_display, 1, down ? 1 : 0, 0);
        m_flush(m_display);
    }

    void* m_x11 = nullptr;
    void* m_xtst = nullptr;
    void* m_display = nullptr;
    void* (*m_openDisplay)(const char*) = nullptr;
    int (*m_closeDisplay)(void*) = nullptr;
    int (*m_flush)(void*) = nullptr;
    unsigned long (*m_stringToKeysym)(const char*) = nullptr;
    unsigned char (*m_keysymToKeycode)(void*, unsigned long) = nullptr;
    int (*m_fakeKeyEvent)(void*, unsigned, int, unsigned long) = nullptr;
    int (*m_fakeMotionEvent)(void*, int, int, int, unsigned long) = nullptr;
    int (*m_fakeButtonEvent)(void*, unsigned, int, unsigned long) = nullptr;
};

// Runs the steps one after the other from a timer, 150 ms apart, so that they go on inside the
// event loop of a drag they start; true once all ran and ended() holds, within 30 seconds. A drag
// still running long after the last step is cancelled, so that a stuck drag fails the test
// instead of hanging it.
inline bool runStepsThroughADrag(const std::vector<std::function<void()>>& steps, const std::function<bool()>& ended)
{
    size_t next = 0;
    bool stuck = false;
    QTimer timer;
    timer.setInterval(150);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (next < steps.size())
            steps[next++]();
    });
    timer.start();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        stuck = true;
        QDrag::cancel();
    });
    watchdog.start(std::chrono::milliseconds(150 * steps.size() + 10000));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(next == steps.size() && ended()) && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return next == steps.size() && ended() && !stuck;
}

} // namespace tktest
