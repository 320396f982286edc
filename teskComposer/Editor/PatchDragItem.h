#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <variant>

class QMimeData;

// The drag type of patch types: the one type under which a PatchDragItem is written and read.
const QString& patchDragTypeId();

// A patch type on its way from the patch library to the canvas, named by its type identifier
// ("teskComposer.patch.sprite"; empty when the library found no class for a name).
//
// Its data is a binary property list {"patchIdentifier": text}. Data read back comes from outside
// (any application may drop bytes under the type), and every failure to read it is the one error
// invalidData.
class PatchDragItem {
public:
    enum class EncodingError { invalidData };
    // A new item read from data, or why not.
    using ReadResult = std::variant<PatchDragItem, EncodingError>;

    explicit PatchDragItem(QString patchIdentifier) : m_patchIdentifier(std::move(patchIdentifier)) {}

    const QString& patchIdentifier() const { return m_patchIdentifier; }

    // The types the item is written and read under: patchDragTypeId() alone.
    static QStringList writableTypeIdentifiersForItemProvider();
    static QStringList readableTypeIdentifiersForItemProvider();
    // The MIME format that carries a type through Qt's drag and drop: "application/x-" + type.
    static QString mimeType(const QString& typeIdentifier);

    // The item's data for a type; none for any other type than patchDragTypeId(), and when the
    // data cannot be made.
    std::optional<QByteArray> loadData(const QString& typeIdentifier) const;
    // Reads an item from the data stored for a type.
    static ReadResult object(const QByteArray& data, const QString& typeIdentifier);

    // New MIME data carrying the item under its MIME format (the caller owns it).
    QMimeData* mimeData() const;
    // Reads the item a drop carries; invalidData when the drop carries none.
    static ReadResult fromMimeData(const QMimeData& mimeData);
    static bool canRead(const QMimeData& mimeData);

private:
    QString m_patchIdentifier;
};
