/*
 * Renders an HMRC Assist state as HTML and keeps a text browser in step with it.
 * assistFeedbackHtml gives a fixed line for each stage except Shown; for Shown it builds an
 * ordered list of the messages in the state's order, escaping every text taken from the state.
 * AssistFeedbackView renders again on each changed signal and hides itself while nothing was
 * asked.
 */
#include "app/widgets/assist_feedback_view.h"

#include <QUrl>

namespace app {

namespace {

// Escapes first and only then turns newlines into <br>, so the inserted tags are not escaped
// themselves.
QString escaped(const QString& text) {
    return text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
}

/// A link of a message: an anchor for a web address, the title and address as text for anything else
/// (the answer is not the program's to trust with other kinds of address).
QString linkHtml(const returns::AssistLink& link) {
    // StrictMode makes a malformed address invalid rather than tolerated; an empty title falls
    // back to the address.
    const QUrl url(link.url, QUrl::StrictMode);
    const QString title = link.title.isEmpty() ? link.url : link.title;
    const QString scheme = url.scheme().toLower();
    // Only a valid http or https address with a host becomes an anchor; its href is the fully
    // encoded form, escaped again for the attribute.
    if (url.isValid() && !url.host().isEmpty() &&
        (scheme == QLatin1String("https") || scheme == QLatin1String("http")))
        return QStringLiteral("<a href=\"") + url.toString(QUrl::FullyEncoded).toHtmlEscaped() +
               QStringLiteral("\">") + escaped(title) + QStringLiteral("</a>");
    // Any other address is shown as escaped text after the title, in brackets, and is never
    // clickable.
    return escaped(title) + QStringLiteral(" (") + escaped(link.url) + QLatin1Char(')');
}

} // namespace

QString assistFeedbackHtml(const returns::AssistState& state) {
    using Stage = returns::AssistState::Stage;
    switch (state.stage()) {
    case Stage::NotAsked:
        return QString();
    case Stage::Waiting:
        return QStringLiteral("<p>Waiting for HMRC Assist's feedback on the draft figures.</p>");
    case Stage::Unavailable:
        return QStringLiteral("<p>No feedback could be fetched from HMRC Assist. The return may be submitted "
                              "without it.</p>");
    case Stage::Shown:
        break;
    }
    // Reached only in the Shown stage; an empty message list still gives a sentence rather than an
    // empty list.
    if (state.messages().empty())
        return QStringLiteral("<p>HMRC Assist has no feedback on the draft figures.</p>");
    QString html = QStringLiteral("<p><b>Feedback from HMRC (HMRC Assist) on the draft figures, in HMRC's "
                                  "order.</b> It is advice: the return may be submitted as it is.</p><ol>");
    for (const returns::AssistMessage& m : state.messages()) {
        html += QStringLiteral("<li><p><b>") + escaped(m.title) + QStringLiteral("</b></p><p>") +
                escaped(m.body) + QStringLiteral("</p>");
        if (!m.action.isEmpty())
            html += QStringLiteral("<p><i>") + escaped(m.action) + QStringLiteral("</i></p>");
        for (const returns::AssistLink& link : m.links)
            html += QStringLiteral("<p>") + linkHtml(link) + QStringLiteral("</p>");
        html += QStringLiteral("</li>");
    }
    return html + QStringLiteral("</ol>");
}

// The view keeps a reference to the state, so the state must outlive it; the state is shown once
// at construction.
AssistFeedbackView::AssistFeedbackView(const returns::AssistState& state, QWidget* parent)
    : QTextBrowser(parent)
    , m_state(state) {
    setObjectName(QStringLiteral("assistFeedback"));
    setAccessibleName(QStringLiteral("HMRC Assist feedback"));
    setOpenExternalLinks(true);
    setOpenLinks(true);
    connect(&state, &returns::AssistState::changed, this, &AssistFeedbackView::showState);
    showState();
}

void AssistFeedbackView::showState() {
    setHtml(assistFeedbackHtml(m_state));
    // Hidden only in the NotAsked stage, where the HTML is also empty.
    setVisible(m_state.stage() != returns::AssistState::Stage::NotAsked);
}

} // namespace app
