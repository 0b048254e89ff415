#include "app/run.h"

#include "api/platform/device_facts.h"
#include "app/application.h"
#include "app/context.h"
#include "app/main_window.h"
#include "app/dialogs/message_box.h"
#include "app/startup.h"
#include "core/clock.h"
#include "store/database.h"
#include "store/folder_lock.h"

#include <cstdio>

namespace app {

int run(int argc, char** argv, const std::function<void(QWidget&)>& afterShow) {
    // First of all, before any secret is read into memory.
    turnOffCoreDumps();

    // The mode is read from the command line as typed, before Qt takes its own options out of it.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    Application application(argc, argv);

    // A second program on the same data folder is turned away before it touches the database.
    store::FolderLock folderLock(store::dataFolder());
    if (!folderLock.tryLock()) {
        const QString refusal = folderLock.refusal();
        std::fprintf(stderr, "%s\n", qPrintable(refusal));
        MessageBox::show(nullptr, refusal);
        return 1;
    }

    core::SystemClock clock;
    store::Database database;
    Context context(database, clock);
    auto facts = api::platform::makeDeviceFacts(primaryScreenFacts());

    MainWindow window(context, arguments, *facts);
    window.show();
    if (afterShow)
        afterShow(window);
    return application.exec();
}

} // namespace app
