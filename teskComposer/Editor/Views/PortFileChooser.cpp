/*
 * Asks for a file through a Qt dialog opened without blocking and hands the accepted path to a
 * callback; callers of standard() share one chooser that keeps no state.
 */
#include "PortFileChooser.h"

#include <QFileDialog>

namespace {

class DialogFileChooser : public PortFileChooser {
public:
    void chooseFile(QWidget* parent, Chosen chosen) override
    {
        auto* dialog = new QFileDialog(parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        // The connection owns the callback, so a cancelled dialog takes it along uncalled.
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen = std::move(chosen)](const QString& path) {
            if (!path.isEmpty())
                chosen(path);
        });
        dialog->open();
    }
};

} // namespace

std::shared_ptr<PortFileChooser> PortFileChooser::standard()
{
    static const auto chooser = std::make_shared<DialogFileChooser>();
    return chooser;
}
