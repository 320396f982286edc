#pragma once

#include "TKColor.h"
#include "TKFileReading.h"
#include "TKMetalImage.h"
#include "TKPort.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class TKPortProxy;

// The editor an inline port row shows, chosen by the value type of the row's effective port.
enum class PortValueEditorKind {
    none,         // the name only (structure, data, generic, unknown, a proxy publishing nothing)
    boolean,      // checkbox
    indexText,    // text field (index port without menu entries)
    indexMenu,    // menu of the port's inputOptions
    string,       // text opening a popover field
    numberSlider, // slider over min...max
    numberText,   // number field committing on Return (shown as plain text when read-only)
    color,        // swatch opening four channel sliders
    image,        // name, and the image well of a published port
};

// One entry of an index menu: a title and the index it selects; a "-" title is a separator (-1).
struct PortValueIndexOption {
    QString title;
    int64_t index = -1;

    bool isSeparator() const { return index < 0; }
    friend bool operator==(const PortValueIndexOption&, const PortValueIndexOption&) = default;
};

enum class ColorChannel { red, green, blue, alpha };

// Reads and writes one port for an inline value editor, headless: the editor kind, the read-only
// rule, the widths of name and editor, the index menu entries, and one read and one write per
// value form. The widget rows and the painted rows of the canvas share it.
//
// Reads go through the port's getValue() every time; writes through setValue(), which converts
// what it is given. A write then marks the patch graph so the next frame evaluates the change:
// most writes mark the patch containing the port's owner (nothing for a port of the root), the
// number text marks the owner itself (and, through a proxy, the published port's owner). Edits
// register no undo; each one that changed the port calls the change note, which marks the
// document edited.
//
// A binding is a light handle (copied into the editors it serves): writes change the port, not
// the binding, and are const. Main thread. The port guards its value with its own lock.
class PortValueBinding {
public:
    using ChangeNote = std::function<void()>;

    // Widths of the editor: while a string or number is edited, and otherwise.
    static constexpr double focusedEditorWidth = 80.0;
    static constexpr double editorWidth = 35.0;
    // Files the image well hands to a port: regular files up to this size.
    static constexpr qint64 maximumImageFileSize = TKFileReading::kMaximumFileSize;

    explicit PortValueBinding(TKPortPtr port, ChangeNote changeNote = {});

    const TKPortPtr& port() const { return m_port; }
    // The port a proxy publishes, when it publishes one; else the port itself. It gives the
    // editor kind, the name, the number bounds and the menu entries.
    TKPortPtr effectivePort() const;
    // The port as a proxy (none for other ports).
    std::shared_ptr<TKPortProxy> proxy() const;

    PortValueEditorKind editorKind() const;
    // A connected input or an output: shown, never edited.
    bool isReadOnly() const;
    // The slider's range: the effective number port's min and max when both are set and max > min.
    std::optional<std::pair<double, double>> sliderRange() const;
    // Whether the splitter's action button follows the index menu: a published index port of a
    // splitter patch.
    bool showsSplitterButton() const;

    static double editorWidthFor(bool focused) { return focused ? focusedEditorWidth : editorWidth; }
    // The name's share of rowWidth: rowWidth - W, or rowWidth - 2W beside an index menu.
    double nameWidth(double rowWidth, bool focused) const;
    // The text the name shows: the key of the proxy publishing the effective port, else its
    // display name, else its key.
    QString nameText() const;

    // Index menu entries of the effective index port's inputOptions (none for other ports).
    std::vector<PortValueIndexOption> inputOptions() const;
    // "-" becomes a separator (-1); the other titles count up from 0.
    static std::vector<PortValueIndexOption> indexOptions(const QStringList& titles);

    // ---- Reads (the defaults stand in for a value of another kind)
    int64_t index() const;       // 0
    QString indexText() const;   // "0"
    bool boolean() const;        // false
    QString string() const;      // ""
    double number() const;       // 0
    QString numberText() const;  // shortest round-trip text, whole numbers with ".0"; a string as it is; "0"
    TKColor color() const;       // white
    double colorChannel(ColorChannel channel) const; // 1.0

    // ---- Writes
    void setIndex(int64_t index) const;
    void setIndexText(const QString& text) const;
    // Refused (false) on a read-only port.
    bool setBoolean(bool value) const;
    void setString(const QString& text) const;
    // Once editing of a string ended (Return, focus out, a drop): an absolute path or file URL
    // of an existing file may then be read by the compositions' patches; into the Directory
    // Scanner's location, an existing folder may be listed (and read below). Never "/", the home
    // folder or a folder holding it, nor a relative text. True when it granted.
    bool grantTypedPath(const QString& text) const;
    // What a typed path may grant: a file only, or a folder only.
    enum class TypedPathKind { file, folder };
    static bool grantTypedPath(const QString& text, TypedPathKind kind);
    void setNumber(double value) const;
    void setNumberText(const QString& text) const;
    void setColor(const TKColor& color) const;
    // Builds a colour from the current one with the channel replaced; false, writing nothing,
    // when the port holds no colour.
    bool setColorChannel(ColorChannel channel, double value) const;

    // ---- Image well of a published image port
    // The longest side of the thumbnails the well is given with a decoded image.
    static constexpr int imageWellThumbnailSide = 200;
    // The image the published image port was last given; none otherwise.
    std::optional<QImage> thumbnail() const;
    // A file or bytes decoded for the well: the image value (its pixels in the decoded form) and its
    // thumbnail; or why there is none.
    struct DecodedImage {
        TKMetalImagePtr image;    // none when refused or unread
        QImage thumbnail;
        QString refusal;          // why the bytes gave no image
        bool unread = false;      // the file could not be read: nothing changes
    };
    // Reads and decodes on the calling thread, through the checked decoder (the device's side
    // limit, the allocation limit): meant for the worker pool (decodeImageFileInBackground).
    static DecodedImage decodeImageFile(const QString& path);
    static DecodedImage decodeImageData(const QByteArray& data);
    // The same on the core's worker pool (TKWorkerPool); `done` gets the result on the main thread.
    using ImageDecoded = std::function<void(DecodedImage decoded)>;
    static void decodeImageFileInBackground(const QString& path, ImageDecoded done);
    // Writes what was decoded to the port: the image, which the published image port remembers as
    // its platform image; for bytes that gave none, nothing (the port empties, as it does for
    // bytes that hold no image); an unread file changes nothing. True when the port changed.
    bool setDecodedImage(const DecodedImage& decoded) const;
    void clearImage() const;
    // The bytes of a regular file of at most maximumImageFileSize; none for anything else
    // (missing, unreadable, a directory, a FIFO, a device, too large). Never blocks on the file.
    static std::optional<QByteArray> readImageFile(const QString& path);
    // Whether the path names a regular file of at most maximumImageFileSize now (one stat, no
    // open): the quick test before a read on another thread.
    static bool isImageFileCandidate(const QString& path);

private:
    // Writes and answers whether the port's value changed (noting the document change).
    bool write(const TKValue& value) const;
    void markContainer() const;
    void markOwner() const;

    TKPortPtr m_port;
    ChangeNote m_changeNote;
};
