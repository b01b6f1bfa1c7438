#include "ConsoleSendRunView.h"

#include "Console.h"

#include "common/Error.h"

namespace pelicast::cli {

void ConsoleSendRunView::setProgressMaximum(int maximum)
{
    m_maximum = maximum;
}

void ConsoleSendRunView::setProgressPosition(int position)
{
    // The bar stays until the command ends (Console::endProgress).
    Console::instance().setProgress(position, m_maximum);
}

void ConsoleSendRunView::showError(const QString &text)
{
    Console::instance().endProgress();
    Console::instance().err(standardErrorText(text));
}

} // namespace pelicast::cli
