#pragma once

#include "Document/ImportErrorList.h"

#include <QWidget>

class QLabel;
class QTreeWidget;

// The import errors window's content: a red header with the total number of messages over a tree
// with one section per category (warning icon and category name) holding a "- message" row per
// message. It shows the errors it was given: those it was made with, and those of the same import
// that its document gives it later (the compiles of the import's shaders and kernels end after
// the window opened); later imports do not reach it. Main thread.
class ImportErrorView : public QWidget {
    Q_OBJECT

public:
    explicit ImportErrorView(ImportErrorDictionary errors, QWidget* parent = nullptr);

    const ImportErrorDictionary& errors() const { return m_errors; }
    // Shows these errors instead.
    void setErrors(ImportErrorDictionary errors);
    // The header's total text: "(N total)".
    static QString totalText(qsizetype total);
    QLabel* totalLabel() const { return m_totalLabel; }
    QTreeWidget* tree() const { return m_tree; }

private:
    void fill();

    ImportErrorDictionary m_errors;
    QLabel* m_totalLabel = nullptr;
    QTreeWidget* m_tree = nullptr;
};
