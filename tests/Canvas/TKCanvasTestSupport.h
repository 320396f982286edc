#pragma once

// Set-up of the canvas widget tests: the editor controller fixture on a widget application, a
// host window to lay widgets out in, and event turns that let deferred refreshes run.

#include "Editor/TKEditorTestSupport.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace tkcanvastest {

class CanvasFixture : public tkeditortest::EditorControllerFixture {
protected:
    void SetUp() override
    {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "test_canvas";
            static char* argv[] = {name, nullptr};
            new QApplication(argc, argv);
        }
        tkeditortest::EditorControllerFixture::SetUp();
        host = std::make_unique<QWidget>();
        hostLayout = new QVBoxLayout(host.get());
        hostLayout->setContentsMargins(0, 0, 0, 0);
        hostLayout->setSpacing(0);
    }

    void TearDown() override
    {
        host.reset();
        settle();
        tkeditortest::EditorControllerFixture::TearDown();
    }

    // Shows the host at the size and lets it lay out.
    void showHost(const QSize& size = QSize(600, 400))
    {
        host->resize(size);
        host->show();
        settle();
    }

    // Lets queued work (deferred refreshes, port reports, deletions) run.
    static void settle()
    {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<QWidget> host;
    QVBoxLayout* hostLayout = nullptr;
};

} // namespace tkcanvastest
