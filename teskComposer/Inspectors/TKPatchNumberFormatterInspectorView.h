#pragma once

#include "Patches/String/TKPatchNumberFormatter.h"
#include "TKPatchInspectorView.h"

#include <QUuid>

class QLineEdit;
class QTreeWidget;
class ZRPicker;

// The panel of the Number Formatter: a style, the pattern (editable for the None style only) and a
// reference of the pattern characters. Choosing a style writes its preset pattern too, so None
// restores "#,##0.###".
class TKPatchNumberFormatterInspectorView : public TKPatchInspector<TKPatchNumberFormatter> {
    Q_OBJECT

public:
    explicit TKPatchNumberFormatterInspectorView(const std::shared_ptr<TKPatchNumberFormatter>& patch, QWidget* parent = nullptr);

    // One character (or run) of the pattern syntax, for the reference list.
    struct NumberFormatPattern {
        QUuid id;
        QString pattern;
        QString description;
    };
    // The 16 rows of the reference, made once; their ids never change.
    static const std::vector<NumberFormatPattern>& patternInformation();

    // Whether the pattern field takes edits.
    bool canEditFormat() const { return m_canEditFormat; }

    // Its items are tagged with the styles' places in TKPatchNumberFormatter::allCases.
    ZRPicker* stylePicker() const { return m_stylePicker; }
    QLineEdit* patternField() const { return m_patternField; }
    QTreeWidget* referenceList() const { return m_referenceList; }

protected:
    void refresh(TKPatchNumberFormatter& patch) override;

private:
    void setCanEditFormat(bool canEdit);

    bool m_canEditFormat = false;
    ZRPicker* m_stylePicker;
    QLineEdit* m_patternField;
    QTreeWidget* m_referenceList;
};
