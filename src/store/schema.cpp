#include "store/schema.h"

#include <limits>

namespace store {

QStringList companyColumns() {
    QStringList cols = {
        QStringLiteral("vu_userid"),       QStringLiteral("vu_password"),  QStringLiteral("vu_vrn"),
        QStringLiteral("vu_access_token"), QStringLiteral("vu_date_auth"), QStringLiteral("vu_company"),
        QStringLiteral("vu_refreshToken"), QStringLiteral("vu_authcode"),  QStringLiteral("vu_filename")};
    for (int n = 1; n <= 9; ++n) {
        for (const char* kind : {"row", "col", "sheet", "value"})
            cols << QStringLiteral("vu_b%1%2").arg(n).arg(QLatin1String(kind));
    }
    return cols;
}

QStringList creationStatements() {
    QString user = QStringLiteral("create table if not exists vat_user (vu_userid char(25), "
                                  "vu_password char(30), vu_vrn char(25), vu_access_token char(40), "
                                  "vu_date_auth real, vu_company char(50), vu_refreshToken char(40), "
                                  "vu_authcode char(40), vu_filename char(200)");
    for (int n = 1; n <= 9; ++n) {
        user += QStringLiteral(", vu_b%1row integer, vu_b%1col integer, vu_b%1sheet integer, "
                               "vu_b%1value double")
                    .arg(n);
    }
    user += QLatin1Char(')');

    QString iface =
        QStringLiteral("create table if not exists vat_interface (vi_uniq integer primary key, "
                       "vi_vrn char(20), vi_from date, vi_to date, vi_status char(1) DEFAULT 'O', ");
    for (int n = 1; n <= 5; ++n)
        iface += QStringLiteral("vi_box%1 double, ").arg(n);
    for (int n = 6; n <= 9; ++n)
        iface += QStringLiteral("vi_box%1 int(11), ").arg(n);
    iface += QStringLiteral("vi_periodkey char(4), vi_processDate char(30), vi_bundle char(15), "
                            "vi_user char(8))");

    return {QStringLiteral("create table if not exists vat_settings (vs_uniq integer primary key, "
                           "vs_server_token char(40), vs_id char(30), vs_secret char(40), "
                           "vs_application char(25))"),
            user,
            QStringLiteral("create table if not exists vat_obligations (vo_uniq integer primary key, "
                           "vo_periodKey char(5), vo_from date, vo_to date, vo_status char(1), "
                           "vo_received date, vo_due date)"),
            iface,
            // Receipts outlive every load and refresh: nothing but the user's own deletion removes them.
            QStringLiteral("create table if not exists vat_receipts (vr_uniq integer primary key, "
                           "vr_status char(1), vr_vrn char(20), vr_company char(50), vr_periodKey char(4), "
                           "vr_from date, vr_to date, vr_body text, vr_box1 char(20), vr_box2 char(20), "
                           "vr_box3 char(20), vr_box4 char(20), vr_box5 char(20), vr_box6 integer, "
                           "vr_box7 integer, vr_box8 integer, vr_box9 integer, vr_sent char(30), "
                           "vr_processDate char(30), vr_bundle char(15), vr_paymentIndicator char(10), "
                           "vr_chargeRef char(20), vr_correlationId char(40), vr_held text, "
                           "vr_resolved char(30))"),
            // Fetched deadlines, one row per company (vd_user is its rowid in vat_user): a record of
            // its own that no refresh of the obligations cache touches.
            QStringLiteral("create table if not exists vat_deadlines (vd_uniq integer primary key, "
                           "vd_user integer unique, vd_vrn char(25), vd_periodKey char(5), vd_from date, "
                           "vd_to date, vd_due date, vd_fetched real, vd_problem char(200))"),
            // A company's open periods after the one on its vat_deadlines row, from the same fetch.
            QStringLiteral("create table if not exists vat_deadline_periods (vp_uniq integer primary key, "
                           "vp_user integer, vp_periodKey char(5), vp_from date, vp_to date, vp_due date)"),
            QStringLiteral("create index if not exists vat_deadline_periods_user on vat_deadline_periods "
                           "(vp_user)"),
            // What each company's penalties and liabilities answers said at the last fetch (vt_user is its
            // rowid in vat_user): the answers as received, so the deadlines list shows them at once at the
            // next start and a fetch within the last day is not repeated.
            QStringLiteral("create table if not exists vat_standing (vt_uniq integer primary key, "
                           "vt_user integer unique, vt_vrn char(25), vt_fetched real, vt_penalties text, "
                           "vt_liabilities text, vt_problem char(200))"),
            // Where each box's stored value was last read from (vb_user is the company's rowid in
            // vat_user): only figures read from the company's own workbook may be filed.
            QStringLiteral("create table if not exists vat_box_reads (vb_uniq integer primary key, "
                           "vb_user integer, vb_box integer, vb_file char(200), vb_sheet integer, "
                           "vb_row integer, vb_col integer, vb_value double, vb_held char(60), "
                           "vb_read char(30), unique (vb_user, vb_box))"),
            // Where each reading came from in the business's records (the digital link of its figure):
            // the workbook file as read (size, modification time, SHA-256 of its bytes), the cell as its
            // sheet names it, the cell's formula, and the cells of that sheet edited in the program.
            QStringLiteral("create table if not exists vat_box_sources (vk_uniq integer primary key, "
                           "vk_user integer, vk_box integer, vk_size integer, vk_modified char(30), "
                           "vk_sha256 char(64), vk_sheet_name char(100), vk_cell char(12), vk_formula text, "
                           "vk_edited text, unique (vk_user, vk_box))"),
            // The links of a return's figures, copied from the readings when it is loaded (vf_owner 'P',
            // vf_ref its vi_uniq) and from there to its submission (vf_owner 'S', vf_ref its vr_uniq):
            // a filed return keeps where each of its figures came from.
            QStringLiteral("create table if not exists vat_figure_links (vf_uniq integer primary key, "
                           "vf_owner char(1), vf_ref integer, vf_box integer, vf_file char(200), "
                           "vf_sheet integer, vf_row integer, vf_col integer, vf_value double, "
                           "vf_read char(30), vf_sourced integer, vf_size integer, vf_modified char(30), "
                           "vf_sha256 char(64), vf_sheet_name char(100), vf_cell char(12), vf_formula text, "
                           "vf_edited text, unique (vf_owner, vf_ref, vf_box))"),
            // Which of the program's client ids made each company's grant (vc_user is its rowid in
            // vat_user): a grant cannot be renewed under other credentials than its own.
            QStringLiteral("create table if not exists vat_grant_clients (vc_user integer primary key, "
                           "vc_client char(30))"),
            // The agents' sign-ins (an agent services account each): a firm may hold several, and every
            // client of one uses its grant. The tokens are kept as the companies' are.
            QStringLiteral("create table if not exists vat_agents (vg_uniq integer primary key, "
                           "vg_name char(50), vg_arn char(11), vg_access_token char(40), "
                           "vg_refreshToken char(40), vg_date_auth real, vg_client char(30))"),
            // Who files for each company (vn_user is its rowid in vat_user; vn_agent a vg_uniq, NULL when
            // the business files for itself) and its VAT registration date (yyyy-mm-dd). A company
            // without a row files for itself, as every company of an older file does.
            QStringLiteral("create table if not exists vat_clients (vn_user integer primary key, "
                           "vn_agent integer, vn_registered char(10))"),
            // Who filed a kept submission when an agent did (vw_receipt is its vr_uniq): the agent's name and
            // reference number as they were when it was sent. A receipt without a row was filed by the
            // business itself, as every receipt kept before agents were.
            QStringLiteral("create table if not exists vat_receipt_agents (vw_receipt integer primary key, "
                           "vw_name char(50), vw_arn char(11))"),
            // HMRC Assist's report shown before a submission was sent (va_receipt is its vr_uniq): the
            // messages as shown, the moment they were shown and whether the acknowledgement was taken.
            QStringLiteral("create table if not exists vat_assist_reports (va_uniq integer primary key, "
                           "va_receipt integer unique, va_report_id char(36), va_correlation_id char(40), "
                           "va_language char(2), va_messages text, va_shown char(30), va_acknowledged "
                           "integer, va_acknowledgement text)")};
}

namespace {

bool isSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r');
}

/// The width after "char" or "character" at from, e.g. "(25)"; 0 when none follows.
int widthAt(QStringView type, qsizetype from) {
    qsizetype at = from;
    const auto skipSpace = [&] {
        while (at < type.size() && isSpace(type[at]))
            ++at;
    };
    if (type.mid(at).startsWith(QLatin1String("acter"), Qt::CaseInsensitive))
        at += 5;
    skipSpace();
    if (at >= type.size() || type[at] != QLatin1Char('('))
        return 0;
    ++at;
    skipSpace();
    qint64 width = 0;
    const qsizetype digits = at;
    while (at < type.size() && type[at] >= QLatin1Char('0') && type[at] <= QLatin1Char('9')) {
        width = width * 10 + (type[at].unicode() - '0');
        if (width > std::numeric_limits<int>::max())
            return 0;
        ++at;
    }
    if (at == digits)
        return 0;
    skipSpace();
    return at < type.size() && type[at] == QLatin1Char(')') ? int(width) : 0;
}

} // namespace

int declaredWidth(QStringView type) {
    // Any of the words may come first in a longer type name ("varchar", "native character").
    for (qsizetype at = type.indexOf(QLatin1String("char"), 0, Qt::CaseInsensitive); at >= 0;
         at = type.indexOf(QLatin1String("char"), at + 1, Qt::CaseInsensitive)) {
        if (const int width = widthAt(type, at + 4))
            return width;
    }
    return 0;
}

} // namespace store
