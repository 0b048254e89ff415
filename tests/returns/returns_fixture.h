#pragma once

// The records and connection of the actions, with one company granted authority a minute ago for the
// sandbox's test user, and ways to give the next VAT call a canned answer.

#include "api/api_fixture.h"
#include "store/obligations_cache.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlQuery>

/// Expected events may say "ERROR" for the HTTP layer's own text, which the second event carries.
/// "ERROR" in an expected event stands for the HTTP layer's text: the detail beneath the plain words of
/// the message box (the second event, after "reset").
inline void fillInError(QStringList& expected, const QStringList& actual) {
    if (actual.size() < 2 || !actual.at(1).startsWith(QStringLiteral("message: ")))
        return;
    const qsizetype at = actual.at(1).indexOf(QStringLiteral("\n\nDetails: "));
    // The word alone: a code such as BUSINESS_ERROR stays as it is.
    if (at >= 0)
        expected.replaceInStrings(QRegularExpression(QStringLiteral("(?<![A-Z_])ERROR(?![A-Z_])")),
                                  actual.at(1).mid(at + 11));
}

/// A message box event as the user reads it: the plain words, the technical detail beneath.
inline QString told(const QString& plain, const QString& detail) {
    return QStringLiteral("message: ") + plain + QStringLiteral("\n\nDetails: ") + detail;
}

/// The end of a refusal the tax authority does not document for the call.
inline const QString ReportIfAgain =
    QStringLiteral(" Try again later; if it happens again, report it with the details below.");
/// A request without an answer, after the subject.
inline const QString Unreachable =
    QStringLiteral(" could not be had: the tax authority could not be reached or did not answer. Check the "
                   "internet connection and try again in a few minutes.");

struct ReturnsFixture : ApiFixture {
    ReturnsFixture(bool testMode, TestSandbox& sandbox, const QString& token)
        : ApiFixture(testMode, &sandbox)
        , m_sandbox(sandbox) {
        addGrantedCompany(sandbox.vrn(), token);
        feedback.events.clear();
    }

    /// The next request to the VAT API gets this answer.
    bool answer(int status, const QByteArray& body,
                const QString& contentType = QStringLiteral("application/json")) const {
        return m_sandbox.fault(QJsonObject{{"pathPrefix", "/organisations/vat/"},
                                           {"status", status},
                                           {"body", QString::fromUtf8(body)},
                                           {"contentType", contentType}});
    }
    bool answer(int status, const QJsonObject& body) const {
        return answer(status, QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    /// Puts rows in the cache as a listing would and lets the lists read them.
    void list(const QList<store::ObligationRow>& rows) {
        for (const store::ObligationRow& r : rows)
            obligations->insert(r);
        obligations->listed();
    }

    int cacheRows() const {
        QSqlQuery q = db->run(QStringLiteral("select count(*) from vat_obligations"));
        return q.next() ? q.value(0).toInt() : -1;
    }

    /// The VAT API requests the sandbox received, oldest first.
    QJsonArray vatRequests() const {
        QJsonArray out;
        for (const QJsonValue& r : m_sandbox.requests())
            if (r.toObject()
                    .value(QStringLiteral("path"))
                    .toString()
                    .startsWith(QLatin1String("/organisations/vat/")))
                out.append(r);
        return out;
    }

    TestSandbox& m_sandbox;
};

inline store::ObligationRow obligation(const char* key, const char* status = "O") {
    store::ObligationRow r;
    r.periodKey = QString::fromUtf8(key);
    r.status = QString::fromLatin1(status);
    r.from = QDate(2017, 1, 1);
    r.to = QDate(2017, 3, 31);
    r.due = QDate(2017, 5, 7);
    return r;
}
