/*
 * Gives the main window's picture buttons their icons and supplies the program's own icon. Each
 * button icon comes from themed(), which asks the desktop icon theme by name and falls back to a
 * standard picture of the widget's style. applicationIcon() registers the built-in resources on
 * its first call, before it loads the pelican picture from them.
 */
#include "ui/ButtonIcons.h"

#include "ui_TMainForm.h"

#include <QIcon>
#include <QStyle>

// The window's resources live in a static library: they are registered by hand, once.
static void initUiResources()
{
    Q_INIT_RESOURCE(pelicast);
}

namespace pelicast {

namespace {

// The fallback comes from the given widget's own style, so the built-in picture matches how that
// widget is drawn; QIcon::fromTheme returns the fallback when the theme has no icon of that name.
QIcon themed(const QWidget *widget, const char *themeName, QStyle::StandardPixmap fallback)
{
    return QIcon::fromTheme(QString::fromLatin1(themeName),
                            widget->style()->standardIcon(fallback, nullptr, widget));
}

} // namespace

void applyButtonIcons(Ui::TMainForm &ui)
{
    const QWidget *w = ui.PageControl1;
    // Each is built once and set on two buttons: Button7 and Button3 share open, and Button9 and
    // Button5 share clear.
    const QIcon open = themed(w, "document-open", QStyle::SP_DialogOpenButton);
    const QIcon clear = themed(w, "edit-clear", QStyle::SP_DialogResetButton);

    // "Message" tab
    ui.Button7->setIcon(open);
    ui.Button8->setIcon(themed(w, "document-save", QStyle::SP_DialogSaveButton));
    ui.Button9->setIcon(clear);
    ui.Button10->setIcon(themed(w, "mail-attachment", QStyle::SP_FileIcon));
    ui.Button11->setIcon(themed(w, "edit-delete", QStyle::SP_DialogDiscardButton));

    // "Recipents" tab
    ui.BitBtn1->setIcon(themed(w, "list-add", QStyle::SP_DialogApplyButton));
    ui.Button6->setIcon(themed(w, "list-remove", QStyle::SP_TrashIcon));
    ui.BitBtn2->setIcon(themed(w, "document-edit", QStyle::SP_FileDialogDetailedView));
    ui.BitBtn3->setIcon(themed(w, "edit-find", QStyle::SP_FileDialogContentsView));
    ui.Button3->setIcon(open);
    ui.Button4->setIcon(themed(w, "document-save-as", QStyle::SP_DriveHDIcon));
    ui.Button5->setIcon(clear);
    ui.Button2->setIcon(themed(w, "mail-send", QStyle::SP_ArrowForward));
}

QIcon applicationIcon()
{
    // A function-local static is initialised only once, even across threads, so the resources are
    // registered on the first call, before the path below is resolved.
    static const bool registered = (initUiResources(), true);
    Q_UNUSED(registered);
    return QIcon(QStringLiteral(":/pelicast.svg"));
}

} // namespace pelicast
