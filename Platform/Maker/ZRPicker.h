#pragma once

#include <QComboBox>
#include <QIcon>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// One entry of a picker's menu: a regular item that sets its tag, a section title that cannot be
// picked, or a separator.
struct ZRMenuItemSpec {
    enum class Kind { regular, sectionTitle, separator };

    static ZRMenuItemSpec regular(const QString& title, int64_t tag, const QIcon& icon = QIcon(),
                                  std::function<bool()> isEnabled = {}, const QVariant& representedObject = QVariant());
    static ZRMenuItemSpec sectionTitle(const QString& title);
    static ZRMenuItemSpec separator();

    Kind kind = Kind::regular;
    QString title;
    int64_t tag = 0;
    QIcon icon;
    std::function<bool()> isEnabled; // asked each time the menu opens; none: enabled
    QVariant representedObject;
};

// A pop-up picker over an integer value: it shows the regular item whose tag is the value (none
// when no item has it), shows section titles as headings that cannot be picked and separators as
// dividers, and hands the tag of a picked item to valuePicked(), also when it is the item already
// shown. Item titles are shown as they stand. Main thread.
class ZRPicker : public QComboBox {
    Q_OBJECT

public:
    explicit ZRPicker(QWidget* parent = nullptr);

    void setItems(std::vector<ZRMenuItemSpec> items);
    const std::vector<ZRMenuItemSpec>& items() const { return m_items; }

    // The value shown; setting it never emits valuePicked().
    std::optional<int64_t> value() const { return m_value; }
    void setValue(std::optional<int64_t> tag);
    // The represented object of the regular item of the tag (none when there is no such item).
    QVariant representedObject(int64_t tag) const;

    // At 750 (the platform's default high priority) and above the picker keeps its natural width;
    // below it takes the width its layout offers.
    void setContentHuggingPriority(float priority);
    // Called when the menu opens and when it closes.
    void setInteractionHandlers(std::function<void()> began, std::function<void()> ended);

    void showPopup() override;
    void hidePopup() override;

Q_SIGNALS:
    void valuePicked(qint64 tag);

private:
    int rowOfTag(int64_t tag) const;
    void updateEnabledItems();
    void showValue();

    std::vector<ZRMenuItemSpec> m_items;
    std::vector<int> m_itemOfRow; // index in m_items of each row of the combo box
    std::optional<int64_t> m_value;
    std::function<void()> m_began;
    std::function<void()> m_ended;
    bool m_popupShown = false;
};
