// Frame sharing in tests: the process's shared directory in a temporary folder of its own, so
// that tests running side by side (and the user's own servers) never see each other's servers.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

namespace tkframesharetest {

// Points XDG_RUNTIME_DIR at a temporary folder kept for the life of the process; call before the
// first use of FrameShareDirectory::shared(). Answers that folder.
inline QString useTemporaryRuntimeFolder()
{
    static QTemporaryDir* folder = [] {
        auto* made = new QTemporaryDir();
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(made->path()));
        return made;
    }();
    return folder->path();
}

// Taken before main: a test that reaches the shared directory before the frame-sharing tests
// (creating every patch class, say) would otherwise fix it on the user's own folder.
inline const QString temporaryRuntimeFolder = useTemporaryRuntimeFolder();

// A pattern of premultiplied RGBA8 pixels that differs at every pixel of a frame up to 256 wide:
// red the column, green the row, blue their mix, alpha opaque.
inline uint8_t framePatternComponent(int x, int y, int component)
{
    switch (component) {
    case 0:
        return uint8_t(x * 4);
    case 1:
        return uint8_t(y * 8);
    case 2:
        return uint8_t((x * 7 + y * 13) & 0xff);
    default:
        return 255;
    }
}

} // namespace tkframesharetest
