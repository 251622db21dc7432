#pragma once

#include "model/dialogs.h"

class QWidget;

// The dialogs of the running program, made of widgets (AlertUtil and the replace window). The
// browser window set here takes the window-modal dialogs that name no window; without one they
// are application-modal. Main thread only.
class WidgetDialogs : public Dialogs
{
public:
    // The window that takes dialogs when the caller names none (held weakly; null clears it).
    void setBrowserWindow(QWidget *window);
    QWidget *browserWindow() const;

    void alert(const QString &title, const QString &text, const QString &button) override;
    int notice(const QString &title, const QString &text, const QString &firstButton,
               const QString &secondButton) override;
    void twoButtonDialog(const QString &title, const QString &text, const QString &firstButton,
                         const QString &secondButton, std::function<void(int response)> completion) override;
    void destructiveDialog(const QString &title, const QString &text, const QString &firstButton,
                           const QString &secondButton,
                           std::function<void(int response)> completion) override;
    void twoButtonInputDialog(const QString &title, const std::optional<QString> &text,
                              const QString &defaultValue, const QString &okButtonText, bool isFilename,
                              std::function<void(const std::optional<QString> &)> completion) override;
    void twoButtonDropdownDialog(const QString &title, const std::optional<QString> &text,
                                 const QStringList &options, const QString &okButtonText,
                                 std::function<void(std::optional<int>)> completion) override;
    void askToReplace(const QList<QUrl> &fileUrls,
                      std::function<void(ReplaceResponse, const QList<QUrl> &)> callback) override;
    void askToReplaceItems(const QList<QUrl> &fileUrls, bool moving,
                           std::function<void(ReplaceResponse, const QList<QUrl> &)> callback) override;

    // The same dialogs shown on an explicit window (a row's window); null means the default above.
    void twoButtonDialog(QWidget *window, const QString &title, const QString &text,
                         const QString &firstButton, const QString &secondButton,
                         std::function<void(int response)> completion);
    void twoButtonInputDialog(QWidget *window, const QString &title, const std::optional<QString> &text,
                              const QString &defaultValue, const QString &okButtonText, bool isFilename,
                              std::function<void(const std::optional<QString> &)> completion);
    void twoButtonDropdownDialog(QWidget *window, const QString &title, const std::optional<QString> &text,
                                 const QStringList &options, const QString &okButtonText,
                                 std::function<void(std::optional<int>)> completion);
};
