/*
 * Implements the Prompts interface with Qt dialogs parented to the main window. Every message box
 * goes through ask(), which sets the default button and turns the result of exec() into a standard
 * button. The open and save dialogs share runFileDialog, which starts in the folder remembered for
 * the dialog's kind and records the folder of the file chosen. nameFilters turns
 * "label|patterns|..." filter strings into Qt name filters.
 */
#include "ui/QtPrompts.h"

#include "common/DialogFolders.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace pelicast {

namespace {

QMessageBox::StandardButton ask(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                const QString &text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    return QMessageBox::StandardButton(box.exec());
}

std::optional<QString> runFileDialog(QWidget *parent, const FileDialogSpec &spec,
                                     QFileDialog::AcceptMode mode, DialogFolders *folders)
{
    // The platform's own dialog where there is one; Qt applies the default suffix to what
    // it returns, and passes it the overwrite rule.
    QFileDialog dialog(parent, spec.title);
    // With no folders object, or no folder stored for this kind, the dialog starts wherever Qt
    // chooses.
    if (folders && !folders->folder(spec.kind).isEmpty())
        dialog.setDirectory(folders->folder(spec.kind));
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setNameFilters(QtPrompts::nameFilters(spec.filter));
    dialog.setDefaultSuffix(spec.defaultSuffix);
    // Overwrite confirmation applies only to saving; a save spec that turns it off replaces an
    // existing file without asking.
    dialog.setOption(QFileDialog::DontConfirmOverwrite,
                     mode == QFileDialog::AcceptSave && !spec.confirmOverwrite);
    // Cancel, or accepting with nothing selected, returns no file and leaves the remembered
    // folders unchanged.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    const QString chosen = dialog.selectedFiles().constFirst();
    if (folders)
        folders->remember(spec.kind, chosen);
    return chosen;
}

} // namespace

Answer QtPrompts::warningYesNoCancel(const QString &text, Answer defaultAnswer)
{
    switch (ask(m_parent, QMessageBox::Warning, QStringLiteral("Warning"), text,
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                defaultAnswer == Answer::No ? QMessageBox::No : QMessageBox::Yes)) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    // Any other result, such as the box being closed without a choice, counts as Cancel.
    default: return Answer::Cancel;
    }
}

bool QtPrompts::confirmOkCancel(const QString &text)
{
    return ask(m_parent, QMessageBox::Question, QStringLiteral("Confirm"), text,
               QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok)
        == QMessageBox::Ok;
}

bool QtPrompts::confirmYesNo(const QString &text, Answer defaultAnswer)
{
    return ask(m_parent, QMessageBox::Question, QStringLiteral("Confirm"), text,
               QMessageBox::Yes | QMessageBox::No,
               defaultAnswer == Answer::No ? QMessageBox::No : QMessageBox::Yes)
        == QMessageBox::Yes;
}

std::optional<QString> QtPrompts::inputBox(const QString &caption, const QString &prompt,
                                           const QString &initial)
{
    // Wide enough for an address and a name without scrolling the field.
    QInputDialog dialog(m_parent);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(initial);
    if (auto *field = dialog.findChild<QLineEdit *>()) // the dialog sizes itself to its parts
        field->setMinimumWidth(dialog.fontMetrics().averageCharWidth() * 50);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

void QtPrompts::message(const QString &text)
{
    ask(m_parent, QMessageBox::NoIcon, QStringLiteral("Pelicast"), text, QMessageBox::Ok,
        QMessageBox::Ok);
}

void QtPrompts::error(const QString &text)
{
    ask(m_parent, QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok,
        QMessageBox::Ok);
}

std::optional<QString> QtPrompts::openFile(const FileDialogSpec &spec)
{
    return runFileDialog(m_parent, spec, QFileDialog::AcceptOpen, m_folders);
}

std::optional<QString> QtPrompts::saveFile(const FileDialogSpec &spec)
{
    return runFileDialog(m_parent, spec, QFileDialog::AcceptSave, m_folders);
}

QStringList QtPrompts::nameFilters(const QString &filter)
{
    QStringList out;
    const QStringList parts = filter.split(u'|');
    // Parts come in label/pattern pairs, and a trailing label with no patterns is dropped.
    // Example: "Text|*.txt;*.log|All|*.*" gives "Text (*.txt *.log)" and "All (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString &p : patterns) {
            p = p.trimmed();
            if (p == QLatin1String("*.*"))
                p = QStringLiteral("*");
        }
        out << parts[i].trimmed() + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return out;
}

} // namespace pelicast
