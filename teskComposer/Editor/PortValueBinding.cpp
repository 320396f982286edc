/*
 * Connects one row of the value editor to a port. The bound port may be a proxy: kind, range, name
 * and options are taken from the port it publishes, while values are read and written through the
 * bound port itself. Most setters go through write(), which stores, reports a change and notifies
 * the rows, and then mark a patch for execution. Images are decoded first, in the background if
 * wanted, and the result is stored by setDecodedImage(). Typed paths are checked separately before
 * access to them is granted.
 */
#include "Editor/PortValueBinding.h"

#include "TKBackgroundDecode.h"
#include "TKCompositionConstants.h"
#include "TKFileReading.h"
#include "TKLocalFileAccess.h"
#include "TKNumberText.h"
#include "TKPatch.h"
#include "TKPatchClass.h"
#include "TKPortImage.h"
#include "TKPortIndex.h"
#include "TKPortNumber.h"
#include "TKPortProxy.h"

#include "TKMainQueue.h"
#include "TKWorkerPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

namespace {

const QString splitterPatchTypeIdentifier = QStringLiteral("teskComposer.patch.splitter");
const QString directoryScannerPatchTypeIdentifier = QStringLiteral("teskComposer.patch.directoryscanner");
const QString directoryScannerLocationKey = QStringLiteral("Directory Location");

double channelOf(const TKColor& color, ColorChannel channel)
{
    switch (channel) {
    case ColorChannel::red: return color.red;
    case ColorChannel::green: return color.green;
    case ColorChannel::blue: return color.blue;
    case ColorChannel::alpha: return color.alpha;
    }
    // Reached only by a value outside the enumeration; colorChannel() gives the same 1.0 when the
    // port holds no colour.
    return 1.0;
}

} // namespace

PortValueBinding::PortValueBinding(TKPortPtr port, ChangeNote changeNote)
    : m_port(std::move(port))
    , m_changeNote(std::move(changeNote))
{
}

std::shared_ptr<TKPortProxy> PortValueBinding::proxy() const
{
    return std::dynamic_pointer_cast<TKPortProxy>(m_port);
}

// A proxy whose published port is gone stands for itself. The result is null only when no port is
// bound.
TKPortPtr PortValueBinding::effectivePort() const
{
    if (const auto proxy = this->proxy()) {
        if (TKPortPtr published = proxy->publishedFromPort())
            return published;
    }
    return m_port;
}

PortValueEditorKind PortValueBinding::editorKind() const
{
    const TKPortPtr port = effectivePort();
    if (!port)
        return PortValueEditorKind::none;
    const QString type = port->portType();
    using C = TKCompositionConstants;
    if (type == C::TKPortTypeBoolean)
        return PortValueEditorKind::boolean;
    if (type == C::TKPortTypeIndex) {
        const auto* index = dynamic_cast<const TKPortIndex*>(port.get());
        // An index port without a list of titles has nothing to fill a menu with, so it is edited
        // as text.
        return index && index->inputOptions() ? PortValueEditorKind::indexMenu : PortValueEditorKind::indexText;
    }
    if (type == C::TKPortTypeString)
        return PortValueEditorKind::string;
    if (type == C::TKPortTypeNumber)
        return sliderRange() ? PortValueEditorKind::numberSlider : PortValueEditorKind::numberText;
    if (type == C::TKPortTypeColor)
        return PortValueEditorKind::color;
    if (type == C::TKPortTypeImage)
        return PortValueEditorKind::image;
    return PortValueEditorKind::none;
}

bool PortValueBinding::isReadOnly() const
{
    // Looks at the bound port itself, not at the one a proxy publishes. No port at all also counts
    // as read-only.
    return !m_port || m_port->upstreamConnection() || m_port->direction() == TKPortDirection::output;
}

std::optional<std::pair<double, double>> PortValueBinding::sliderRange() const
{
    const TKPortPtr port = effectivePort();
    const auto* number = dynamic_cast<const TKPortNumber*>(port.get());
    if (!number)
        return std::nullopt;
    const std::optional<double> min = number->min();
    const std::optional<double> max = number->max();
    // Written as a negated comparison so that equal bounds and NaN are refused too: a range from 1
    // to 1 gives no slider, and editorKind() then chooses the text field.
    if (!min || !max || !(*max > *min))
        return std::nullopt;
    return std::pair{*min, *max};
}

bool PortValueBinding::showsSplitterButton() const
{
    const auto proxy = this->proxy();
    const TKPortPtr published = proxy ? proxy->publishedFromPort() : nullptr;
    const TKPatchPtr owner = published ? published->owner() : nullptr;
    return owner && owner->patchClass().patchTypeIdentifier == splitterPatchTypeIdentifier;
}

double PortValueBinding::nameWidth(double rowWidth, bool focused) const
{
    const double width = editorWidthFor(focused);
    // An index menu takes twice the editor width. With a row of 200 and an editor width of 60, the
    // name gets 80 beside a menu and 140 beside other editors.
    return editorKind() == PortValueEditorKind::indexMenu ? rowWidth - 2.0 * width : rowWidth - width;
}

QString PortValueBinding::nameText() const
{
    const TKPortPtr port = effectivePort();
    if (!port)
        return QString();
    // The key under which the port is published comes before its own names; the display name is
    // next, and the port's own key is the last resort.
    if (const TKPortPtr published = port->publishedAsPort())
        return published->key();
    return port->displayName().isEmpty() ? port->key() : port->displayName();
}

std::vector<PortValueIndexOption> PortValueBinding::inputOptions() const
{
    const TKPortPtr port = effectivePort();
    const auto* index = dynamic_cast<const TKPortIndex*>(port.get());
    if (!index)
        return {};
    return indexOptions(index->inputOptions().value_or(QStringList()));
}

std::vector<PortValueIndexOption> PortValueBinding::indexOptions(const QStringList& titles)
{
    std::vector<PortValueIndexOption> options;
    options.reserve(static_cast<size_t>(titles.size()));
    int64_t next = 0;
    for (const QString& title : titles)
        options.push_back({title, title == QLatin1String("-") ? -1 : next++});
    return options;
}

// ---- Reads

int64_t PortValueBinding::index() const
{
    const TKValue value = m_port ? m_port->getValue() : TKValue();
    // A port holding no number reads as 0, so callers cannot tell that case from a real 0.
    return value.isNumber() ? value.toInt64() : 0;
}

QString PortValueBinding::indexText() const
{
    return QString::number(index());
}

bool PortValueBinding::boolean() const
{
    const TKValue value = m_port ? m_port->getValue() : TKValue();
    return value.isBoolean() && value.toBool();
}

QString PortValueBinding::string() const
{
    const TKValue value = m_port ? m_port->getValue() : TKValue();
    return value.isString() ? value.string() : QString();
}

double PortValueBinding::number() const
{
    const TKValue value = m_port ? m_port->getValue() : TKValue();
    return value.isNumber() ? value.toDouble() : 0.0;
}

QString PortValueBinding::numberText() const
{
    const TKValue value = m_port ? m_port->getValue() : TKValue();
    if (value.isNumber())
        return TKShortestNumberText(value.toDouble());
    // Text held by the port is shown as it stands, whereas number() would read it as 0.0.
    if (value.isString())
        return value.string();
    return QStringLiteral("0");
}

TKColor PortValueBinding::color() const
{
    const TKValue value = m_port ? m_port->getValue() : TKValue();
    return value.isColor() ? value.color() : TKColor::white();
}

double PortValueBinding::colorChannel(ColorChannel channel) const
{
    const TKValue value = m_port ? m_port->getValue() : TKValue();
    return value.isColor() ? channelOf(value.color(), channel) : 1.0;
}

// ---- Writes

bool PortValueBinding::write(const TKValue& value) const
{
    if (!m_port)
        return false;
    const bool changed = m_port->setValue(value);
    // The note depends on setValue() reporting a change, but the notification below is sent either
    // way, so a row showing text the port did not take goes back to the held value.
    if (changed && m_changeNote)
        m_changeNote();
    // Every row on the port reads it again.
    m_port->notifyChanged(TKPortProperty::uiTrigger);
    return changed;
}

void PortValueBinding::setIndex(int64_t index) const
{
    write(TKValue(index));
    markContainer();
}

void PortValueBinding::setIndexText(const QString& text) const
{
    // The text is handed over unparsed; what becomes of it is up to the port's setValue().
    write(TKValue(text));
    markContainer();
}

bool PortValueBinding::setBoolean(bool value) const
{
    // Also covers a missing port. A true result means that the write was tried, not that the value
    // changed.
    if (isReadOnly())
        return false;
    write(TKValue(value));
    markContainer();
    return true;
}

void PortValueBinding::setString(const QString& text) const
{
    write(TKValue(text));
    markContainer();
}

void PortValueBinding::setNumber(double value) const
{
    write(TKValue(value));
    markContainer();
}

void PortValueBinding::setNumberText(const QString& text) const
{
    write(TKValue(text));
    // Marks the port's own patch, where setNumber() marks the patch containing it. Behind a proxy,
    // the patch that owns the published port is marked as well.
    markOwner();
    if (const auto proxy = this->proxy()) {
        if (const TKPortPtr published = proxy->publishedFromPort()) {
            if (const TKPatchPtr owner = published->owner())
                owner->setNeedsExecution(true);
        }
    }
}

void PortValueBinding::setColor(const TKColor& color) const
{
    write(TKValue(color));
    markContainer();
}

bool PortValueBinding::setColorChannel(ColorChannel channel, double value) const
{
    const TKValue current = m_port ? m_port->getValue() : TKValue();
    // One channel can only be changed within an existing colour, because the other three are kept
    // from it: setting green to 0.5 in (1, 0, 0, 1) stores (1, 0.5, 0, 1).
    if (!current.isColor())
        return false;
    TKColor color = current.color();
    switch (channel) {
    case ColorChannel::red: color.red = value; break;
    case ColorChannel::green: color.green = value; break;
    case ColorChannel::blue: color.blue = value; break;
    case ColorChannel::alpha: color.alpha = value; break;
    }
    setColor(color);
    return true;
}

// Marks the patch that contains the port's owner. An owner with no patch around it leaves nothing
// to mark.
void PortValueBinding::markContainer() const
{
    const TKPatchPtr owner = m_port ? m_port->owner() : nullptr;
    if (const TKPatchPtr container = owner ? owner->owner() : nullptr)
        container->setNeedsExecution(true);
}

void PortValueBinding::markOwner() const
{
    if (const TKPatchPtr owner = m_port ? m_port->owner() : nullptr)
        owner->setNeedsExecution(true);
}

// ---- Image well

std::optional<QImage> PortValueBinding::thumbnail() const
{
    // Only an image port published through a proxy has a thumbnail here; an image port bound
    // directly gives none.
    const auto proxy = this->proxy();
    const TKPortPtr published = proxy ? proxy->publishedFromPort() : nullptr;
    const auto* image = dynamic_cast<const TKPortImage*>(published.get());
    return image ? image->originalImage() : std::nullopt;
}

PortValueBinding::DecodedImage PortValueBinding::decodeImageData(const QByteArray& data)
{
    DecodedImage decoded;
    std::optional<QImage> image = TKBackgroundDecode::decode(data, 0, &decoded.refusal);
    // On failure the image and thumbnail stay empty, and the refusal that decode() was given to
    // fill goes back with them.
    if (!image)
        return decoded;
    decoded.thumbnail = TKFileReading::thumbnailOf(*image, imageWellThumbnailSide);
    decoded.image = TKMetalImage::fromImageData(*image);
    return decoded;
}

PortValueBinding::DecodedImage PortValueBinding::decodeImageFile(const QString& path)
{
    const std::optional<QByteArray> data = readImageFile(path);
    if (!data) {
        DecodedImage unread;
        // Keeps a file that could not be read apart from one that could not be decoded:
        // setDecodedImage() leaves the port alone for the first and empties it for the second.
        unread.unread = true;
        return unread;
    }
    return decodeImageData(*data);
}

void PortValueBinding::decodeImageFileInBackground(const QString& path, ImageDecoded done)
{
    // The tasks hold the path and the callback but not the binding, which may be gone before they
    // run. They are mutable because the callback and the result are moved onward, and a const
    // capture would be copied instead.
    TKRunInBackground([path, done = std::move(done)]() mutable {
        DecodedImage decoded = decodeImageFile(path);
        TKMainQueue::dispatch([decoded = std::move(decoded), done = std::move(done)]() mutable { done(std::move(decoded)); });
    });
}

bool PortValueBinding::setDecodedImage(const DecodedImage& decoded) const
{
    if (!m_port || decoded.unread)
        return false;
    if (!decoded.image)
        return write(TKValue());
    // The published image port takes the value with its pixels as its platform image; another
    // port takes the value as it is.
    const auto imagePort = std::dynamic_pointer_cast<TKPortImage>(effectivePort());
    const bool changed = imagePort ? imagePort->setDecodedImage(decoded.image) : m_port->setValue(TKValue(decoded.image));
    // Repeats the note and notification of write(), which the image port's own setter does not
    // pass through. The notification goes to the bound port even when the value went to the
    // published one.
    if (changed && m_changeNote)
        m_changeNote();
    m_port->notifyChanged(TKPortProperty::uiTrigger);
    return changed;
}

void PortValueBinding::clearImage() const
{
    write(TKValue());
}

bool PortValueBinding::grantTypedPath(const QString& text) const
{
    const TKPortPtr port = effectivePort();
    const TKPatchPtr owner = port ? port->owner() : nullptr;
    // Only the directory scanner's location port takes a folder, also when it is published through
    // a proxy; any other port takes a file.
    const bool scannerLocation = owner && owner->patchClass().patchTypeIdentifier == directoryScannerPatchTypeIdentifier &&
                                 port->key() == directoryScannerLocationKey;
    return grantTypedPath(text, scannerLocation ? TypedPathKind::folder : TypedPathKind::file);
}

bool PortValueBinding::grantTypedPath(const QString& text, TypedPathKind kind)
{
    // A NUL is refused because system calls would end the path there and name a different file.
    if (text.isEmpty() || TKLocalFileAccess::isTooLong(text) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0)))
        return false;
    const QUrl url(text, QUrl::TolerantMode);
    QString path;
    if (url.isValid() && url.scheme() == QLatin1String("file"))
        path = url.toLocalFile();
    else if (url.isValid() && url.scheme().isEmpty())
        path = text;
    if (!path.startsWith(QLatin1Char('/')))
        return false; // relative texts name what the working directory happens to hold
    const QFileInfo info(path);
    if (kind == TypedPathKind::file ? !info.isFile() : !info.isDir())
        return false;
    if (kind == TypedPathKind::folder) {
        // The root and the home folder hold everything of the user's.
        const QString folder = TKLocalFileAccess::resolvedPath(path);
        const QString home = TKLocalFileAccess::resolvedPath(QDir::homePath());
        // With "/home/user" as home, "/home" is refused as a parent and "/home/user/Pictures"
        // passes. The added slash keeps "/home/us" from counting as a parent merely because the
        // letters match.
        if (folder.isEmpty() || folder == QLatin1String("/") || home == folder || home.startsWith(folder + QLatin1Char('/')))
            return false;
    }
    TKLocalFileAccess::shared().grant(path);
    return true;
}

std::optional<QByteArray> PortValueBinding::readImageFile(const QString& path)
{
    return TKFileReading::readRegularFile(path, maximumImageFileSize);
}

// Judges by type and size without opening the file, so a true result does not promise that it can
// be read or decoded. stat() follows symbolic links; directories and pipes are turned down, and a
// file of exactly the maximum size passes.
bool PortValueBinding::isImageFileCandidate(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    return !name.isEmpty() && ::stat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_size <= maximumImageFileSize;
}
