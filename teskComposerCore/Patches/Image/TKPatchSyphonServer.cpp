/*
 * Keeps one frame-sharing server in step with the name input and hands it the input image each
 * frame. Execution takes the image first, then replaces the server if the name changed, and queues
 * a closure only when a client is there to receive it. The closure, run after the frame's drawing,
 * turns the image into a texture and publishes it on the frame's command buffer.
 */
#include "TKPatchSyphonServer.h"

#include "TKMetalImage.h"
#include "TKPortAttributes.h"
#include "TKPortImage.h"
#include "TKPortString.h"
#include "TKRenderContext.h"

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& syphonServerInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchSyphonServer::NameInputPortKey, C::TKPortTypeString).defaultValue(QString()),
        TKPortAttributes(TKPatchSyphonServer::ImageInputPortKey, C::TKPortTypeImage),
    };
    return tables;
}

} // namespace

TKPatchSyphonServer::~TKPatchSyphonServer()
{
    // Queued closures share ownership of the server, so dropping this reference alone might not
    // end it.
    if (m_server)
        m_server->stop();
}

std::optional<QStringList> TKPatchSyphonServer::sortedPropertyInputPortKeys() const
{
    return syphonServerInputTables().keys();
}

TKDictionaryPtr TKPatchSyphonServer::inputPortAttributes(const QString& key) const
{
    return syphonServerInputTables().find(key);
}

void TKPatchSyphonServer::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, NameInputPortKey, m_nameInputPort);
    bindPort(port, ImageInputPortKey, m_imageInputPort);
}

// Not a pure query: on a changed name it records the new one and stops the old server, so the
// caller must make a replacement at once. Going from "A" to "B" answers true once; the next call
// answers false if a server was made, and true again if making it failed.
bool TKPatchSyphonServer::newServerNeeded()
{
    const QString name = m_nameInputPort ? m_nameInputPort->getStringValue() : QString();
    if (name != m_serverName) {
        m_serverName = name;
        if (m_server)
            m_server->stop();
        return true;
    }
    return !m_server;
}

bool TKPatchSyphonServer::execute(double, int64_t, const TKFrameArguments& arguments)
{
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    if (!context || !context->device)
        return false;
    const TKMetalImagePtr image = m_imageInputPort ? m_imageInputPort->getImageValue() : nullptr;
    // Returning here leaves a running server untouched, and a new name waits until an image
    // arrives.
    if (!image)
        return false;
    if (newServerNeeded())
        m_server = frameshare::FrameShareServer::make(m_serverName);
    if (!m_server || !m_server->hasClients())
        return false;

    // After the frame's drawing, on its command buffer: the image's texture is there by then,
    // whichever closure of the frame made it.
    const std::weak_ptr<TKPatch> weakSelf = weak_from_this();
    // The closure holds the server that was checked for clients, so a later rename cannot swap it
    // underneath.
    context->addPostFrame([weakSelf, server = m_server, image](const TKFrameArguments& frameArguments) {
        const TKRenderContextPtr context = TKRenderContext::fromArguments(frameArguments);
        if (weakSelf.expired() || !context || !context->commandBuffer)
            return;
        if (const gpu::TexturePtr texture = image->metalTextureForDevice(context->device))
            server->publish(texture, context->commandBuffer);
    });
    return true;
}
