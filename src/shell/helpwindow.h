#pragma once

#include <QWidget>

class QTextBrowser;

// The help window: the program's own help pages, shipped with it, in a text browser. Links to other
// pages of the help stay inside; web links open in the user's browser. Created on first use and
// kept. Main thread only.
class HelpWindow : public QWidget
{
    Q_OBJECT
public:
    explicit HelpWindow(QWidget *parent = nullptr);

    // Shows the window, raised above others, at `anchor` of the help page when given.
    void open(const QString &anchor = {});
    QTextBrowser *browser() const { return m_browser; }

private:
    QTextBrowser *m_browser;
};
