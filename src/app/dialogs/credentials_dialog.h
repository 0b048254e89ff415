#pragma once

#include "store/database.h"

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

namespace app {

/// The program's credentials for the live service and the sandbox: client id, server token, and
/// whether a client secret is set (the secret itself is never shown). "Save" stores what was changed,
/// a new secret where secrets are kept; a new client id first asks, since the grants made under the
/// old one then need a new sign-in.
class CredentialsDialog final : public QDialog {
    Q_OBJECT
public:
    CredentialsDialog(store::Database& db, QWidget* parent = nullptr);

    /// How many companies lost their grant to the changes saved (0 until saved).
    int grantsDropped() const { return m_grantsDropped; }

    /// Saves the changes as "Save" does: true when they were stored (or there were none), false when
    /// one was refused or not confirmed (the dialog stays open with what was typed).
    bool save();

private:
    struct Service {
        QString key;
        QString title;
        QLineEdit* clientId = nullptr;
        QLineEdit* serverToken = nullptr;
        QLabel* secretState = nullptr;
        QLineEdit* newSecret = nullptr;
        QString shownId;
        QString shownToken;
    };
    QWidget* serviceBox(Service& service, const QString& objectPrefix);
    void load(Service& service);

    store::Database& m_db;
    Service m_services[2];
    int m_grantsDropped = 0;
};

} // namespace app
