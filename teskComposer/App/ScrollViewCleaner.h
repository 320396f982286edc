#pragma once

class QAbstractScrollArea;
class QWidget;

// Lets the scroll area that encloses a view (or the view itself, when it is one) draw no
// background of its own, so that the window's background shows through it. The change is made on
// the next turn of the event loop, when the view already sits in its scroll area.
class ScrollViewCleaner {
public:
    ScrollViewCleaner() = delete;

    static void clean(QWidget* view);
    // The scroll area the view is in (or is); none when there is none.
    static QAbstractScrollArea* enclosingScrollArea(QWidget* view);
};
