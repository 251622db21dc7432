/*
 * Implements the Dialogs interface by forwarding each call unchanged: the alert and choice dialogs
 * go to AlertUtil, and the replace prompts go to MasterReplaceViewController. This class stores no
 * state of its own; the default browser window lives in AlertUtil. The interface overloads pass a
 * null window, and the extra overloads pass the caller's window. Completion callbacks are moved
 * through, so responses arrive in whatever way those helpers deliver them.
 */
#include "widgetdialogs.h"

#include "alertutil.h"
#include "masterreplaceviewcontroller.h"

// The window is stored and read back in AlertUtil, so every user of AlertUtil shares it.
void WidgetDialogs::setBrowserWindow(QWidget *window)
{
    AlertUtil::setBrowserWindow(window);
}

QWidget *WidgetDialogs::browserWindow() const
{
    return AlertUtil::browserWindow();
}

void WidgetDialogs::alert(const QString &title, const QString &text, const QString &button)
{
    AlertUtil::alert(title, text, button);
}

// This is the only call that returns the response directly, as AlertUtil's integer result, instead
// of through a completion.
int WidgetDialogs::notice(const QString &title, const QString &text, const QString &firstButton,
                          const QString &secondButton)
{
    return AlertUtil::notice(title, text, firstButton, secondButton);
}

void WidgetDialogs::twoButtonDialog(const QString &title, const QString &text, const QString &firstButton,
                                    const QString &secondButton, std::function<void(int response)> completion)
{
    // A null window leaves the choice of parent to AlertUtil.
    AlertUtil::twoButtonDialog(nullptr, title, text, firstButton, secondButton, std::move(completion));
}

void WidgetDialogs::destructiveDialog(const QString &title, const QString &text, const QString &firstButton,
                                      const QString &secondButton,
                                      std::function<void(int response)> completion)
{
    AlertUtil::destructiveDialog(nullptr, title, text, firstButton, secondButton, std::move(completion));
}

void WidgetDialogs::twoButtonInputDialog(const QString &title, const std::optional<QString> &text,
                                         const QString &defaultValue, const QString &okButtonText,
                                         bool isFilename,
                                         std::function<void(const std::optional<QString> &)> completion)
{
    AlertUtil::twoButtonInputDialog(nullptr, title, text, defaultValue, okButtonText, isFilename,
                                    std::move(completion));
}

void WidgetDialogs::twoButtonDropdownDialog(const QString &title, const std::optional<QString> &text,
                                            const QStringList &options, const QString &okButtonText,
                                            std::function<void(std::optional<int>)> completion)
{
    AlertUtil::twoButtonDropdownDialog(nullptr, title, text, options, okButtonText, std::move(completion));
}

void WidgetDialogs::askToReplace(const QList<QUrl> &fileUrls,
                                 std::function<void(ReplaceResponse, const QList<QUrl> &)> callback)
{
    // Leaves the moving flag at MasterReplaceViewController's default.
    MasterReplaceViewController::askToReplace(fileUrls, std::move(callback));
}

void WidgetDialogs::askToReplaceItems(const QList<QUrl> &fileUrls, bool moving,
                                      std::function<void(ReplaceResponse, const QList<QUrl> &)> callback)
{
    // Passes on whether the items are being moved.
    MasterReplaceViewController::askToReplace(fileUrls, std::move(callback), moving);
}

// These window overloads are not part of Dialogs, so only callers holding a WidgetDialogs can
// reach them.
void WidgetDialogs::twoButtonDialog(QWidget *window, const QString &title, const QString &text,
                                    const QString &firstButton, const QString &secondButton,
                                    std::function<void(int response)> completion)
{
    AlertUtil::twoButtonDialog(window, title, text, firstButton, secondButton, std::move(completion));
}

void WidgetDialogs::twoButtonInputDialog(QWidget *window, const QString &title,
                                         const std::optional<QString> &text, const QString &defaultValue,
                                         const QString &okButtonText, bool isFilename,
                                         std::function<void(const std::optional<QString> &)> completion)
{
    AlertUtil::twoButtonInputDialog(window, title, text, defaultValue, okButtonText, isFilename,
                                    std::move(completion));
}

void WidgetDialogs::twoButtonDropdownDialog(QWidget *window, const QString &title,
                                            const std::optional<QString> &text, const QStringList &options,
                                            const QString &okButtonText,
                                            std::function<void(std::optional<int>)> completion)
{
    AlertUtil::twoButtonDropdownDialog(window, title, text, options, okButtonText, std::move(completion));
}
