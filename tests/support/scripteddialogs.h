/*
 * Registers itself as the global Dialogs instance for its lifetime and calls each completion
 * synchronously, before the asking method returns, so a test can read the outcome right after
 * triggering a dialog.
 */
#pragma once

#include "model/dialogs.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <optional>

// Test double of the dialogs: records every question and answers from scripted queues. An empty
// queue answers with the confirming choice (first button, the default text, the first option,
// keepBoth for all).
class ScriptedDialogs : public Dialogs
{
public:
    struct Shown
    {
        QString kind;
        QString title;
        QString text;
        QStringList buttons;
    };
    // Every dialog shown, tagged with a kind string naming the method that showed it; alert
    // records its one button, and input records ok plus Cancel.
    QList<Shown> shown;
    // Consumed front first by notice, twoButtonDialog and destructiveDialog.
    QList<int> responses;
    // A nullopt entry is handed to the completion unchanged.
    QList<std::optional<QString>> inputs;
    QList<std::optional<int>> choices;
    // Each entry answers one replace callback: the response and whether it applies to all URLs.
    QList<std::pair<ReplaceResponse, bool>> replaceAnswers;
    QList<QList<QUrl>> replaceRequests;
    // Whether each replace request was about a move (false: a copy).
    QList<bool> replaceMoving;

    ScriptedDialogs() { Dialogs::setInstance(this); }
    // Unregisters only while still the instance, so a double created later stays installed.
    ~ScriptedDialogs() override
    {
        if (Dialogs::instance() == this)
            Dialogs::setInstance(nullptr);
    }

    void alert(const QString &title, const QString &text, const QString &button) override
    {
        shown.append({QStringLiteral("alert"), title, text, {button}});
    }
    int notice(const QString &title, const QString &text, const QString &first,
               const QString &second) override
    {
        shown.append({QStringLiteral("notice"), title, text, {first, second}});
        return nextResponse();
    }
    void twoButtonDialog(const QString &title, const QString &text, const QString &first,
                         const QString &second, std::function<void(int)> completion) override
    {
        shown.append({QStringLiteral("twoButton"), title, text, {first, second}});
        completion(nextResponse());
    }
    void destructiveDialog(const QString &title, const QString &text, const QString &first,
                           const QString &second, std::function<void(int)> completion) override
    {
        shown.append({QStringLiteral("destructive"), title, text, {first, second}});
        completion(nextResponse());
    }
    void twoButtonInputDialog(const QString &title, const std::optional<QString> &text,
                              const QString &defaultValue, const QString &ok, bool,
                              std::function<void(const std::optional<QString> &)> completion) override
    {
        shown.append(
            {QStringLiteral("input"), title, text.value_or(QString()), {ok, QStringLiteral("Cancel")}});
        completion(inputs.isEmpty() ? std::optional<QString>(defaultValue) : inputs.takeFirst());
    }
    void twoButtonDropdownDialog(const QString &title, const std::optional<QString> &text,
                                 const QStringList &options, const QString &ok,
                                 std::function<void(std::optional<int>)> completion) override
    {
        shown.append({QStringLiteral("dropdown"), title, text.value_or(QString()), options});
        Q_UNUSED(ok)
        completion(choices.isEmpty() ? std::optional<int>(0) : choices.takeFirst());
    }
    // Records the direction, then goes through askToReplace so the URLs are recorded there as
    // well.
    void askToReplaceItems(const QList<QUrl> &urls, bool moving,
                           std::function<void(ReplaceResponse, const QList<QUrl> &)> callback) override
    {
        replaceMoving.append(moving);
        askToReplace(urls, std::move(callback));
    }
    void askToReplace(const QList<QUrl> &urls,
                      std::function<void(ReplaceResponse, const QList<QUrl> &)> callback) override
    {
        replaceRequests.append(urls);
        QList<QUrl> pending = urls;
        // Each answer settles either all remaining URLs or only the next one. For urls a, b, c
        // with the single answer (keepBoth, false), the callback gets keepBoth with a, then the
        // empty queue settles b and c together. stop ends at once with an empty list, and an empty
        // url list is recorded but never calls back.
        while (!pending.isEmpty()) {
            const auto [response, all] = replaceAnswers.isEmpty()
                ? std::pair {ReplaceResponse::keepBoth, true}
                : replaceAnswers.takeFirst();
            if (response == ReplaceResponse::stop) {
                callback(ReplaceResponse::stop, {});
                return;
            }
            const QList<QUrl> applied = all ? pending : QList<QUrl> {pending.first()};
            pending = all ? QList<QUrl> {} : pending.mid(1);
            callback(response, applied);
        }
    }

private:
    int nextResponse() { return responses.isEmpty() ? AlertResponse::first : responses.takeFirst(); }
};
