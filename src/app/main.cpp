#include "shell/AppState.h"
#include "shell/CompanionLibrary.h"
#include "shell/CoreDumps.h"
#include "shell/FolderLock.h"
#include "shell/ProgramFolder.h"
#include "shell/SecretStore.h"
#include "shell/TDataModule1.h"
#include "shell/TerminationSignal.h"
#include "ui/ButtonIcons.h"
#include "ui/LogoGuard.h"
#include "ui/QtPrompts.h"
#include "ui/TMainForm.h"

#include <QApplication>

#include <cstdio>

using namespace pelicast;

int main(int argc, char *argv[])
{
    keepSecretsOutOfCoreFiles();
    QApplication app(argc, argv);
    // The application title; it also names the user's data folder should the program's own
    // folder be read-only.
    QApplication::setApplicationName(QStringLiteral("Pelicast"));
    QApplication::setWindowIcon(applicationIcon());
    // A request to end that arrives during start-up waits for the event loop, then closes
    // the window like any other close.
    TerminationSignal termination;

    const ProgramFolder::Folders folders = ProgramFolder::folders();
    const QString folder = folders.write;
    FolderLock lock(folder);
    if (lock.tryLock() == FolderLock::Result::HeldByOther) {
        const std::optional<FolderLock::Holder> holder = lock.holder();
        const bool offered = holder && FolderLock::mayBeLeftOver(*holder);
        if (!offered
            || !QtPrompts().confirmYesNo(FolderLock::takeOverText(folder, *holder), Answer::No)
            || !lock.takeOver()) {
            const QString text = FolderLock::heldByOtherText(folder, holder);
            std::fprintf(stderr, "%s\n", qPrintable(text));
            if (!offered)
                QtPrompts().error(text);
            return 1;
        }
    }

    // Closes the logo before any box of the start-up can open under it.
    // (CompanionLibrary::call guards both calls: the logo is only a greeting.)
    LogoGuard logoGuard([] { CloseLogo(); });
    ShowLogo();

    TDataModule1 DataModule1;
    DataModule1.openAll();
    TMainForm MainForm(DataModule1);
    AppState state(DataModule1, DataModule1.Log, MainForm.prompts(), folder);
    if (folders.differ()) {
        state.setReadFolder(folders.read);
        MainForm.prompts().message(ProgramFolder::readElsewhereText(folders));
    }
    MainForm.useKeyring(newSystemKeyring(&MainForm));
    MainForm.startUp(state);
    QObject::connect(&termination, &TerminationSignal::requested, &MainForm, &QWidget::close);
    MainForm.show();
    const int result = app.exec();

    // The window may have closed before the logo timer's tick.
    CloseLogo();
    return result;
}
