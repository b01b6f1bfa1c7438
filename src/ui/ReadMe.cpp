/*
 * Opens a window that is not modal, shows the built-in README in it as Markdown, and returns it.
 * The window deletes itself when it is closed, so the returned pointer must not be used after
 * that.
 */
#include "ui/ReadMe.h"

#include "ui/WindowFit.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace pelicast {

QDialog *showReadMe(QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("ReadMe"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Pelicast: Read Me"));
    dialog->resize(760, 640);
    auto *layout = new QVBoxLayout(dialog);
    auto *text = new QTextBrowser(dialog);
    text->setObjectName(QStringLiteral("ReadMeText"));
    // Links in the README open outside the program rather than inside this browser.
    text->setOpenExternalLinks(true);
    text->setSearchPaths({QStringLiteral(":/")}); // its pictures are built in beside it
    QFile readMe(QStringLiteral(":/README.md"));
    // If the resource cannot be opened, the window still opens, empty.
    if (readMe.open(QIODevice::ReadOnly))
        text->setMarkdown(QString::fromUtf8(readMe.readAll()));
    layout->addWidget(text, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    fitOnScreen(dialog);
    dialog->show();
    return dialog;
}

} // namespace pelicast
