/*
 * Asks the operator for a file name with Qt's file dialog, or asks the installed handler instead,
 * and keeps the answer in FileName for the next call.
 */
#include "FileDialog.h"

#include <QFileDialog>

namespace platform {
namespace {

FileDialog::Handler& handler()
{
    static FileDialog::Handler h;
    return h;
}

} // namespace

void FileDialog::setHandler(Handler h)
{
    handler() = std::move(h);
}

bool FileDialog::Execute(QWidget* parent)
{
    // Stays empty on cancel, so FileName then keeps its earlier value.
    std::optional<QString> chosen;
    if (handler()) {
        chosen = handler()(*this);
    } else {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(mode_ == Mode::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        // Qt reads the pattern from the parentheses, as in "Text (*.txt)".
        dialog.setNameFilter(FilterDescription + QStringLiteral(" (") + FilterPattern + u')');
        dialog.setDirectory(InitialDir);
        // Follows setDirectory() because a FileName with a full path moves the dialog to its own
        // folder.
        if (!FileName.isEmpty())
            dialog.selectFile(FileName);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().constFirst();
    }
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}

} // namespace platform
