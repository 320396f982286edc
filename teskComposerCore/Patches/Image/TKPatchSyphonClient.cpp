/*
 * Publishes frames from another application's frame-sharing server as an image. Each execution
 * first checks the current client against the server directory, then picks a server by the two
 * names, connects if needed, takes the last copied frame and asks for the next. m_client, the two
 * stored names and m_lastFrame carry the state between executions. newClientNeeded must run before
 * chooseServer, because it refreshes the stored names that the choice is made with.
 */
#include "TKPatchSyphonClient.h"

#include "TKPortAttributes.h"
#include "TKPortImage.h"
#include "TKPortString.h"
#include "TKRenderContext.h"

#include <algorithm>

namespace {

using C = TKCompositionConstants;

const TKPortAttributeTables& syphonClientInputTables()
{
    static const TKPortAttributeTables tables{
        TKPortAttributes(TKPatchSyphonClient::ApplicationNameInputPortKey, C::TKPortTypeString).defaultValue(QString()),
        TKPortAttributes(TKPatchSyphonClient::ServerNameInputPortKey, C::TKPortTypeString).defaultValue(QString()),
    };
    return tables;
}

} // namespace

TKPatchSyphonClient::TKPatchSyphonClient()
{
    frameshare::FrameShareReceiver::startThread();
}

TKPatchSyphonClient::~TKPatchSyphonClient()
{
    dropClient();
}

std::optional<QStringList> TKPatchSyphonClient::sortedPropertyInputPortKeys() const
{
    return syphonClientInputTables().keys();
}

std::optional<QStringList> TKPatchSyphonClient::sortedPropertyOutputPortKeys() const
{
    return QStringList{ImageOutputPortKey};
}

TKDictionaryPtr TKPatchSyphonClient::inputPortAttributes(const QString& key) const
{
    return syphonClientInputTables().find(key);
}

TKDictionaryPtr TKPatchSyphonClient::outputPortAttributes(const QString& key) const
{
    return TKPortAttributes(key, C::TKPortTypeImage);
}

void TKPatchSyphonClient::addInputPort(const TKPortPtr& port)
{
    TKPatch::addInputPort(port);
    bindPort(port, ApplicationNameInputPortKey, m_applicationNameInputPort);
    bindPort(port, ServerNameInputPortKey, m_serverNameInputPort);
}

void TKPatchSyphonClient::addOutputPort(const TKPortPtr& port)
{
    TKPatch::addOutputPort(port);
    bindPort(port, ImageOutputPortKey, m_imageOutputPort);
}

// The result is an index into the list passed in and holds only for that list. One empty name is
// no wildcard: it is compared like any other, and only two empty names select the first entry.
std::optional<size_t> TKPatchSyphonClient::chooseServer(const std::vector<frameshare::ServerDescription>& servers,
                                                        const QString& applicationName, const QString& serverName)
{
    if (servers.empty())
        return std::nullopt;
    if (applicationName.isEmpty() && serverName.isEmpty())
        return 0;
    for (size_t i = 0; i < servers.size(); ++i)
        if (servers[i].name == serverName && servers[i].appName == applicationName)
            return i;
    return std::nullopt;
}

void TKPatchSyphonClient::dropClient()
{
    // The receivers' thread lets the server go once any copy under way ends; nothing waits here.
    m_client.reset();
}

// More than a query: on a name change it stores the new names and drops the client. Otherwise it
// asks for a client whenever there is none, so a connection that could not be made is tried again
// at the next execution.
bool TKPatchSyphonClient::newClientNeeded()
{
    const QString applicationName = m_applicationNameInputPort ? m_applicationNameInputPort->getStringValue() : QString();
    const QString serverName = m_serverNameInputPort ? m_serverNameInputPort->getStringValue() : QString();
    if (applicationName != m_serverApplicationName || serverName != m_serverName) {
        m_serverApplicationName = applicationName;
        m_serverName = serverName;
        dropClient();
        return true;
    }
    return !m_client;
}

bool TKPatchSyphonClient::execute(double, int64_t, const TKFrameArguments& arguments)
{
    // This one list is used for the check, the choice and the connection, so the chosen index
    // stays valid throughout.
    const frameshare::ServerList servers = frameshare::FrameShareDirectory::shared().servers();
    // A client whose server is gone is of no further use.
    if (m_client) {
        const QString uuid = m_client->description().uuid;
        const bool listed = std::any_of(servers->begin(), servers->end(),
                                        [&](const frameshare::ServerDescription& s) { return s.uuid == uuid; });
        if (!listed || !m_client->isValid())
            dropClient();
    }
    // Comes after the check above, so a client is released even when the list has become empty.
    // The image output keeps its last value here.
    if (servers->empty())
        return false;

    const bool needed = newClientNeeded();
    const std::optional<size_t> chosen = chooseServer(*servers, m_serverApplicationName, m_serverName);
    const TKRenderContextPtr context = TKRenderContext::fromArguments(arguments);
    // Forgetting the last frame along with clearing the output matters: if the client survives,
    // its unchanged frame would otherwise count as already published and the output would stay
    // empty.
    if (!chosen || !context || !context->device) {
        if (m_imageOutputPort)
            m_imageOutputPort->setValue(TKValue());
        m_lastFrame.reset();
        return false;
    }
    // A working client is kept while the names stay the same, even if another server has moved to
    // the front of the list.
    if (needed) {
        m_client = frameshare::FrameShareReceiver::make(frameshare::FrameShareClient::make((*servers)[*chosen]));
        m_lastFrame.reset();
    }
    if (!m_client)
        return false;
    // What the receiver copied since the last execution, and a request for the next frame.
    const std::shared_ptr<const QImage> frame = m_client->latestFrame();
    // The request precedes the early return below, so copying goes on even when this execution has
    // nothing new to show.
    m_client->request(std::min<uint32_t>(context->device->maxTextureDimension2D(), frameshare::kMaximumDimension));
    if (!frame || frame == m_lastFrame || !m_imageOutputPort)
        return false;
    // Frames are told apart by pointer, not by pixels. Holding the shared pointer also keeps that
    // address from being reused by a later frame, which would then be mistaken for this one.
    m_lastFrame = frame;
    // The pixels reach the GPU on the image's first use, on the Metal thread.
    return m_imageOutputPort->setValue(TKValue(TKMetalImage::fromImageData(*frame)));
}
