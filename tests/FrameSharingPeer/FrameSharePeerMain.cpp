// A second process for the frame-sharing tests: announces a server "Peer" under the application
// name "FrameSharePeer" and writes a frame of one colour every 20 ms until it is killed. Prints
// "ready" once the server is announced.
//
//   tk_frameshare_peer <red> <green> <blue>

#include "FrameSharing/FrameShareServer.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("FrameSharePeer"));
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: tk_frameshare_peer <red> <green> <blue>\n");
        return 2;
    }
    const auto server = frameshare::FrameShareServer::make(QStringLiteral("Peer"));
    if (!server) {
        std::fprintf(stderr, "tk_frameshare_peer: no server: %s\n",
                     qPrintable(frameshare::FrameShareDirectory::shared().error()));
        return 1;
    }
    std::vector<uint8_t> pixels(16 * 8 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = uint8_t(arguments[1].toInt());
        pixels[i + 1] = uint8_t(arguments[2].toInt());
        pixels[i + 2] = uint8_t(arguments[3].toInt());
        pixels[i + 3] = 255;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        server->writeFrame(pixels.data(), 16, 8, 16 * 4, frameshare::PixelLayout::RGBA8);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
