#pragma once

#include "TKMetalImage.h"
#include "TKPatch.h"

#include "FrameSharing/FrameShareClient.h"
#include "FrameSharing/FrameShareDirectory.h"

#include <memory>
#include <optional>
#include <vector>

class TKPortImage;
class TKPortString;

// Receives the frames of a frame-sharing server chosen by application name and server name
// (exact matches; both empty: the first server listed). A client whose server went away is
// dropped, and the next execution that finds a matching server connects anew.
//
// Frames are copied on the receivers' thread, never in execute: each execution publishes the
// frame copied last (if newer) and asks for the next one, at most as wide and high as the
// device's largest texture.
//
// Threads: execute on the composition thread; the receiver's copies on its thread.
class TKPatchSyphonClient : public TKPatch {
    TK_PATCH_CLASS(TKPatchSyphonClient)
public:
    static inline const QString ApplicationNameInputPortKey = QStringLiteral("Application Name");
    static inline const QString ServerNameInputPortKey = QStringLiteral("Server Name");
    static inline const QString ImageOutputPortKey = QStringLiteral("Image");

    static QString patchTypeIdentifier() { return QStringLiteral("teskComposer.patch.syphonclient"); }
    static QString localizedName() { return QStringLiteral("Syphon Client"); }
    static QString localizedDescription() { return QStringLiteral("Share Frames between Applications using Syphon."); }
    static TKPlugInExecutionMode defaultExecutionMode() { return TKPlugInExecutionMode::kTKPlugInExecutionModeProvider; }

    TKPlugInExecutionMode executionMode() const override { return defaultExecutionMode(); }
    void setExecutionMode(TKPlugInExecutionMode) override {}

    // Starts the receivers' thread, so that no execution starts it.
    TKPatchSyphonClient();
    ~TKPatchSyphonClient() override;

    std::optional<QStringList> sortedPropertyInputPortKeys() const override;
    std::optional<QStringList> sortedPropertyOutputPortKeys() const override;
    TKDictionaryPtr inputPortAttributes(const QString& key) const override;
    // The name asked for, of image type, whatever the key.
    TKDictionaryPtr outputPortAttributes(const QString& key) const override;
    void addInputPort(const TKPortPtr& port) override;
    void addOutputPort(const TKPortPtr& port) override;

    // True when a new frame was published.
    bool execute(double time, int64_t iteration, const TKFrameArguments& arguments) override;

    // The server for the names: the first whose name and application name equal them exactly
    // (a missing name matches nothing); with both names empty, the first of the list.
    static std::optional<size_t> chooseServer(const std::vector<frameshare::ServerDescription>& servers,
                                              const QString& applicationName, const QString& serverName);

    const std::shared_ptr<frameshare::FrameShareReceiver>& client() const { return m_client; }

private:
    bool newClientNeeded();
    void dropClient();

    std::shared_ptr<frameshare::FrameShareReceiver> m_client;
    TKPortRef<TKPortString> m_applicationNameInputPort;
    TKPortRef<TKPortString> m_serverNameInputPort;
    TKPortRef<TKPortImage> m_imageOutputPort;
    QString m_serverApplicationName;
    QString m_serverName;
    // The frame last published and its image: a frame is wrapped once.
    std::shared_ptr<const QImage> m_lastFrame;
};
