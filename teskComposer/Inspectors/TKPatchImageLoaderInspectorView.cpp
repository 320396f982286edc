#include "TKPatchImageLoaderInspectorView.h"

#include "App/DialogPresenter.h"
#include "Editor/EditorController.h"
#include "Files/AtomicFileWriter.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TKPatchImageLoaderInspectorView::TKPatchImageLoaderInspectorView(const std::shared_ptr<TKPatchImageLoader>& patch,
                                                                 QWidget* parent)
    : TKPatchInspector(patch, parent), m_pathField(new QLineEdit), m_problem(new QLabel),
      m_loadButton(new QPushButton(tr("Load Image…"))), m_saveButton(new QPushButton(tr("Save Image…")))
{
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pathField->setMinimumWidth(250);
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    m_problem->setVisible(false);
    layout->addWidget(m_pathField);
    layout->addWidget(m_problem);
    layout->addWidget(m_loadButton);
    layout->addWidget(m_saveButton);

    // Return commits; so does leaving a field that was edited. Typing alone reads nothing.
    connect(m_pathField, &QLineEdit::returnPressed, this, [this] { commitPath(m_pathField->text()); });
    connect(m_pathField, &QLineEdit::editingFinished, this, [this] {
        if (m_pathField->isModified())
            commitPath(m_pathField->text());
    });
    connect(m_loadButton, &QPushButton::clicked, this, &TKPatchImageLoaderInspectorView::loadImage);
    connect(m_saveButton, &QPushButton::clicked, this, &TKPatchImageLoaderInspectorView::saveImage);
    refreshControls();
}

QString TKPatchImageLoaderInspectorView::problem() const
{
    return m_problem->isVisibleTo(this) ? m_problem->text() : QString();
}

void TKPatchImageLoaderInspectorView::commitPath(const QString& path)
{
    m_pathField->setModified(false);
    if (path.isEmpty()) {
        // An emptied path keeps the image.
        write([&](TKPatchImageLoader& loader) { loader.takeImageFile(path, std::nullopt); });
        return;
    }
    // Read, checked and decoded off the main thread (a slow disk or a large image never holds up
    // the panel or a frame); the patch takes the file when it is ready, an edit of the document.
    write([&](TKPatchImageLoader& loader) {
        loader.loadImagePath(path, [weakLoader = std::weak_ptr<TKPatch>(loader.shared_from_this())](
                                       const std::optional<QString>& refusal) {
            if (const TKPatchPtr taken = weakLoader.lock(); taken && !refusal)
                EditorController::noteEditOfTree(*taken->rootPatch());
        });
    });
}

void TKPatchImageLoaderInspectorView::loadImage()
{
    const std::optional<QString> path = DialogPresenter::shared().chooseFileToOpen(this, tr("Load Image…"));
    if (!path || path->isEmpty())
        return;
    m_pathField->setText(*path);
    commitPath(*path);
}

void TKPatchImageLoaderInspectorView::saveImage()
{
    const auto loader = patch();
    if (!loader || !loader->imageData())
        return;
    // The name of the file the image was loaded from is proposed.
    const std::optional<QString> path =
        DialogPresenter::shared().chooseFileToSave(this, tr("Save Image…"), QFileInfo(loader->imagePath()).fileName());
    if (!path || path->isEmpty())
        return;
    // The bytes as they are now, written whole or not at all.
    const std::optional<QByteArray> data = loader->imageData();
    if (!data)
        return;
    if (const files::WriteResult written = files::writeAtomically(*path, *data); !written)
        DialogPresenter::shared().showError(this, tr("The image could not be saved."), tr("\"%1\": %2").arg(*path, written.error));
}

void TKPatchImageLoaderInspectorView::refresh(TKPatchImageLoader& patch)
{
    setText(m_pathField, patch.imagePath());
    const QString refusal = patch.refusal();
    m_problem->setText(refusal);
    m_problem->setVisible(!refusal.isEmpty());
    m_saveButton->setEnabled(patch.imageData().has_value());
}
