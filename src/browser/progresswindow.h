#pragma once

#include "model/operationprogress.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

// A small window for one long file operation: its title, a bar, how far it is, and "Stop". It
// stays above the browser window without blocking it. Closing it stops the operation too.
class ProgressWindow : public QDialog
{
    Q_OBJECT
public:
    ProgressWindow(const QString &title, std::function<void()> stop, QWidget *parent = nullptr);

    void update(double fraction, const QString &detail);
    QPushButton *stopButton() const { return m_stop; }
    QProgressBar *bar() const { return m_bar; }
    QLabel *detail() const { return m_detail; }

protected:
    void reject() override;

private:
    void requestStop();

    std::function<void()> m_stopFunction;
    QLabel *m_detail = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_stop = nullptr;
};

// The running program's OperationProgress: a ProgressWindow per operation, cascaded over the
// browser window.
class ProgressWindows : public OperationProgress
{
public:
    std::unique_ptr<Indicator> begin(const QString &title, std::function<void()> stop) override;
};

// Installs the program's progress windows (once).
void installProgressWindows();
