#pragma once

#include "core/feedback.h"

#include <QString>
#include <QStringList>

#include <deque>

/// Records every report as one line ("message: ...", "confirm: ...", "reset", "addLine: ...",
/// "replace: ...", "showFailure", "beep") so a test can assert the exact sequence.
class RecordingFeedback final : public core::Feedback {
public:
    void message(const QString& text) override { events << QStringLiteral("message: ") + text; }
    bool confirm(const QString& text) override {
        events << QStringLiteral("confirm: ") + text;
        if (answers.empty())
            return true;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void reset() override { events << QStringLiteral("reset"); }
    void addLine(const QString& line) override { events << QStringLiteral("addLine: ") + line; }
    void replace(const QString& text) override { events << QStringLiteral("replace: ") + text; }
    void showFailure() override { events << QStringLiteral("showFailure"); }
    void beep() override { events << QStringLiteral("beep"); }

    QStringList messages() const {
        QStringList out;
        for (const QString& e : events)
            if (e.startsWith(QStringLiteral("message: ")))
                out << e.mid(9);
        return out;
    }

    QStringList events;
    std::deque<bool> answers; ///< next answers to confirm(); OK when empty
};
