#include "app/main_window.h"

#include "app/status_panel.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace app {

MainWindow::MainWindow(api::Session& session, const QStringList& arguments, api::platform::DeviceFacts& facts)
    : m_session(session) {
    setObjectName(QStringLiteral("frmvat"));
    setWindowTitle(QStringLiteral("VAT Returns"));
    buildLayout();
    m_feedback = std::make_unique<GuiFeedback>(this, m_panel);

    resize(880, 580);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    FormCreate(m_session, *this, arguments, *m_feedback, facts);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildLayout() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_tabs = new QTabWidget(central);
    m_tabs->setObjectName(QStringLiteral("PageControl1"));
    const char* captions[] = {"Submit VAT return", "VAT return history", "     Payments     ",
                              "   Liabilities   ", "   Companies   ",    "    Templates     ",
                              "      Help      "};
    QList<QWidget*> pages;
    for (const char* caption : captions) {
        auto* page = new QWidget(m_tabs);
        m_tabs->addTab(page, QString::fromLatin1(caption));
        pages << page;
    }
    m_startPickers = {makePicker("dtfrom", pages[0]), makePicker("DateTimePicker1", pages[1]),
                      makePicker("DateTimePicker3", pages[2]), makePicker("DateTimePicker5", pages[3])};
    m_endPickers = {makePicker("dtto", pages[0]), makePicker("DateTimePicker2", pages[1]),
                    makePicker("DateTimePicker4", pages[2]), makePicker("DateTimePicker6", pages[3])};
    // The submit tab's pair is never shown.
    m_startPickers[0]->hide();
    m_endPickers[0]->hide();

    m_panel = new StatusPanel(central);
    m_panel->setFixedHeight(55);

    layout->addWidget(m_tabs, 1);
    layout->addWidget(m_panel);
    setCentralWidget(central);
}

QDateEdit* MainWindow::makePicker(const char* name, QWidget* parent) {
    auto* picker = new QDateEdit(parent);
    picker->setObjectName(QString::fromLatin1(name));
    picker->setDisplayFormat(QStringLiteral("dd-MM-yyyy"));
    picker->setCalendarPopup(true);
    return picker;
}

void MainWindow::appendCaption(const QString& text) {
    setWindowTitle(windowTitle() + text);
}

void MainWindow::setDefaultDates(const QDate& start, const QDate& end) {
    for (QDateEdit* p : m_startPickers)
        p->setDate(start);
    for (QDateEdit* p : m_endPickers)
        p->setDate(end);
}

QSize MainWindow::outerSize() const {
    return frameGeometry().size();
}

} // namespace app
