#pragma once

#include "returns/assist.h"

#include <QTextBrowser>

namespace app {

/// HMRC Assist's feedback as the user reads it: a numbered list in the tax authority's order, each
/// message's title, body, action and links word for word, under a line saying where they come from;
/// while waiting, or when none could be fetched, a line saying so. Links that are web addresses open in
/// the user's browser; any other kind is shown as text.
QString assistFeedbackHtml(const returns::AssistState& state);

/// A read-only view of `state` ("HMRC Assist feedback"), hidden while nothing was asked.
class AssistFeedbackView final : public QTextBrowser {
    Q_OBJECT
public:
    AssistFeedbackView(const returns::AssistState& state, QWidget* parent = nullptr);

private:
    void showState();

    const returns::AssistState& m_state;
};

} // namespace app
