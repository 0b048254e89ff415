#pragma once

#include <QPlainTextEdit>

namespace app {

/// The read-only, word-wrapped status panel at the foot of the main window, with its normal
/// (white, black text) and failure (red, white text) looks.
class StatusPanel final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit StatusPanel(QWidget* parent = nullptr);

    void reset();
    void addLine(const QString& line);
    void replace(const QString& text);
    void showFailure();
    bool failureLook() const { return m_failure; }

private:
    void applyLook();
    bool m_failure = false;
};

} // namespace app
