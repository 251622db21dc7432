#pragma once

#include "replaceviewcontroller.h"

#include <QList>
#include <QWidget>

class QVBoxLayout;

// The replace window: the name conflicts of every pending drop, stacked top to bottom with a line
// between neighbours and answered independently. One window exists while any conflict is pending;
// it closes when the last one is answered. Closing it answers stop to every pending conflict.
// Main thread only.
class MasterReplaceViewController : public QWidget
{
    Q_OBJECT
public:
    // Adds a conflict for `fileUrls` (creating the window when needed) and brings the window up.
    static void askToReplace(const QList<QUrl> &fileUrls, ReplaceViewController::Callback callback,
                             bool moving = true);
    // The window while conflicts are pending, otherwise null.
    static MasterReplaceViewController *current();

    QVBoxLayout *stackView = nullptr;
    // The conflicts shown, top to bottom.
    QList<ReplaceViewController *> replaceViewControllers;

    void addConflict(ReplaceViewController *controller);
    void removeConflict(ReplaceViewController *controller);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    explicit MasterReplaceViewController(QWidget *parent = nullptr);
    void removeStraySeparators();
    bool m_closing = false;
};
