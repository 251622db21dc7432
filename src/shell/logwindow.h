#pragma once

#include <QWidget>

class QPlainTextEdit;

// The application log's window. While it is open every entry of AppLog appears with its time
// stamp; closing it (Ctrl+W or the window's close button) stops logging and discards the text.
// Hiding it keeps logging. Created on first use and kept. Main thread only.
class LogWindow : public QWidget
{
    Q_OBJECT
public:
    explicit LogWindow(QWidget *parent = nullptr);

    // Shows and activates the window and starts logging.
    void open();
    void clear();
    QPlainTextEdit *textView() const { return m_text; }

    // Adds one entry; follows the end only when the end was already in view.
    void append(const QString &timestamp, const QString &message);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QPlainTextEdit *m_text;
};
