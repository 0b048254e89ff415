/*
 * These tests check how fraud-prevention values are gathered from device facts and turned into
 * request headers. Gathering takes a device-facts source, a clock, a feedback sink and the window
 * size, and fills a FraudValues. Most tests feed it a fake device and a fixed clock, then check
 * each value and the beeps and messages sent to the sink. addFraudPreventionHeaders appends those
 * values to an existing header list after reading the clock again. The last tests use the real
 * platform facts and compare them with Qt's network library and the environment. main sets the
 * process time zone first, because every local time here is read in it.
 */
#include "api/fraud_prevention.h"
#include "api/platform/device_facts.h"
#include "core/clock.h"
#include "support/fake_device_facts.h"
#include "support/recording_feedback.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTimeZone>
#include <QtTest>

#include <ctime>

class TestFraudPrevention final : public QObject {
    Q_OBJECT

private:
    // 1 April 2019, 09:05:07.123 in London: British Summer Time, one hour ahead of UTC.
    core::FixedClock m_clock{QDateTime(QDate(2019, 4, 1), QTime(9, 5, 7, 123))};

    // Every gathering uses a window of 896 by 619, which comes back as width=896&height=619.
    api::FraudValues gather(FakeDeviceFacts& facts, RecordingFeedback& feedback) {
        api::FraudValues v;
        api::gatherFraudPreventionValues(v, facts, m_clock, feedback, QSize(896, 619));
        return v;
    }

private Q_SLOTS:
    void gathersEveryValue() {
        FakeDeviceFacts facts;
        // A name with a blank, a hyphen and a non-ASCII letter shows that the name is passed
        // through without escaping.
        facts.user = QStringLiteral("Jo Bloggs-Ünal");
        RecordingFeedback feedback;
        const api::FraudValues v = gather(facts, feedback);
        // The device ID is the fake's guid, not a newly made one.
        QCOMPARE(v.deviceId, facts.guid);
        QCOMPARE(v.localIp, QStringLiteral("192.168.1.20"));
        // The MAC address is written as lower-case hex pairs joined by hyphens.
        QCOMPARE(v.localMac, QStringLiteral("00-1a-2b-3c-4d-5e"));
        QCOMPARE(v.clientScreen, QStringLiteral("width=1920&height=1080&scaling-factor=1&colour-depth=24"));
        QCOMPARE(v.utcDate, QStringLiteral("2019-04-01T08:05:07.123Z"));
        QCOMPARE(v.clientTimezone, QStringLiteral("UTC+01:00"));
        QCOMPARE(v.userAgent, QStringLiteral("os-family=Linux&os-version=12"));
        // The user name is appended as it is, blanks and accents included.
        QCOMPARE(v.userId, QStringLiteral("os=windows%Jo Bloggs-Ünal"));
        QCOMPARE(v.windowSize, QStringLiteral("width=896&height=619"));
        QCOMPARE(v.productName, QStringLiteral("KorvexVAT"));
        QCOMPARE(v.vendorVersion, QStringLiteral("DadoreRururadezu=15.1"));
        // A gathering in which nothing fails sends nothing to the feedback sink.
        QVERIFY(feedback.events.isEmpty());
    }

    void adaptersAreOrderedAsTextAndTheFirstIsUsed() {
        FakeDeviceFacts facts;
        // The adapter numbers are sorted as text, so 10 and 25 come before 3. Only the first, 10,
        // is reset and then asked for its status, in that order.
        facts.lanas = QList<int>{3, 10, 25};
        RecordingFeedback feedback;
        const api::FraudValues v = gather(facts, feedback);
        QCOMPARE(v.lanas, (QStringList{QStringLiteral("10"), QStringLiteral("25"), QStringLiteral("3")}));
        QCOMPARE(facts.calls, (QStringList{QStringLiteral("reset 10"), QStringLiteral("status 10")}));
    }

    void adapterFailures_data() {
        // A code of 0 means the call worked. A failing code is shown as two upper-case hex digits
        // after a dollar sign: 0x0A gives $0A and 0xFB gives $FB.
        QTest::addColumn<int>("resetCode");
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QStringList>("events");
        // A failed reset beeps and shows a message, yet the status is still read and still gives
        // the address.
        QTest::newRow("reset fails, status still read")
            << 0x0A << 0 << QStringLiteral("00-1a-2b-3c-4d-5e")
            << QStringList{QStringLiteral("beep"), QStringLiteral("message: Reset Error! RetCode = $0A")};
        // When the status call fails, the address becomes the word Error, whatever the reset
        // returned.
        QTest::newRow("status fails")
            << 0 << 0x23 << QStringLiteral("Error")
            << QStringList{QStringLiteral("beep"),
                           QStringLiteral("message: macAddress Error! RetCode = $23")};
        QTest::newRow("both fail, upper-case hex")
            << 0xFB << 0xAE << QStringLiteral("Error")
            << QStringList{QStringLiteral("beep"), QStringLiteral("message: Reset Error! RetCode = $FB"),
                           QStringLiteral("beep"),
                           QStringLiteral("message: macAddress Error! RetCode = $AE")};
    }

    void adapterFailures() {
        QFETCH(int, resetCode);
        QFETCH(int, statusCode);
        QFETCH(QString, mac);
        QFETCH(QStringList, events);
        FakeDeviceFacts facts;
        // The fake returns codes as bytes, so each int row is narrowed to std::uint8_t.
        facts.resetCode = static_cast<std::uint8_t>(resetCode);
        facts.statusCode = static_cast<std::uint8_t>(statusCode);
        RecordingFeedback feedback;
        const api::FraudValues v = gather(facts, feedback);
        QCOMPARE(v.localMac, mac);
        QCOMPARE(feedback.events, events);
        // The gathering goes on after a failure.
        QCOMPARE(v.vendorVersion, QStringLiteral("DadoreRururadezu=15.1"));
    }

    void noAdapterLeavesTheAddressEmptyAndGoesOn_data() {
        QTest::addColumn<bool>("enumerationFails");
        QTest::newRow("no adapter") << false;
        QTest::newRow("enumeration fails") << true;
    }

    void noAdapterLeavesTheAddressEmptyAndGoesOn() {
        QFETCH(bool, enumerationFails);
        FakeDeviceFacts facts;
        // nullopt means the enumeration failed, and an empty list means it found nothing. Both
        // must lead to the same result.
        facts.lanas = enumerationFails ? std::nullopt : std::optional<QList<int>>(QList<int>{});
        RecordingFeedback feedback;
        const api::FraudValues v = gather(facts, feedback);
        QCOMPARE(v.localMac, QString());
        // Without an adapter there is no reset or status call and nothing is reported. The later
        // values, such as window size and user ID, are still gathered.
        QVERIFY(facts.calls.isEmpty());
        QVERIFY(feedback.events.isEmpty());
        QCOMPARE(v.windowSize, QStringLiteral("width=896&height=619"));
        QCOMPARE(v.userId, QStringLiteral("os=windows%jo"));
    }

    void headersAreAppendedInOrderWithAFreshTimestamp() {
        FakeDeviceFacts facts;
        RecordingFeedback feedback;
        api::FraudValues v = gather(facts, feedback);
        // Ninety minutes after 09:05:07.123 local is 10:35:07.123 local, which is 09:35:07.123Z.
        m_clock.advanceMs(90 * 60 * 1000); // 10:35:07.123 local
        // The fraud headers are appended after the Accept header already in the list, which stays
        // first.
        api::HeaderList headers{{"Accept", "x"}};
        api::addFraudPreventionHeaders(v, m_clock, headers);
        QStringList names;
        for (const auto& h : headers)
            names << QString::fromLatin1(h.first);
        // The fraud headers follow in a fixed order, so index 1 is the connection method, index 4
        // the local IP timestamp and index 9 the user IDs.
        QCOMPARE(
            names,
            (QStringList{QStringLiteral("Accept"), QStringLiteral("Gov-Client-Connection-Method"),
                         QStringLiteral("Gov-Client-Device-ID"), QStringLiteral("Gov-Client-Local-IPs"),
                         QStringLiteral("Gov-Client-Local-IPs-Timestamp"),
                         QStringLiteral("Gov-Client-MAC-Addresses"), QStringLiteral("Gov-Client-Screens"),
                         QStringLiteral("Gov-Client-Timezone"), QStringLiteral("Gov-Client-User-Agent"),
                         QStringLiteral("Gov-Client-User-IDs"), QStringLiteral("Gov-Client-Window-Size"),
                         QStringLiteral("Gov-Vendor-Product-Name"), QStringLiteral("Gov-Vendor-Version")}));
        QCOMPARE(headers[1].second, QByteArray("DESKTOP_APP_DIRECT"));
        // The timestamp is read from the clock when the headers are added, not when the values
        // were gathered. The same value replaces utcDate in the gathered values.
        QCOMPARE(headers[4].second, QByteArray("2019-04-01T09:35:07.123Z"));
        QCOMPARE(v.utcDate, QStringLiteral("2019-04-01T09:35:07.123Z"));
        QCOMPARE(headers[9].second, QByteArray("os=windows%jo"));
    }

    void timezoneFollowsTheMoment_data() {
        QTest::addColumn<QDateTime>("local");
        QTest::addColumn<QString>("stamp");
        QTest::addColumn<QString>("zone");
        // In winter the offset is zero, so the stamp is the local time with Z added.
        QTest::newRow("winter") << QDateTime(QDate(2019, 1, 15), QTime(23, 59, 59, 999))
                                << QStringLiteral("2019-01-15T23:59:59.999Z") << QStringLiteral("UTC+00:00");
        // 00:30 local in summer is 23:30 UTC on the day before, so the date in the stamp changes
        // as well.
        QTest::newRow("summer, day before in UTC")
            << QDateTime(QDate(2019, 7, 1), QTime(0, 30, 0, 5)) << QStringLiteral("2019-06-30T23:30:00.005Z")
            << QStringLiteral("UTC+01:00");
        // This time carries its own zone, and the offset follows it rather than the process zone:
        // 08:00 at UTC-02:30 is 10:30 UTC.
        QTest::newRow("another zone, negative offset")
            << QDateTime(QDate(2019, 7, 1), QTime(8, 0), QTimeZone("America/St_Johns"))
            << QStringLiteral("2019-07-01T10:30:00.000Z") << QStringLiteral("UTC-02:30");
    }

    void timezoneFollowsTheMoment() {
        QFETCH(QDateTime, local);
        QFETCH(QString, stamp);
        QFETCH(QString, zone);
        core::FixedClock clock(local);
        QCOMPARE(api::utcTimestamp(clock), stamp);
        QCOMPARE(api::timezoneValue(clock), zone);
    }

    void machineFacts() {
        // These checks run against the real platform facts, not the fake.
        auto facts = api::platform::makeDeviceFacts();
        const QString a = facts->newGuid();
        const QString b = facts->newGuid();
        // A guid is upper-case hex in groups of 8, 4, 4, 4 and 12 digits. Two calls must give
        // different values.
        const QRegularExpression guid(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        QVERIFY2(guid.match(a).hasMatch(), qPrintable(a));
        QVERIFY(a != b);
        QCOMPARE(facts->osFamily(), QStringLiteral("Linux"));
        QVERIFY(facts->osMajorVersion() > 0);

        const QString ip = facts->localIpAddress();
        // The local address is either empty or a dotted IPv4 address, and never the loopback
        // address.
        QVERIFY2(ip.isEmpty() ||
                     QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(ip).hasMatch(),
                 qPrintable(ip));
        QVERIFY(ip != QStringLiteral("127.0.0.1"));

        // Every listed adapter answers with its address; an unknown number is refused.
        const auto lanas = facts->enumerateLanas();
        QVERIFY(lanas.has_value());
        for (int lana : *lanas) {
            std::array<std::uint8_t, 6> mac{};
            QCOMPARE(int(facts->adapterStatus(lana, mac)), 0);
            QCOMPARE(int(facts->resetLana(lana)), 0);
        }
        std::array<std::uint8_t, 6> none{};
        // An adapter number that no enumeration gave is refused with a code other than 0.
        QVERIFY(facts->adapterStatus(999999, none) != 0);
    }

    /// The adapters, their hardware addresses and the local address are those the network library
    /// reads from the kernel by its own means.
    void machineFactsAgreeWithTheNetworkLibrary() {
        // This builds what the facts must report. The first up, non-loopback interface with a
        // non-loopback IPv4 address gives the local address. Every other interface that is not
        // loopback and has a six-part hardware address is an adapter, numbered by its interface
        // index.
        QList<int> lanas;
        QMap<int, QString> addresses;
        QString ip;
        for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
            const auto flags = nic.flags();
            if (ip.isEmpty() && flags.testFlag(QNetworkInterface::IsUp) &&
                !flags.testFlag(QNetworkInterface::IsLoopBack)) {
                for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
                    if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.ip().isLoopback()) {
                        ip = entry.ip().toString();
                        break;
                    }
                }
            }
            // The local address is picked before this filter, so an interface without a hardware
            // address can still supply it.
            if (flags.testFlag(QNetworkInterface::IsLoopBack) ||
                nic.hardwareAddress().count(QLatin1Char(':')) != 5)
                continue;
            lanas << nic.index();
            // The address is stored in upper case because the bytes are formatted in upper case
            // below.
            addresses[nic.index()] = nic.hardwareAddress().toUpper();
        }

        auto facts = api::platform::makeDeviceFacts();
        // The comparison also covers order, so the adapters must be listed in the network
        // library's interface order.
        QCOMPARE(facts->enumerateLanas(), std::optional<QList<int>>(lanas));
        for (int lana : lanas) {
            std::array<std::uint8_t, 6> mac{};
            QCOMPARE(int(facts->adapterStatus(lana, mac)), 0);
            QStringList parts;
            for (std::uint8_t byte : mac)
                parts << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
            QCOMPARE(parts.join(QLatin1Char(':')), addresses.value(lana));
        }
        QCOMPARE(facts->localIpAddress(), ip);
    }

    void userNameFallsBackToUser() {
        auto facts = api::platform::makeDeviceFacts();
        // Both variables are saved first, along with whether they were set at all (a null value),
        // so they can be put back as they were.
        const QByteArray savedUserName = qgetenv("USERNAME");
        const QByteArray savedUser = qgetenv("USER");
        qputenv("USER", "fallback user");
        qunsetenv("USERNAME");
        // With USERNAME unset, the name comes from USER. Once USERNAME is set, it takes
        // precedence.
        QCOMPARE(facts->userName(), QStringLiteral("fallback user"));
        qputenv("USERNAME", "first choice");
        QCOMPARE(facts->userName(), QStringLiteral("first choice"));
        savedUserName.isNull() ? qunsetenv("USERNAME") : qputenv("USERNAME", savedUserName);
        savedUser.isNull() ? qunsetenv("USER") : qputenv("USER", savedUser);
    }
};

int main(int argc, char** argv) {
    // The local clock of these tests is London's.
    qputenv("TZ", "Europe/London");
    tzset();
    QCoreApplication app(argc, argv);
    TestFraudPrevention test;
    // qExec runs each private slot as a test, and the matching _data slot supplies its rows.
    return QTest::qExec(&test, argc, argv);
}

#include "test_fraud_prevention.moc"
