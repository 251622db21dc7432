#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QDialog;
class QWidget;

// The program's shared alerts and prompts. Every operation runs on the main thread.
//
// Where a dialog appears: on the window the caller names, as a window-modal dialog; otherwise on
// the browser window when one is set; otherwise application-modal, run to its end before the call
// returns. Completions run once the dialog is answered, always on the main thread.
//
// Two-button dialogs answer 1000 for the first button and 1001 for the second; Escape and closing
// the dialog count as the second button.
// How an alert of AlertUtil::makeAlert looks.
struct AlertOptions
{
    // Index of the button that Return presses.
    int defaultButton = 0;
    // A prompt (a name to type, a choice to make) rather than a warning: no warning image, and
    // the title only in the window's title bar instead of repeated in bold.
    bool prompt = false;
};

class AlertUtil
{
public:
    AlertUtil() = delete;

    // The window that takes dialogs when the caller names none. Held weakly.
    static void setBrowserWindow(QWidget *window);
    static QWidget *browserWindow();
    // The window a dialog for `given` is shown on, or null for an application-modal dialog.
    static QWidget *presentingWindow(QWidget *given);

    // One button, application-modal; returns when it is dismissed.
    static void alert(const QString &title, const QString &text, const QString &button);
    // Two buttons, application-modal; returns 1000 or 1001.
    static int notice(const QString &title, const QString &text, const QString &firstButton,
                      const QString &secondButton);
    static void twoButtonDialog(QWidget *window, const QString &title, const QString &text,
                                const QString &firstButton, const QString &secondButton,
                                std::function<void(int response)> completion);
    // The confirmation of an act that cannot be undone: as twoButtonDialog, but the second
    // (declining) button is the default, so Return alone never confirms it.
    static void destructiveDialog(QWidget *window, const QString &title, const QString &text,
                                  const QString &firstButton, const QString &secondButton,
                                  std::function<void(int response)> completion);
    // A text prompt with the buttons okButtonText and "Cancel". The completion receives the text, or
    // nothing on "Cancel". With `isFilename` the field's initial selection stops before the extension.
    static void twoButtonInputDialog(QWidget *window, const QString &title,
                                     const std::optional<QString> &text, const QString &defaultValue,
                                     const QString &okButtonText, bool isFilename,
                                     std::function<void(const std::optional<QString> &)> completion);
    // A pop-up list prompt; the completion receives the chosen index, or nothing on "Cancel".
    static void twoButtonDropdownDialog(QWidget *window, const QString &title,
                                        const std::optional<QString> &text, const QStringList &options,
                                        const QString &okButtonText,
                                        std::function<void(std::optional<int>)> completion);

    // Fades the view in from 30 % opacity over 0.55 s to confirm an action on it (a copied link).
    static void flashView(QWidget *view);

    // An unshown alert: `title` as its message, `text` (when not empty) as the informative text and
    // one push button per title. Answering sets the dialog's result to 1000 + the button's index.
    // Texts are shown as displayText() shows them, long words break anywhere, and the dialog is
    // kept within the screen (a long text scrolls). Object names: "alert", "alertMessage",
    // "alertInformativeText", "alertButton0", "alertButton1", ...
    static QDialog *makeAlert(const QString &title, const QString &text, const QStringList &buttons,
                              QWidget *accessory = nullptr, const AlertOptions &options = {});

    // `text` with a break opportunity (U+200B) inside every run of more than `run` characters
    // without a space, so that a long name or path wraps instead of widening its dialog.
    static QString wrappable(const QString &text, int run = 32);
    // The widest a dialog's text may be on the screen of `context` (or the primary screen).
    static int maximumTextWidth(const QWidget *context = nullptr);

private:
    // Shows the alert as described above and passes its result to `done`.
    static void present(QDialog *alert, QWidget *window, std::function<void(int)> done);
};
