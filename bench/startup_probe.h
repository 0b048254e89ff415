#pragma once

// Built into the start-up benchmark's programs only: once the window is on the screen, print the
// moment (CLOCK_MONOTONIC, nanoseconds) on standard output and leave the event loop.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace bench {

class ExposeProbe final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && !m_done) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed()) {
                m_done = true;
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                std::printf("exposed %lld\n",
                            static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            }
        }
        return false;
    }

private:
    bool m_done = false;
};

/// Call right after show().
inline void exitWhenExposed(QWidget& widget) {
    if (QWindow* window = widget.windowHandle())
        window->installEventFilter(new ExposeProbe(window));
}

} // namespace bench
