// HMRC Assist after "Load VAT": when feedback is asked for and when not, the pause while it is awaited,
// the messages word for word in their order and language, the acknowledgement with the moment they were
// shown, every way no feedback comes (and the return may be submitted all the same), and what the kept
// receipt holds of it.

#include "returns/assist.h"
#include "returns/submit_return.h"
#include "returns_fixture.h"

#include <QtTest>

namespace {

// The figures add up. Box 3 equals box 1 plus the empty box 2 (1300.15), and the net box is
// 1300.15 - 300.15 = 1000.00. The "refused figures" row in notAsked changes box 3 to 1300.16 to
// break this.
store::ReturnValues figures() {
    store::ReturnValues v;
    const core::Amount sales = core::Amount::parse(QStringLiteral("1300.15")).value();
    v.amounts = {sales,
                 {},
                 sales,
                 core::Amount::parse(QStringLiteral("300.15")).value(),
                 core::Amount::parse(QStringLiteral("1000.00")).value()};
    v.wholes = {6500, 1500, 0, 0};
    return v;
}

// Each prefix both sorts the sandbox's request log and serves as a fault's pathPrefix, so a canned
// answer hits only the assist call or only the acknowledgement.
const QString AssistPrefix = QStringLiteral("/misc/transaction-risking/assist/");
const QString AcknowledgePrefix = QStringLiteral("/misc/transaction-risking/acknowledge/");

// Each message is flattened to "itemNumber title|body|action" so a whole list compares in one
// QCOMPARE. The JSON overload below builds the same text, so the state's messages can be matched
// against what the sandbox published.
QStringList titles(const std::vector<returns::AssistMessage>& messages) {
    QStringList out;
    for (const returns::AssistMessage& m : messages)
        out << m.itemNumber + QLatin1Char(' ') + m.title + QLatin1Char('|') + m.body + QLatin1Char('|') +
                   m.action;
    return out;
}

QStringList titles(const QJsonArray& messages) {
    QStringList out;
    for (const QJsonValue& v : messages) {
        const QJsonObject m = v.toObject();
        out << m.value(QLatin1String("itemNumber")).toString() + QLatin1Char(' ') +
                   m.value(QLatin1String("title")).toString() + QLatin1Char('|') +
                   m.value(QLatin1String("body")).toString() + QLatin1Char('|') +
                   m.value(QLatin1String("action")).toString();
    }
    return out;
}

} // namespace

class TestAssist final : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_sandbox;
    QString m_token;
    std::unique_ptr<ReturnsFixture> f;
    std::unique_ptr<returns::AssistState> m_state;
    QList<returns::AssistState::Stage> m_stages; ///< the stage at each change, in order
    // Each test takes a new period key from here, starting at 10.
    int m_nextKey = 10;

    /// An open obligation for a period no earlier test has filed with the sandbox.
    store::ObligationRow freshObligation() {
        // With m_nextKey at 10 this gives "10A1" and leaves 11 for the next call.
        const QByteArray key = QByteArray::number(m_nextKey++) + "A1";
        return obligation(key.constData());
    }

    /// The requests to HMRC Assist, oldest first: "assist" or "acknowledge" with the rest of the path.
    QStringList assistRequests() const {
        QStringList out;
        // Only paths under the two prefixes are kept; every other request is skipped. An
        // acknowledgement entry keeps the rest of its path and its query, so the report id,
        // correlation id and presented time can all be checked.
        for (const QJsonValue& r : m_sandbox->requests()) {
            const QString path = r.toObject().value(QLatin1String("path")).toString();
            if (path.startsWith(AssistPrefix))
                out << QStringLiteral("assist");
            else if (path.startsWith(AcknowledgePrefix))
                out << QStringLiteral("acknowledge ") + path.mid(AcknowledgePrefix.size()) +
                           QLatin1Char('?') + r.toObject().value(QLatin1String("query")).toString();
        }
        return out;
    }

    // With default settings, feedback is asked for, as the tests that call offer(&open) rely on.
    // The notAsked test turns it off.
    void offer(const store::ObligationRow* obligation, returns::AssistSettings settings = {}) {
        returns::offerAssist(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, obligation,
                             settings, *m_state, f->feedback);
    }

    // The fault is taken by value so pathPrefix can be added without touching the caller's object.
    bool fault(const QString& prefix, QJsonObject fault) const {
        fault.insert(QStringLiteral("pathPrefix"), prefix);
        return m_sandbox->fault(fault);
    }

private Q_SLOTS:
    // One sandbox and one access token serve every test in the class. init resets the sandbox
    // between tests instead of starting a new one.
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        QVERIFY(m_sandbox->isRunning());
        m_token = m_sandbox->accessToken();
        QVERIFY(!m_token.isEmpty());
    }

    // Each test gets a freshly reset sandbox and a fixture granting the sandbox's VAT number, with
    // the consistent figures loaded as the pending return. The new state is connected before any
    // offer, so m_stages records every stage from the first change.
    void init() {
        m_sandbox->reset();
        f = std::make_unique<ReturnsFixture>(true, *m_sandbox, m_token);
        f->pendingReturn->load(figures(), m_sandbox->vrn());
        m_state = std::make_unique<returns::AssistState>();
        m_stages.clear();
        connect(m_state.get(), &returns::AssistState::changed, this,
                [this] { m_stages << m_state->stage(); });
    }

    // The state and the fixture are released in reverse order of their creation in init.
    void cleanup() {
        m_state.reset();
        f.reset();
    }

    /// The feedback comes, is shown word for word in its order and language, and is acknowledged with
    /// the moment it was shown; submission waited only while it was on its way.
    void feedbackShownAndAcknowledged_data() {
        QTest::addColumn<bool>("welsh");
        QTest::newRow("English") << false;
        QTest::newRow("Welsh") << true;
    }
    void feedbackShownAndAcknowledged() {
        QFETCH(bool, welsh);
        const store::ObligationRow open = freshObligation();
        const QString key = *open.periodKey;
        // The settings {true, welsh} ask for feedback, in Welsh when the row says so.
        offer(&open, {true, welsh});

        using Stage = returns::AssistState::Stage;
        // Four changes in order. The state reaches Shown and then changes once more while still
        // Shown.
        QCOMPARE(m_stages, (QList<Stage>{Stage::NotAsked, Stage::Waiting, Stage::Shown, Stage::Shown}));
        // The sandbox keeps a record of each report it gave; after the reset in init, the last one
        // is this offer's.
        const QJsonObject report = m_sandbox->assistReports().last().toObject();
        QCOMPARE(report.value(QLatin1String("periodKey")).toString(), key);
        const QString id = report.value(QLatin1String("reportId")).toString();
        const QString correlation = report.value(QLatin1String("correlationId")).toString();
        QCOMPARE(m_state->report()->reportId, id);

        // The shown moment is the fixture clock's time, written in UTC to the millisecond. The
        // same text must appear as presentedDateTime in the acknowledgement's query and in the
        // sandbox's acknowledged list.
        const QString shown = m_state->shownAt().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
        QCOMPARE(shown, f->clock.now().toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")));
        // Exactly two Assist requests: the draft, then one acknowledgement whose path carries the
        // VAT number, report id and correlation id.
        QCOMPARE(assistRequests(), (QStringList{QStringLiteral("assist"),
                                                QStringLiteral("acknowledge ") + m_sandbox->vrn() + '/' + id +
                                                    '/' + correlation + "?presentedDateTime=" + shown}));
        QCOMPARE(report.value(QLatin1String("acknowledged")).toArray(), QJsonArray{shown});
        // What the sandbox gave, in its order (test mode asks for its fullest feedback).
        const HttpResult again = TestSandbox::send("POST", m_sandbox->url(AssistPrefix + m_sandbox->vrn()),
                                                   {{"Accept", "application/vnd.hmrc.1.0+json"},
                                                    {"Authorization", "Bearer " + m_token.toLatin1()},
                                                    {"Gov-Test-Scenario", "MULTIPLE_FEEDBACK"},
                                                    {"Content-Type", "application/json"}},
                                                   returns::draftBody(key, figures()));
        // The same draft is sent straight to the sandbox here, outside the program, to get the
        // published messages in the chosen language to compare with what the state holds.
        const QJsonArray published =
            again.jsonObject().value(QLatin1String(welsh ? "welshFeedback" : "englishFeedback")).toArray();
        QCOMPARE(published.size(), 5);
        QCOMPARE(titles(m_state->messages()), titles(published));
        QCOMPARE(m_state->welsh(), welsh);
        // The draft leaves without "finalised", with the period key.
        const QJsonObject sent = m_sandbox->requests().at(0).toObject();
        // Request 0 is the program's own draft, because the sandbox was reset in init and the
        // direct send above came later.
        QCOMPARE(sent.value(QLatin1String("body")).toString().toUtf8(), returns::draftBody(key, figures()));
        QVERIFY(!sent.value(QLatin1String("body")).toString().contains(QLatin1String("finalised")));

        // Both events replace the panel's text: first the wait, with its 10-second limit, then the
        // count of messages shown.
        QCOMPARE(f->feedback.events,
                 (QStringList{
                     QStringLiteral("replace: Waiting for HMRC Assist: the draft figures were sent to HMRC "
                                    "for feedback. \"Submit VAT\" is available again once it answers, or "
                                    "after 10 seconds."),
                     QStringLiteral("replace: HMRC Assist's feedback on the draft figures is shown below: 5 "
                                    "messages from HMRC, in their order. It is advice; the return may be "
                                    "submitted as it is.")}));
        // The kept record is looked up by both the period key and the figures.
        const std::optional<store::AssistRecord> kept = m_state->recordFor(key, figures());
        QVERIFY(kept);
        QCOMPARE(kept->language, welsh ? QStringLiteral("cy") : QStringLiteral("en"));
        QCOMPARE(QJsonDocument::fromJson(kept->messages).array(), published);
        QVERIFY(kept->acknowledged);
        // Feedback belongs to the figures and the period it was given on.
        store::ReturnValues changed = figures();
        // Changing a single whole amount by one, 6500 to 6501, is enough to find no record.
        changed.wholes.at(0) = 6501;
        QVERIFY(!m_state->recordFor(key, changed));
        QVERIFY(!m_state->recordFor(QStringLiteral("99Z9"), figures()));
    }

    /// Nothing is asked, and nothing is said, where feedback has no place.
    void notAsked_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("turned off") << "off";
        QTest::newRow("no obligation chosen") << "none";
        QTest::newRow("a fulfilled obligation") << "fulfilled";
        QTest::newRow("the period filed from here") << "filed";
        QTest::newRow("figures the tax authority would refuse") << "refused figures";
        QTest::newRow("no return loaded") << "not loaded";
    }
    void notAsked() {
        QFETCH(QString, how);
        // The "fulfilled" row gives the chosen obligation status "F"; every other row leaves it
        // open.
        store::ObligationRow chosen = obligation("18A1", how == QLatin1String("fulfilled") ? "F" : "O");
        returns::AssistSettings settings;
        settings.enabled = how != QLatin1String("off");
        if (how == QLatin1String("filed")) {
            // A receipt already kept for this VAT number and period key stands for a period
            // already filed from here.
            store::ReceiptRecord earlier;
            earlier.vrn = m_sandbox->vrn();
            earlier.periodKey = QStringLiteral("18A1");
            f->receipts->recordSending(earlier);
        } else if (how == QLatin1String("refused figures")) {
            store::ReturnValues wrong = figures();
            wrong.amounts.at(2) = core::Amount::parse(QStringLiteral("1300.16")).value();
            f->pendingReturn->load(wrong, m_sandbox->vrn());
        } else if (how == QLatin1String("not loaded")) {
            f->pendingReturn->refresh();
        }
        // Only the "none" row passes a null obligation.
        offer(how == QLatin1String("none") ? nullptr : &chosen, settings);
        // In every row the state stays at NotAsked, nothing waits, no request reaches HMRC Assist
        // and no event is shown.
        QCOMPARE(m_state->stage(), returns::AssistState::Stage::NotAsked);
        QVERIFY(!m_state->waiting());
        QCOMPARE(assistRequests(), QStringList());
        QCOMPARE(f->feedback.events, QStringList());
    }

    /// However no feedback comes, the panel says so and the return may be submitted; nothing of it goes
    /// with the receipt.
    void noFeedbackFetched_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("problem");
        // Each problem text is only the start of the message. For "late" and "500" the HTTP
        // layer's detail follows the opening bracket.
        QTest::newRow("withheld past the time limit") << "late"
                                                      << "no answer came (";
        QTest::newRow("refused") << "refused"
                                 << "it refused the request (Failed with status 403 Forbidden, code "
                                    "TAX_PERIOD_NOT_ENDED: The tax period has not ended)";
        QTest::newRow("server fault") << "500"
                                      << "no answer came (";
        QTest::newRow("not a report")
            << "malformed"
            << "its answer was not in the published form (the answer lacks its report "
               "id or correlation id)";
        QTest::newRow("six messages")
            << "six"
            << "its answer was not in the published form (englishFeedback is not a list "
               "of at most five messages)";
    }
    void noFeedbackFetched() {
        QFETCH(QString, how);
        QFETCH(QString, problem);
        if (how == QLatin1String("late")) {
            // The sandbox holds its answer for 3000 ms, three times the shortened 1000 ms limit,
            // so the request always runs out of time.
            f->connection->channels.timeoutMs = 1000; // the limit, shortened for the test
            QVERIFY(fault(AssistPrefix, {{"delayMs", 3000}}));
        } else if (how == QLatin1String("refused")) {
            QVERIFY(fault(
                AssistPrefix,
                {{"status", 403},
                 {"body", R"({"code":"TAX_PERIOD_NOT_ENDED","message":"The tax period has not ended"})"}}));
        } else if (how == QLatin1String("500")) {
            QVERIFY(fault(AssistPrefix, {{"status", 500}, {"body", "{}"}}));
        } else if (how == QLatin1String("malformed")) {
            // A 200 answer with an empty list but without the two ids is not taken as a report.
            QVERIFY(fault(AssistPrefix, {{"status", 200}, {"body", R"({"englishFeedback":[]})"}}));
        } else {
            // Six messages are one more than the most the published form allows.
            QJsonArray six;
            for (int i = 0; i < 6; ++i)
                six.append(QJsonObject{{"title", "t"}, {"body", "b"}});
            QVERIFY(fault(AssistPrefix,
                          {{"status", 200},
                           {"body", QString::fromUtf8(QJsonDocument(QJsonObject{{"reportId", "r"},
                                                                                {"correlationId", "c"},
                                                                                {"englishFeedback", six}})
                                                          .toJson(QJsonDocument::Compact))}}));
        }
        const store::ObligationRow open = freshObligation();
        offer(&open);

        QCOMPARE(m_state->stage(), returns::AssistState::Stage::Unavailable);
        QVERIFY(!m_state->waiting());
        // Only two events: the wait, then the reason no feedback came.
        QCOMPARE(f->feedback.events.size(), 2);
        QVERIFY(f->feedback.events.at(0).startsWith(QLatin1String("replace: Waiting for HMRC Assist")));
        const QString told = f->feedback.events.at(1);
        QVERIFY2(told.startsWith(QStringLiteral("replace: No feedback could be fetched from HMRC Assist: ") +
                                 problem),
                 qPrintable(told));
        QVERIFY(told.endsWith(QLatin1String(". The return may be submitted without it.")));
        // A single assist request and no acknowledgement, since there is nothing to acknowledge.
        QCOMPARE(assistRequests(), QStringList{QStringLiteral("assist")});

        // Submission does not depend on the feedback.
        f->connection->channels.timeoutMs = 5000;
        // The obligation is put in the cache as a listing would, before the return is submitted
        // against it.
        f->list({open});
        returns::Receipt receipt;
        QVERIFY(returns::submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts,
                                      f->feedback, receipt, true, &open, nullptr, m_state.get()));
        // The receipt is kept with no Assist record, because no feedback was shown.
        QCOMPARE(f->receipts->all().size(), std::size_t(1));
        QVERIFY(!f->receipts->all().front().assist);
    }

    /// An answer without Welsh messages is shown in English to a user who asked for Welsh, not left out.
    void welshMissingShowsEnglish() {
        const QJsonObject message{{"itemNumber", "001"}, {"title", "Only in English"}, {"body", "Body"}};
        // The canned answer has one English message and an empty Welsh list.
        QVERIFY(fault(
            AssistPrefix,
            {{"status", 200},
             {"body", QString::fromUtf8(QJsonDocument(QJsonObject{{"reportId", "r-1"},
                                                                  {"correlationId", "c-1"},
                                                                  {"englishFeedback", QJsonArray{message}},
                                                                  {"welshFeedback", QJsonArray{}}})
                                            .toJson(QJsonDocument::Compact))}}));
        const store::ObligationRow open = freshObligation();
        // The settings ask for feedback in Welsh.
        offer(&open, {true, true});
        QCOMPARE(m_state->stage(), returns::AssistState::Stage::Shown);
        // The state reports English, and the kept record's language at 559 agrees.
        QVERIFY(!m_state->welsh());
        QCOMPARE(m_state->messages().size(), std::size_t(1));
        QCOMPARE(m_state->messages().front().title, QStringLiteral("Only in English"));
        QCOMPARE(m_state->recordFor(*open.periodKey, figures())->language, QStringLiteral("en"));
    }

    /// A refused acknowledgement is said beneath the feedback, kept with it, and stops nothing.
    void acknowledgementRefused() {
        // Only the acknowledgement is refused; the assist request is answered by the sandbox as
        // usual.
        QVERIFY(
            fault(AcknowledgePrefix,
                  {{"status", 403}, {"body", R"({"code":"CORRELATION_ID","message":"Not the report"})"}}));
        const store::ObligationRow open = freshObligation();
        offer(&open);
        QCOMPARE(m_state->stage(), returns::AssistState::Stage::Shown);
        // The refusal is added as a line beneath the shown feedback rather than replacing it.
        QCOMPARE(f->feedback.events.last(),
                 QStringLiteral(
                     "addLine: The feedback could not be acknowledged to HMRC Assist (Failed with status "
                     "403 Forbidden, code CORRELATION_ID). This does not stop the return being "
                     "submitted."));
        const std::optional<store::AssistRecord> kept = m_state->recordFor(*open.periodKey, figures());
        // The record is kept unacknowledged, with the refusal's code in its acknowledgement text.
        QVERIFY(kept && !kept->acknowledged);
        QVERIFY(kept->acknowledgement.contains(QLatin1String("CORRELATION_ID")));
    }

    /// A submission after feedback keeps the report with its receipt: id, messages shown, acknowledgement.
    void receiptKeepsTheReport() {
        const store::ObligationRow open = freshObligation();
        offer(&open);
        QCOMPARE(m_state->stage(), returns::AssistState::Stage::Shown);
        f->list({open});
        returns::Receipt receipt;
        QVERIFY(returns::submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts,
                                      f->feedback, receipt, true, &open, nullptr, m_state.get()));
        const std::vector<store::ReceiptRecord> kept = f->receipts->all();
        QCOMPARE(kept.size(), std::size_t(1));
        QCOMPARE(kept.front().status, store::ReceiptStatus::Filed);
        QVERIFY(kept.front().assist);
        QCOMPARE(kept.front().assist->reportId, m_state->report()->reportId);
        // The receipt keeps the shown moment in UTC.
        QCOMPARE(kept.front().assist->shown, m_state->shownAt().toUTC());
        QVERIFY(kept.front().assist->acknowledged);
        QCOMPARE(QJsonDocument::fromJson(kept.front().assist->messages).array().size(), 5);

        // Once filed, loading the period again asks nothing.
        m_sandbox->clearRequests();
        // The figures are reloaded for the period that was just filed. As in the "filed" row of
        // notAsked, the new offer must ask nothing.
        f->pendingReturn->load(figures(), m_sandbox->vrn());
        offer(&open);
        QCOMPARE(m_state->stage(), returns::AssistState::Stage::NotAsked);
        QCOMPARE(assistRequests(), QStringList());
    }
};

// The test runs without a GUI application object.
QTEST_GUILESS_MAIN(TestAssist)
#include "test_assist.moc"
