// The entry point of the workbook module: makes the engine's books for the program.

#include "workbook/book.h"
#include "workbook/workbook.h"

#include <QObject>

namespace workbook {
namespace {

class BookModule final : public QObject, public BookFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KorvexBookFactory_iid)
    Q_INTERFACES(workbook::BookFactory)

public:
    std::unique_ptr<Book> create() override { return std::make_unique<Workbook>(); }
};

} // namespace
} // namespace workbook

#include "book_module.moc"
