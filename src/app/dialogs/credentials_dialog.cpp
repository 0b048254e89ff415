/*
 * Shows and edits the live and sandbox services' client IDs, server tokens and client secrets in
 * one dialog. The constructor builds a group box per service with serviceBox, and load then fills
 * each one from the stored credentials and records the ID and token it shows. Save runs save(),
 * and the dialog closes only when that returns true. A stored secret is never shown, only whether
 * one is set.
 */
#include "app/dialogs/credentials_dialog.h"

#include "app/dialogs/message_box.h"
#include "store/credentials.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace app {

namespace {

// Used both for the shown state and for the label's accessible name.
QString secretStateText(bool set) {
    return set ? QStringLiteral("Set") : QStringLiteral("Not set");
}

QLineEdit* namedEdit(QWidget* parent, const QString& objectName, const QString& accessibleName) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setAccessibleName(accessibleName);
    // A client ID or server token shows whole: 40 characters, the widest a server token may be.
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QString(40, QLatin1Char('8'))) + 12);
    return edit;
}

} // namespace

CredentialsDialog::CredentialsDialog(store::Database& db, QWidget* parent)
    : QDialog(parent)
    , m_db(db) {
    setObjectName(QStringLiteral("dlgCredentials"));
    setWindowTitle(QStringLiteral("Credentials"));
    setAccessibleName(QStringLiteral("Credentials"));

    auto* layout = new QVBoxLayout(this);
    auto* where = new QLabel(this);
    where->setObjectName(QStringLiteral("lbsecretplace"));
    where->setWordWrap(true);
    where->setText(
        db.secretStore()
            ? QStringLiteral("The application's credentials as registered with the tax authority. "
                             "Client secrets and grants of authority are kept in the desktop's "
                             "secret store, not in the data file.")
            : QStringLiteral("The application's credentials as registered with the tax authority. "
                             "Client secrets and grants of authority are kept in the data file, as "
                             "chosen for this data folder (this desktop has no secret store)."));
    layout->addWidget(where);

    // Index 0 is live and 1 is sandbox; this order sets the order of the boxes and the order
    // save() checks and stores them in.
    m_services[0].key = store::LiveSettingsKey;
    m_services[0].title = QStringLiteral("Live service");
    m_services[1].key = store::SandboxSettingsKey;
    m_services[1].title = QStringLiteral("Sandbox (test mode)");
    layout->addWidget(serviceBox(m_services[0], QStringLiteral("Live")));
    layout->addWidget(serviceBox(m_services[1], QStringLiteral("Sandbox")));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setObjectName(QStringLiteral("btnsavecredentials"));
    buttons->button(QDialogButtonBox::Save)->setAccessibleName(QStringLiteral("Save"));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(QStringLiteral("Cancel"));
    // accept() runs only after a successful save, so a refused or declined change leaves the
    // dialog open with the edits still in it.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (save())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // This runs last because load writes into the edits that serviceBox made.
    for (Service& service : m_services)
        load(service);
}

// objectPrefix gives object names such as "edLiveClientId"; the accessible names carry the
// service's title.
QWidget* CredentialsDialog::serviceBox(Service& service, const QString& objectPrefix) {
    auto* box = new QGroupBox(service.title, this);
    box->setAccessibleName(service.title);
    auto* form = new QFormLayout(box);
    service.clientId = namedEdit(box, QStringLiteral("ed%1ClientId").arg(objectPrefix),
                                 QStringLiteral("%1 client ID").arg(service.title));
    service.serverToken = namedEdit(box, QStringLiteral("ed%1ServerToken").arg(objectPrefix),
                                    QStringLiteral("%1 server token").arg(service.title));
    service.secretState = new QLabel(box);
    service.secretState->setObjectName(QStringLiteral("lb%1SecretSet").arg(objectPrefix));
    service.newSecret = namedEdit(box, QStringLiteral("ed%1ClientSecret").arg(objectPrefix),
                                  QStringLiteral("%1 new client secret").arg(service.title));
    // The new secret is typed hidden, and an empty field keeps the secret already set.
    service.newSecret->setEchoMode(QLineEdit::Password);
    service.newSecret->setPlaceholderText(QStringLiteral("Leave empty to keep the one set"));
    form->addRow(QStringLiteral("Client &ID:"), service.clientId);
    form->addRow(QStringLiteral("Server &token:"), service.serverToken);
    form->addRow(QStringLiteral("Client secret:"), service.secretState);
    form->addRow(QStringLiteral("&New client secret:"), service.newSecret);
    return box;
}

// shownId and shownToken let save() tell changed fields from unchanged ones. newSecret is cleared
// so that a secret is not stored again on a later save.
void CredentialsDialog::load(Service& service) {
    const store::Credentials credentials = store::readCredentials(m_db, service.key);
    service.shownId = credentials.clientId;
    service.shownToken = credentials.serverToken;
    service.clientId->setText(credentials.clientId);
    service.clientId->setCursorPosition(0);
    service.serverToken->setText(credentials.serverToken);
    service.serverToken->setCursorPosition(0);
    service.secretState->setText(secretStateText(credentials.secretSet));
    service.secretState->setAccessibleName(
        QStringLiteral("%1 client secret: %2").arg(service.title, secretStateText(credentials.secretSet)));
    service.newSecret->clear();
}

// Checks both services with store::credentialsRefusal before storing anything, then stores only
// the services whose ID, token or new secret differ from what load showed. It returns false on a
// refusal or a declined ID change.
bool CredentialsDialog::save() {
    // Every change is checked before any is stored.
    for (Service& service : m_services) {
        const QString secret = service.newSecret->text();
        const QString refusal =
            store::credentialsRefusal(service.clientId->text(), service.serverToken->text(),
                                      secret.isEmpty() ? std::nullopt : std::optional<QString>(secret));
        if (!refusal.isEmpty()) {
            // The first refusal stops the check. Its message is prefixed with the service's title,
            // and focus goes to that service's client ID.
            MessageBox::show(this, QStringLiteral("%1: %2").arg(service.title, refusal));
            service.clientId->setFocus();
            return false;
        }
    }
    for (Service& service : m_services) {
        const QString id = service.clientId->text();
        const QString token = service.serverToken->text();
        const QString secret = service.newSecret->text();
        // An unchanged service is not written at all.
        if (id == service.shownId && token == service.shownToken && secret.isEmpty())
            continue;
        // Confirmation is asked only when the client ID changes. If this is declined for the
        // sandbox, a live change stored earlier in this loop stays stored.
        if (id != service.shownId &&
            !MessageBox::confirm(
                this, QStringLiteral("The client ID of the %1 changes from \"%2\" to \"%3\". Grants of "
                                     "authority made under the old client ID cannot be renewed "
                                     "under the new one: each company that holds one will need "
                                     "a new sign-in with \"Grant Authority\". Change it?")
                          .arg(service.title.toLower(), service.shownId, id))) {
            return false;
        }
        const store::CredentialsChange change = store::changeCredentials(
            m_db, service.key, id, token, secret.isEmpty() ? std::nullopt : std::optional<QString>(secret));
        // The count adds up over both services and over every save made while the dialog is open.
        m_grantsDropped += change.grantsDropped;
        // Reloading makes the shown values the stored ones, clears the new secret and updates the
        // secret's state.
        load(service);
    }
    return true;
}

} // namespace app
