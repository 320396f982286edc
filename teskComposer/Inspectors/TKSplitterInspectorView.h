#pragma once

#include "Patches/Routing/TKPatchSplitter.h"
#include "TKPatchInspectorView.h"

class PortTypeSelectorView;
class QLineEdit;
class QPushButton;
class TKLabeledIndexListView;
class ZRPicker;

// The panel of the Input Splitter: its port type; for a number splitter its minimum and maximum;
// for an index splitter its mode and, by mode, the limits or the labeled index list. The type and
// mode pickers are disabled while the input is published on the enclosing macro.
//
// The limit fields write each keystroke: "nan" removes the limit, other text sets its leading
// number read locale-free (0 when there is none); a number that is not finite leaves the limit as
// it is. The field shows the limit's shortest text once editing ends.
class TKSplitterInspectorView : public TKPatchInspector<TKPatchSplitter> {
    Q_OBJECT

public:
    explicit TKSplitterInspectorView(const std::shared_ptr<TKPatchSplitter>& patch, QWidget* parent = nullptr);

    // The texts of the "Mode" picker by sub-type value.
    static const QStringList& indexInputSubTypes();
    // The leading number of a limit field's text, read as C's string-to-double reads it (leading
    // blanks skipped, "inf" and "nan" taken, 0 without a number), but locale-free.
    static double leadingNumber(const QString& text);
    // The text a limit field shows.
    static QString limitText(std::optional<double> limit);

    // Whether the type and mode pickers may be used: false while the input is published.
    bool displaySplitterTypeAndSubtypeSelectors() const;

    PortTypeSelectorView* typeSelector() const { return m_typeSelector; }
    ZRPicker* modePicker() const { return m_modePicker; }
    QWidget* modeRow() const { return m_modeRow; }
    QWidget* limitsBox() const { return m_limitsBox; }
    QLineEdit* minimumField() const { return m_minimumField; }
    QLineEdit* maximumField() const { return m_maximumField; }
    QWidget* labeledIndexBox() const { return m_labeledIndexBox; }
    TKLabeledIndexListView* labeledIndexList() const { return m_list; }
    QPushButton* addButton() const { return m_addButton; }
    QPushButton* removeButton() const { return m_removeButton; }

protected:
    void refresh(TKPatchSplitter& patch) override;

private:
    void writeLimit(const QString& text, bool isMin);
    void updateRemoveButton();

    PortTypeSelectorView* m_typeSelector;
    QWidget* m_modeRow;
    ZRPicker* m_modePicker;
    QWidget* m_limitsBox;
    QLineEdit* m_minimumField;
    QLineEdit* m_maximumField;
    QWidget* m_labeledIndexBox;
    TKLabeledIndexListView* m_list;
    QPushButton* m_addButton;
    QPushButton* m_removeButton;
};
