#pragma once

#include "Inspectors/TKPatchInspectorView.h"
#include "Patches/Image/TKPatchImageLoader.h"

class QLabel;
class QLineEdit;
class QPushButton;

// The image loader's panel: the path field, "Load Image…" and "Save Image…".
// - The field commits when editing ends (Return, or the focus leaving an edited field), never
//   while typing. The file is read, checked and decoded off the main thread and taken when it is
//   ready; a file that is no image keeps the old bytes, and the line under the field says why (the
//   patch's refusal, which a refused drop on the canvas shows too).
// - "Load Image…" asks DialogPresenter for a file and takes it as the field does.
// - "Save Image…" (only while the patch holds bytes) proposes the loaded file's name and writes the
//   bytes unchanged, whole or not at all; a failed write is shown with DialogPresenter::showError.
class TKPatchImageLoaderInspectorView : public TKPatchInspector<TKPatchImageLoader> {
    Q_OBJECT
public:
    explicit TKPatchImageLoaderInspectorView(const std::shared_ptr<TKPatchImageLoader>& patch, QWidget* parent = nullptr);

    QLineEdit* pathField() const { return m_pathField; }
    QPushButton* loadButton() const { return m_loadButton; }
    QPushButton* saveButton() const { return m_saveButton; }
    // Why the last file given was refused, as shown; empty after a file was taken.
    QString problem() const;

    // What the buttons do.
    void loadImage();
    void saveImage();

protected:
    void refresh(TKPatchImageLoader& patch) override;

private:
    void commitPath(const QString& path);

    QLineEdit* m_pathField = nullptr;
    QLabel* m_problem = nullptr;
    QPushButton* m_loadButton = nullptr;
    QPushButton* m_saveButton = nullptr;
};
