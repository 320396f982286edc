#pragma once

#include "Patches/Render/TKPatchRendering.h"

#include "FrameSharing/FrameShareServer.h"

#include <memory>

class TKPortImage;
class TKPortString;

// Publishes the image at its input as a frame-sharing server named by its "Name" input. While a
// client is connected, each execution queues, after the frame's drawing, a copy of the image's
// texture on the frame's command buffer; the frame reaches the clients when that completes. The
// texture is taken in the closure, so an image that a closure of the same frame makes (a filter's
// output) is published with that frame's pixels.
//
// Threads: execute on the composition thread; the closure on the Metal thread; the copy lands on
// the GPU layer's completion thread.
class TKPatchSyphonServer : public TKPatchRendering {
    TK_PATCH_CLASS(TKPatchSyphonServer)
public:
    static inline const QString NameInputPortKey = QStringLiteral("Name");
    static inline const QString ImageInputPortKey = QStringLiteral("Image");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.syphonserver"); }
    static QString localizedName() { return QStringLiteral("Syphon Server"); }
    static QString localizedDescription() { return QStringLiteral("Share Frames between Applications using Syphon."); }

    ~TKPatchSyphonServer() override;

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;

    // True when a publication was queued.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    const std::shared_ptr<frameshare::FrameShareServer>& server() const { return m_server; }

private:
    bool newServerNeeded();

    std::shared_ptr<frameshare::FrameShareServer> m_server;
    TKPortRef<TKPortString> m_nameInputPort;
    TKPortRef<TKPortImage> m_imageInputPort;
    QString m_serverName;
};
