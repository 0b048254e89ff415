// A leak planted on purpose, to prove that the leak checker reports a leak whose allocation comes
// from this program's own code even with Qt's frames all over its stack: the allocation is made in
// a slot that the event loop calls while a test function, run by QTest::qExec, waits. CTest passes
// this program only when LeakSanitizer names the planted allocation.

#include "app_test_main.h"

#include <QTimer>

namespace {

/// A size no other allocation of the run has, so the report can be matched exactly.
struct Planted {
    char bytes[4327];
};

volatile void* sink = nullptr;

__attribute__((noinline)) void plantLeak() {
    sink = new Planted{};
    sink = nullptr;
}

} // namespace

class PlantedLeak final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void leaksFromTheProgramsOwnCode() {
        bool ran = false;
        QTimer::singleShot(0, this, [&ran] {
            plantLeak();
            ran = true;
        });
        QTRY_VERIFY(ran);
    }
};

KORVEX_APP_TEST_MAIN(PlantedLeak)

#include "planted_leak.moc"
