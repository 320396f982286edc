// A second process for the frame-sharing tests: announces a server "Peer" under the application
// name "FrameSharePeer" and writes a frame of one colour every 20 ms until it is killed. Prints
// "ready" once the server is announced (and its first frame written).
//
//   tk_frameshare_peer <red> <green> <blue> [no-descriptors]
//
// With "no-descriptors" the process then has no descriptor left to open (its limit lowered to
// those open), so that its server cannot accept a client.

#include "FrameSharing/FrameShareServer.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("FrameSharePeer"));
    const QStringList arguments = QCoreApplication::arguments();
    const bool noDescriptors = arguments.size() == 5 && arguments[4] == QStringLiteral("no-descriptors");
    if (arguments.size() != 4 && !noDescriptors) {
        std::fprintf(stderr, "usage: tk_frameshare_peer <red> <green> <blue> [no-descriptors]\n");
        return 2;
    }
    // The folder's servers are not watched: the process only offers one.
    frameshare::FrameShareDirectory directory(frameshare::FrameShareDirectory::defaultFolder(), false);
    const auto server = frameshare::FrameShareServer::make(QStringLiteral("Peer"), directory);
    if (!server) {
        std::fprintf(stderr, "tk_frameshare_peer: no server: %s\n", qPrintable(directory.error()));
        return 1;
    }
    std::vector<uint8_t> pixels(16 * 8 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = uint8_t(arguments[1].toInt());
        pixels[i + 1] = uint8_t(arguments[2].toInt());
        pixels[i + 2] = uint8_t(arguments[3].toInt());
        pixels[i + 3] = 255;
    }
    // The first frame makes the shared memory, which takes a descriptor.
    server->writeFrame(pixels.data(), 16, 8, 16 * 4, frameshare::PixelLayout::RGBA8);
    if (noDescriptors) {
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = rlim_t(lowestFree);
        if (lowestFree < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            std::fprintf(stderr, "tk_frameshare_peer: cannot lower the descriptor limit\n");
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        server->writeFrame(pixels.data(), 16, 8, 16 * 4, frameshare::PixelLayout::RGBA8);
    }
}
