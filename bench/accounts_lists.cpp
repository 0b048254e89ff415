// Large answers to "Payments" and "Liabilities": parsing the body, reading the members and ordering
// the rows, as one click does once the answer has arrived.
//   build with -DKORVEX_BUILD_BENCH=ON, then: bench/bench-accounts-lists

#include "accounts/liabilities.h"
#include "accounts/payments.h"

#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

namespace {

// Builds a body of the form {"payments":[...]} with `count` entries. Each amount is i followed by
// i % 100 as two digits, so i = 7 gives 7.07. Each received date lies i * 7919 % 3650 days before
// 2024-01-01: i = 1 gives 619 days back and i = 6 gives 64, so the rows do not arrive in date
// order.
QByteArray paymentsBody(int count) {
    QByteArray body = R"({"payments":[)";
    for (int i = 0; i < count; ++i) {
        const QDate received = QDate(2024, 1, 1).addDays(-(i * 7919 % 3650));
        // A comma goes only before entries after the first, which keeps the array valid JSON; with
        // count 0 the body is {"payments":[]}.
        body += (i ? "," : "") + QStringLiteral(R"({"amount":%1.%2,"received":"%3"})")
                                     .arg(i)
                                     .arg(i % 100, 2, 10, QLatin1Char('0'))
                                     .arg(received.toString(QStringLiteral("yyyy-MM-dd")))
                                     .toUtf8();
    }
    return body + "]}";
}

// The first arg() call fills %1 with the period start and %2 with three months later, and %2 also
// serves as the due date. The second arg() fills every %3 with i, so originalAmount is i.25 and
// outstandingAmount is i.
QByteArray liabilitiesBody(int count) {
    QByteArray body = R"({"liabilities":[)";
    for (int i = 0; i < count; ++i) {
        const QDate from = QDate(2024, 1, 1).addDays(-(i * 7919 % 3650));
        body += (i ? "," : "") +
                QStringLiteral(R"({"taxPeriod":{"from":"%1","to":"%2"},"type":"VAT Return Debit )"
                               R"(Charge","originalAmount":%3.25,"outstandingAmount":%3,"due":"%2"})")
                    .arg(from.toString(QStringLiteral("yyyy-MM-dd")),
                         from.addMonths(3).toString(QStringLiteral("yyyy-MM-dd")))
                    .arg(i)
                    .toUtf8();
    }
    return body + "]}";
}

// The body is built once, outside the timed loop, so each iteration measures only parsing, reading
// the members and filling the reused table. Calling DoNotOptimize on rowCount keeps the fill from
// being discarded. SetBytesProcessed turns the timing into throughput over the body's size.
void payments(benchmark::State& state) {
    const QByteArray body = paymentsBody(static_cast<int>(state.range(0)));
    accounts::PaymentsTable table;
    for (auto _ : state) {
        const QJsonDocument json = QJsonDocument::fromJson(body);
        table.fill(accounts::readPayments(json.object().value(QStringLiteral("payments")).toArray()));
        benchmark::DoNotOptimize(table.rowCount());
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}

void liabilities(benchmark::State& state) {
    const QByteArray body = liabilitiesBody(static_cast<int>(state.range(0)));
    accounts::LiabilitiesTable table;
    for (auto _ : state) {
        const QJsonDocument json = QJsonDocument::fromJson(body);
        table.fill(accounts::readLiabilities(json.object().value(QStringLiteral("liabilities")).toArray()));
        benchmark::DoNotOptimize(table.rowCount());
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}

} // namespace

// Each benchmark runs with 1000 and with 100000 entries and reports in milliseconds.
BENCHMARK(payments)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(liabilities)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
