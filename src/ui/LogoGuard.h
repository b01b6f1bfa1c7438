#pragma once

#include <QObject>

#include <functional>

namespace pelicast {

// The start-up logo stays on top of every window. A message box or dialog shown while it
// is up would open under it, out of reach: the first modal window to appear closes the
// logo. Watches the whole application from its creation until it is destroyed.
class LogoGuard : public QObject
{
    Q_OBJECT
public:
    explicit LogoGuard(std::function<void()> closeLogo, QObject *parent = nullptr);
    ~LogoGuard() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_closeLogo;
};

} // namespace pelicast
