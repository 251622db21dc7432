#pragma once

#include "model/dialogs.h"

#include <QPointer>
#include <QWidget>

class MasterReplaceViewController;
class QCheckBox;
class QLabel;
class QPushButton;

// One drop's name conflicts in the replace window, asked one URL at a time. Each answer goes to
// `callback`: keepBoth or replace with the URLs it covers (the first pending URL, or all of them
// when "Apply to All" is on), or stop with no URLs, which drops the rest. Main thread only.
class ReplaceViewController : public QWidget
{
    Q_OBJECT
public:
    using Callback = std::function<void(ReplaceResponse, const QList<QUrl> &)>;

    explicit ReplaceViewController(QWidget *parent = nullptr);

    QLabel *textField = nullptr;
    QCheckBox *applyAllButton = nullptr;
    QPointer<MasterReplaceViewController> master;
    // The URLs still to answer, the first being the one asked about.
    QList<QUrl> fileUrls;
    Callback callback;
    // The items come by a move (otherwise by a copy); the question names it.
    bool moving = true;

    QPushButton *keepBothButton() const { return m_keepBothButton; }
    QPushButton *stopButton() const { return m_stopButton; }
    QPushButton *replaceButton() const { return m_replaceButton; }

    // Asks about the first pending URL, or leaves the window when none is pending.
    void showNextConflict();

    void keepBoth();
    void stop();
    void replace();

private:
    void answer(ReplaceResponse response);
    void removeFromMaster();

    QPushButton *m_keepBothButton = nullptr;
    QPushButton *m_stopButton = nullptr;
    QPushButton *m_replaceButton = nullptr;
};
