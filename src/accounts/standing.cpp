/*
 * Turns a stored standing record, the cached penalties and liabilities answers as JSON text, into
 * the short figures and the sentences the user is shown. readStanding parses both texts into a
 * Standing, each half left empty when its text is not the expected JSON shape. deskFigures,
 * attentionOf and reminders then read that Standing, all three using unpaidVat to pick the
 * liabilities still owed, earliest due first. reminders pairs each unpaid charge with the
 * late-payment penalties whose principal due date matches it, then covers the penalties whose due
 * dates no unpaid charge accounted for.
 */
#include "accounts/standing.h"

#include "core/dates.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace accounts {

namespace {

QString date(const QDate& d) {
    return core::displayDate(d);
}

// Singular only for exactly 1; every other count, 0 included, takes "days".
QString daysText(qint64 count) {
    return count == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(count);
}

QString pointsText(int count) {
    return count == 1 ? QStringLiteral("1 penalty point") : QStringLiteral("%1 penalty points").arg(count);
}

// Adds in the amount's own units, so the sum is exact with no rounding between terms.
core::Amount sum(core::Amount a, core::Amount b) {
    return core::Amount::fromUnits(a.units() + b.units());
}

// A missing amount counts as not positive, so missing and zero are treated alike.
bool positive(const std::optional<core::Amount>& amount) {
    return amount && amount->units() > 0;
}

/// "in 5 days", "today", "5 days ago".
QString whenText(const QDate& day, const QDate& today) {
    // daysTo counts from today to `day`: a day three ahead gives 3 and "in 3 days", one two back
    // gives -2 and "2 days ago".
    const qint64 days = today.daysTo(day);
    if (days == 0)
        return QStringLiteral("today");
    return days > 0 ? QStringLiteral("in ") + daysText(days) : daysText(-days) + QStringLiteral(" ago");
}

/// What filing a return late costs next, as a clause: "earns a penalty point (3 of 4 held now)".
QString lateCostClause(const Standing& standing) {
    // With no penalties answer it is unknown whether the next late return costs a point or a
    // charge, so the clause names both.
    if (!standing.penalties)
        return QStringLiteral("earns a penalty point, and at the threshold a penalty charge");
    const std::optional<LateSubmissionSummary>& s = standing.penalties->summary;
    // atThreshold has already checked that `threshold` is set, so dereferencing it here is
    // covered; with no charge amount this reads "costs a penalty charge: the business is at the
    // threshold of 4 points".
    if (s && s->atThreshold())
        return (s->chargeAmount
                    ? QStringLiteral("costs a ") + poundsText(*s->chargeAmount) + QStringLiteral(" penalty")
                    : QStringLiteral("costs a penalty charge")) +
               QStringLiteral(": the business is at the threshold of %1 points").arg(*s->threshold);
    // Missing active points read as none held, giving "0 of 4 held now".
    const int held = s && s->activePoints ? *s->activePoints : 0;
    if (s && s->threshold)
        return QStringLiteral("earns a penalty point (%1 of %2 held now)").arg(held).arg(*s->threshold);
    return QStringLiteral("earns a penalty point");
}

/// The late-payment penalties on the VAT that was due on `due`.
std::vector<const LatePaymentPenalty*> penaltiesOn(const Standing& standing, const QDate& due) {
    // Matches on principalDue alone; an empty principalDue never equals a date. The pointers point
    // into `standing`, so they last only as long as it does, unchanged.
    std::vector<const LatePaymentPenalty*> out;
    if (standing.penalties)
        for (const LatePaymentPenalty& p : standing.penalties->latePayments)
            if (p.principalDue == due)
                out.push_back(&p);
    return out;
}

// An accruing penalty shows only its accruing amount, even if that is empty; any other prefers the
// posted amount and falls back to the accruing one.
std::optional<core::Amount> penaltyAmount(const LatePaymentPenalty& p) {
    if (p.status == LatePaymentPenalty::Status::Accruing)
        return p.accruing;
    return p.posted ? p.posted : p.accruing;
}

/// The lines for the late-payment penalties on the VAT due on `due`, `owed` of it still unpaid.
QStringList paymentPenaltyLines(const std::vector<const LatePaymentPenalty*>& penalties, const QDate& due,
                                const std::optional<core::Amount>& owed, const QDate& today) {
    QStringList lines;
    // Days since the VAT was due, positive once past it: due 1 March and today 20 March gives 19.
    const qint64 late = due.daysTo(today);
    const QString owedText = owed ? poundsText(*owed) + QStringLiteral(" of VAT") : QStringLiteral("VAT");
    for (const LatePaymentPenalty* p : penalties) {
        const std::optional<core::Amount> amount = penaltyAmount(*p);
        const bool accruing = p->status == LatePaymentPenalty::Status::Accruing;
        // A penalty with neither category gives no line at all.
        if (p->category == LatePaymentPenalty::Category::First) {
            QString line = QStringLiteral("A first late-payment penalty");
            if (amount)
                line += QStringLiteral(" of ") + poundsText(*amount);
            line += accruing ? QStringLiteral(" is building up") : QStringLiteral(" has been charged");
            line += QStringLiteral(" on the VAT due on ") + date(due);
            QStringList parts;
            if (p->day16Percentage && p->day16Amount)
                parts << percentText(*p->day16Percentage) + QStringLiteral(" of ") +
                             poundsText(*p->day16Amount) + QStringLiteral(" unpaid at day 15");
            if (p->day31Percentage && p->day31Amount)
                parts << percentText(*p->day31Percentage) + QStringLiteral(" of ") +
                             poundsText(*p->day31Amount) + QStringLiteral(" unpaid at day 30");
            if (!parts.isEmpty())
                line += QStringLiteral(" (") + parts.join(QStringLiteral(" and ")) + QLatin1Char(')');
            line += QLatin1Char('.');
            // Offered only up to day 30 and only when the unpaid VAT is known; the date is due
            // plus 30, so VAT due 1 March is to be paid by 31 March, before the rise at day 31.
            if (owed && late <= 30)
                line += QStringLiteral(" Pay the %1 by %2 to stop it rising.")
                            .arg(owedText, date(due.addDays(30)));
            // The unpaid share is named only for a charged penalty, as an accruing one has no
            // charge yet.
            if (positive(p->outstanding) && !accruing)
                line +=
                    QStringLiteral(" %1 of the penalty is unpaid%2.")
                        .arg(poundsText(*p->outstanding),
                             p->penaltyChargeDue ? QStringLiteral(", due on ") + date(*p->penaltyChargeDue)
                                                 : QString());
            lines << line;
        } else if (p->category == LatePaymentPenalty::Category::Second) {
            QString line = QStringLiteral("A second late-payment penalty");
            if (accruing) {
                line += QStringLiteral(" is building up daily on the VAT due on ") + date(due);
                QStringList parts;
                if (amount)
                    parts << poundsText(*amount) + QStringLiteral(" so far");
                if (p->secondPenaltyDays)
                    parts << QStringLiteral("over ") + daysText(*p->secondPenaltyDays);
                if (p->secondPenaltyPercentage)
                    parts << QStringLiteral("at ") + percentText(*p->secondPenaltyPercentage) +
                                 QStringLiteral(" a year");
                if (!parts.isEmpty())
                    line += QStringLiteral(": ") + parts.join(QStringLiteral(", "));
                line += QStringLiteral(". It stops when the VAT is paid; interest runs as well.");
            } else {
                // A charged second penalty is told as one sum, with no days or rate.
                line += amount ? QStringLiteral(" of ") + poundsText(*amount) : QString();
                line += QStringLiteral(" has been charged on the VAT due on ") + date(due) + QLatin1Char('.');
                if (positive(p->outstanding))
                    line += QStringLiteral(" %1 of it is unpaid%2.")
                                .arg(poundsText(*p->outstanding),
                                     p->penaltyChargeDue
                                         ? QStringLiteral(", due on ") + date(*p->penaltyChargeDue)
                                         : QString());
            }
            lines << line;
        }
    }
    return lines;
}

} // namespace

// The pound sign put before core::moneyText's form of the amount.
QString poundsText(core::Amount amount) {
    return QStringLiteral("£") + core::moneyText(amount);
}

// Rounds to two decimals, then drops trailing zeros and a bare point: "2.50" becomes "2.5%",
// "4.00" becomes "4%", "0.00" becomes "0%".
QString percentText(core::Amount rate) {
    QString text = rate.roundedToPence().toFixed2();
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text + QLatin1Char('%');
}

// A record never fetched gives an empty Standing. Each text is parsed on its own, so a malformed
// penalties text leaves only the penalties half empty while the liabilities are still read.
Standing readStanding(const store::StandingRecord& record) {
    Standing out;
    if (!record.fetched.isValid())
        return out;
    const QJsonDocument penalties = QJsonDocument::fromJson(record.penalties.toUtf8());
    if (penalties.isObject())
        out.penalties = readPenalties(penalties.object());
    const QJsonDocument liabilities = QJsonDocument::fromJson(record.liabilities.toUtf8());
    if (liabilities.isArray())
        out.liabilities = readLiabilities(liabilities.array());
    return out;
}

std::vector<UnpaidVat> unpaidVat(const std::vector<Liability>& liabilities) {
    std::vector<UnpaidVat> out;
    for (const Liability& l : liabilities) {
        const std::optional<QDate> due = core::parseIsoDate(l.due);
        // Skips a liability with nothing owed (zero or below) or with a due date that does not
        // parse; only `from` is cut to its first ten characters, the length of a yyyy-MM-dd date,
        // before parsing.
        if (l.outstanding.units() <= 0 || !due)
            continue;
        out.push_back(
            {l.outstanding, *due, core::parseIsoDate(l.from.left(10)), core::parseIsoDate(l.to), l.type});
    }
    // Stable, so liabilities due the same day keep their order; front() is then the earliest due,
    // which deskFigures and attentionOf rely on.
    std::stable_sort(out.begin(), out.end(),
                     [](const UnpaidVat& a, const UnpaidVat& b) { return a.due < b.due; });
    return out;
}

DeskFigures deskFigures(const Standing& standing) {
    DeskFigures out;
    if (standing.penalties) {
        const Penalties& p = *standing.penalties;
        // Missing active points count as none: "0 of 4 points" with a threshold, "No points"
        // without.
        const int held = p.summary && p.summary->activePoints ? *p.summary->activePoints : 0;
        if (p.summary && p.summary->threshold)
            out.points = QStringLiteral("%1 of %2 points").arg(held).arg(*p.summary->threshold);
        else
            out.points = held > 0 ? QStringLiteral("%1 points").arg(held) : QStringLiteral("No points");
        if (p.summary && p.summary->atThreshold())
            out.lateCost =
                p.summary->chargeAmount ? poundsText(*p.summary->chargeAmount) : QStringLiteral("A charge");
        else
            out.lateCost = QStringLiteral("A point");
        // Both totals start from default Amounts and grow by sum, in units.
        core::Amount posted;
        core::Amount accruing;
        for (const LatePaymentPenalty& l : p.latePayments) {
            // Accruing penalties add their accruing amount; others add what is outstanding when
            // the answer gives it, else what was posted, and only when that is positive. So a
            // posted £50 with £0 outstanding adds nothing, while a posted £50 with no outstanding
            // member adds £50.
            if (l.status == LatePaymentPenalty::Status::Accruing) {
                if (l.accruing)
                    accruing = sum(accruing, *l.accruing);
            } else if (l.outstanding ? positive(l.outstanding) : positive(l.posted)) {
                posted = sum(posted, l.outstanding ? *l.outstanding : *l.posted);
            }
        }
        QStringList parts;
        if (posted.units() > 0)
            parts << poundsText(posted) + QStringLiteral(" posted");
        if (accruing.units() > 0)
            parts << poundsText(accruing) + QStringLiteral(" accruing");
        out.latePayment = parts.isEmpty() ? QStringLiteral("None") : parts.join(QStringLiteral("; "));
    }
    // Without a liabilities answer `outstanding` is left as it was; with one, it is the total of
    // every unpaid charge and the earliest due date among them.
    if (standing.liabilities) {
        const std::vector<UnpaidVat> unpaid = unpaidVat(*standing.liabilities);
        if (unpaid.empty()) {
            out.outstanding = QStringLiteral("None");
        } else {
            core::Amount total;
            for (const UnpaidVat& u : unpaid)
                total = sum(total, u.outstanding);
            out.outstanding = poundsText(total) + QStringLiteral(" due ") + date(unpaid.front().due);
        }
    }
    return out;
}

// Each of the return and the earliest unpaid VAT yields one flag when overdue, due today or due
// within 7 days, and none when further off; one "Penalty accruing" flag stands for any number of
// accruing penalties.
QStringList attentionOf(const std::optional<QDate>& returnDue, const Standing& standing, const QDate& today) {
    QStringList out;
    if (returnDue) {
        const qint64 days = today.daysTo(*returnDue);
        if (days < 0)
            out << QStringLiteral("Return overdue");
        else if (days == 0)
            out << QStringLiteral("Return due today");
        else if (days <= 7)
            out << QStringLiteral("Return due in ") + daysText(days);
    }
    if (standing.liabilities) {
        const std::vector<UnpaidVat> unpaid = unpaidVat(*standing.liabilities);
        if (!unpaid.empty()) {
            const qint64 days = today.daysTo(unpaid.front().due);
            if (days < 0)
                out << QStringLiteral("VAT unpaid for ") + daysText(-days);
            else if (days == 0)
                out << QStringLiteral("VAT due today");
            else if (days <= 7)
                out << QStringLiteral("VAT due in ") + daysText(days);
        }
    }
    if (standing.penalties &&
        std::any_of(
            standing.penalties->latePayments.begin(), standing.penalties->latePayments.end(),
            [](const LatePaymentPenalty& p) { return p.status == LatePaymentPenalty::Status::Accruing; }))
        out << QStringLiteral("Penalty accruing");
    return out;
}

QStringList reminders(const store::DeadlineRecord* deadline, const Standing& standing, const QDate& today) {
    QStringList lines;

    // The open returns: the one due first, and every other that is overdue.
    if (deadline && deadline->due) {
        // The first return is listed even when not yet due; the loop stops at the first later
        // period that is not overdue, so none after it are listed.
        std::vector<store::LaterPeriod> open{
            {deadline->periodKey, deadline->from, deadline->to, deadline->due}};
        for (const store::LaterPeriod& p : deadline->later)
            if (p.due)
                open.push_back(p);
        const QString cost = lateCostClause(standing);
        for (std::size_t i = 0; i < open.size(); ++i) {
            const store::LaterPeriod& p = open[i];
            if (i > 0 && *p.due >= today)
                break;
            const QString period =
                p.from && p.to ? QStringLiteral("The return for %1 to %2").arg(date(*p.from), date(*p.to))
                               : QStringLiteral("A return");
            // A return due today counts as not yet late and reads "is due on ..., today."
            if (*p.due >= today)
                lines << QStringLiteral("%1 is due on %2, %3. Filing it late %4.")
                             .arg(period, date(*p.due), whenText(*p.due, today), cost);
            else
                lines << QStringLiteral("%1 was due on %2, %3: file it now. A late return %4.")
                             .arg(period, date(*p.due), whenText(*p.due, today), cost);
        }
    }

    if (standing.penalties) {
        const Penalties& p = *standing.penalties;
        // Points held, and how they expire.
        if (p.summary && p.summary->activePoints && *p.summary->activePoints > 0) {
            QString line = QStringLiteral("The business holds %1").arg(pointsText(*p.summary->activePoints));
            if (p.summary->threshold)
                line += QStringLiteral(" (the threshold is %1)").arg(*p.summary->threshold);
            line += QLatin1Char('.');
            if (p.summary->complianceAchieved)
                line += QStringLiteral(" Filing every return on time until %1 removes them; file any open "
                                       "returns first.")
                            .arg(date(*p.summary->complianceAchieved));
            else
                line += QStringLiteral(" Filing every return on time removes them after a period of "
                                       "compliance; file any open returns first.");
            lines << line;
        }
        // Late-submission charges not yet paid.
        for (const LateSubmissionPenalty& s : p.lateSubmissions) {
            // Only active penalties with a positive unpaid charge are told.
            if (s.status != LateSubmissionPenalty::Status::Active || !positive(s.chargeOutstanding))
                continue;
            lines << QStringLiteral("A late-submission penalty of %1 is unpaid%2.")
                         .arg(poundsText(*s.chargeOutstanding),
                              s.chargeDue ? QStringLiteral(", due on ") + date(*s.chargeDue) : QString());
        }
    }

    // The VAT owed, stage by stage after its due date.
    std::vector<QDate> told;
    // Each unpaid charge's due date goes into `told`, so the pass after this one skips penalties
    // already described with their VAT.
    if (standing.liabilities) {
        for (const UnpaidVat& u : unpaidVat(*standing.liabilities)) {
            told.push_back(u.due);
            const qint64 late = u.due.daysTo(today);
            const std::vector<const LatePaymentPenalty*> penalties = penaltiesOn(standing, u.due);
            // Not yet past its due date, so no penalty can apply yet.
            if (late <= 0) {
                lines << QStringLiteral("%1 of VAT is due to be paid by %2, %3.")
                             .arg(poundsText(u.outstanding), date(u.due), whenText(u.due, today));
            } else if (penalties.empty()) {
                // No penalty yet: the first starts on day 16, so the advice names due plus 15, for
                // VAT due 7 May the date 22 May.
                lines << QStringLiteral("%1 of VAT was due on %2 and is unpaid for %3. Pay it, or agree a "
                                        "payment plan, by %4 to avoid a late-payment penalty; interest runs "
                                        "from %2.")
                             .arg(poundsText(u.outstanding), date(u.due), daysText(late),
                                  date(u.due.addDays(15)));
            } else {
                lines << QStringLiteral(
                             "%1 of VAT was due on %2 and is unpaid for %3; interest runs from %2.")
                             .arg(poundsText(u.outstanding), date(u.due), daysText(late));
                // The penalty lines follow the line for the VAT they fall on.
                lines << paymentPenaltyLines(penalties, u.due, u.outstanding, today);
            }
        }
    }
    // Penalties on VAT the liabilities do not show as owed (paid since, or not fetched).
    if (standing.penalties) {
        // Each due date of a penalty not already told is collected once, then sorted so the lines
        // come earliest first.
        std::vector<QDate> dues;
        for (const LatePaymentPenalty& p : standing.penalties->latePayments)
            if (p.principalDue && std::find(told.begin(), told.end(), *p.principalDue) == told.end() &&
                std::find(dues.begin(), dues.end(), *p.principalDue) == dues.end())
                dues.push_back(*p.principalDue);
        std::sort(dues.begin(), dues.end());
        for (const QDate& due : dues) {
            // A penalty paid in full needs nothing done.
            std::vector<const LatePaymentPenalty*> owing = penaltiesOn(standing, due);
            // Charged penalties with nothing outstanding are dropped; accruing ones stay. If every
            // one is dropped, no line is added for that date.
            owing.erase(std::remove_if(owing.begin(), owing.end(),
                                       [](const LatePaymentPenalty* p) {
                                           return p->status != LatePaymentPenalty::Status::Accruing &&
                                                  !positive(p->outstanding);
                                       }),
                        owing.end());
            // With the owed amount unknown, the lines say "VAT" without a sum and give no
            // pay-by-day-30 advice.
            lines << paymentPenaltyLines(owing, due, std::nullopt, today);
        }
    }
    return lines;
}

} // namespace accounts
