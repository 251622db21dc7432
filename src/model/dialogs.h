#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// Answers of the replace dialog, in this order.
enum class ReplaceResponse { keepBoth, stop, replace };

// Response codes of two-button alerts: the first (confirming) button and the second.
namespace AlertResponse {
constexpr int first = 1000;
constexpr int second = 1001;
} // namespace AlertResponse

// How the model asks and tells the user things. The browser implements it with real widgets
// (sheets on the browser window when there is one, application-modal otherwise); tests install a
// scripted double. Every call happens on the main thread; completions run on the main thread.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // The implementation in use; tests may install their own.
    static Dialogs *instance();
    static void setInstance(Dialogs *dialogs);

    // A one-button alert; `text` is the informative text.
    virtual void alert(const QString &title, const QString &text, const QString &button) = 0;
    // A modal two-button alert; returns AlertResponse::first or ::second.
    virtual int notice(const QString &title, const QString &text, const QString &firstButton,
                       const QString &secondButton) = 0;
    virtual void twoButtonDialog(const QString &title, const QString &text, const QString &firstButton,
                                 const QString &secondButton,
                                 std::function<void(int response)> completion) = 0;
    // The confirmation of an act that cannot be undone (a permanent deletion): as twoButtonDialog,
    // but the declining second button is the default, so that Return alone never confirms it.
    virtual void destructiveDialog(const QString &title, const QString &text, const QString &firstButton,
                                   const QString &secondButton, std::function<void(int response)> completion)
    {
        twoButtonDialog(title, text, firstButton, secondButton, std::move(completion));
    }
    // Text prompt with okButtonText and "Cancel"; the completion receives the text, or nothing on
    // "Cancel". With `isFilename` the initial selection stops before the extension.
    virtual void twoButtonInputDialog(const QString &title, const std::optional<QString> &text,
                                      const QString &defaultValue, const QString &okButtonText,
                                      bool isFilename,
                                      std::function<void(const std::optional<QString> &)> completion) = 0;
    // Pop-up list prompt; the completion receives the chosen index, or nothing on "Cancel".
    virtual void twoButtonDropdownDialog(const QString &title, const std::optional<QString> &text,
                                         const QStringList &options, const QString &okButtonText,
                                         std::function<void(std::optional<int>)> completion) = 0;
    // Name conflicts when files are moved or copied into a local folder. The callback may run
    // several times (one answer per URL unless "apply to all" is on); `stop` comes with no URLs.
    virtual void askToReplace(const QList<QUrl> &fileUrls,
                              std::function<void(ReplaceResponse, const QList<QUrl> &)> callback) = 0;
    // The same, asking about the operation as it is: "the one you're moving" or "copying".
    virtual void askToReplaceItems(const QList<QUrl> &fileUrls, bool moving,
                                   std::function<void(ReplaceResponse, const QList<QUrl> &)> callback)
    {
        Q_UNUSED(moving)
        askToReplace(fileUrls, std::move(callback));
    }
};
