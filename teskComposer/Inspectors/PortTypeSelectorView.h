#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>

class ZRPicker;

// The "Type" picker of the patches whose value ports can be of several classes (Input Splitter,
// Multiplexer, Demultiplexer, Watcher). It shows the host's port type and reports each choice,
// also of the item already shown; the host writes it into its patch. A type none of the offered
// classes has (unknown, proxy, empty) shows "Generic" and is written only once the user chooses.
// Main thread.
class PortTypeSelectorView : public QWidget {
    Q_OBJECT

public:
    // One offered port class: its display name and identifier, asked of the class when needed.
    struct PortClass {
        QString (*localizedName)();
        QString (*portTypeIdentifier)();
    };
    // The nine offered classes in menu order; an item's tag is its position.
    static const std::array<PortClass, 9>& portClasses();
    // The position of the first class of the identifier; 0 (Generic) when none has it.
    static int64_t indexOfPortType(const QString& portTypeIdentifier);

    explicit PortTypeSelectorView(QWidget* parent = nullptr);

    // Shows the type; never reports a choice.
    void setPortType(const QString& portTypeIdentifier);
    ZRPicker* picker() const { return m_picker; }

Q_SIGNALS:
    void portTypeChosen(const QString& portTypeIdentifier);

private:
    ZRPicker* m_picker;
};
