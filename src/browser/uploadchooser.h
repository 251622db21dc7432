#pragma once

#include <QFileDialog>
#include <QList>
#include <QUrl>

#include <functional>

// The upload chooser: picks files and folders together (the desktop's own choosers pick one kind
// or the other), titled and confirmed "Upload". Choosing a folder chooses it for upload; a
// double click, or a typed path ending in "/", opens it instead. Main thread only.
class UploadChooser : public QFileDialog
{
    Q_OBJECT
public:
    explicit UploadChooser(QWidget *parent = nullptr);

    // Opens a chooser window-modal on `parent`; the completion receives the chosen URLs when the
    // user confirms (never on Cancel). The chooser frees itself when closed.
    static UploadChooser *choose(QWidget *parent, std::function<void(const QList<QUrl> &)> completion);

    // What the chooser would upload now: the selected files and folders, or the typed names.
    QList<QUrl> chosenUrls() const;

    void accept() override;

signals:
    void chosen(const QList<QUrl> &urls);

private:
    void keepAcceptLabel();
};
