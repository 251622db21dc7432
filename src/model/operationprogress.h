#pragma once

#include <QString>

#include <functional>
#include <memory>

// How long file operations show their progress and offer a way to stop. The browser implements it
// with a small window; without an implementation nothing is shown and the work still runs. Main
// thread only.
class OperationProgress
{
public:
    virtual ~OperationProgress() = default;

    static OperationProgress *instance();
    static void setInstance(OperationProgress *progress);

    // One running operation's indication; destroying it takes the indication away.
    class Indicator
    {
    public:
        virtual ~Indicator() = default;
        // `fraction` from 0 to 1, or below 0 when the extent is not known yet; `detail` says how far
        // the work is ("1,200 of 19,989 items").
        virtual void update(double fraction, const QString &detail) = 0;
    };

    // Shows an indication titled `title` ("Moving 19,989 items to the Trash"); `stop` runs when the
    // user asks to stop.
    virtual std::unique_ptr<Indicator> begin(const QString &title, std::function<void()> stop) = 0;
};
