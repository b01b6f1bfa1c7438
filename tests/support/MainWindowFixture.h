#pragma once

#include "shell/TDataModule1.h"
#include "support/ScriptedPrompts.h"
#include "ui/TMainForm.h"

#include <QAbstractButton>

#include <memory>

namespace pelicast::test {

// The main window on a fresh data module, its questions answered by a script. The window
// is made by build(), so a test can fill the lists first, and shown when the test says.
struct MainWindowFixture
{
    TDataModule1 data;
    ScriptedPrompts prompts;
    std::unique_ptr<TMainForm> form;

    MainWindowFixture() { data.openAll(); }

    void build() { form = std::make_unique<TMainForm>(data, &prompts); }

    // A missing control ends the test program at once: a renamed control is then named in
    // the failure instead of showing up as a null pointer somewhere later.
    template<typename T = QWidget> T *child(const char *name) const
    {
        auto *w = form->findChild<T *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    void click(const char *button) const { child<QAbstractButton>(button)->click(); }
};

} // namespace pelicast::test
