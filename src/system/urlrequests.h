#pragma once

#include <QList>
#include <QUrl>

#include <functional>

class QObject;

// URLs that reach the program from outside: a second start with a URL argument, or the desktop
// opening one of the program's URL schemes (a sign-in redirect). Whoever expects such URLs
// registers a handler; each URL goes to the handlers in the order they were added until one takes
// it. Main thread only.
class UrlRequests
{
public:
    UrlRequests() = delete;

    // Returns true when the handler took the URL.
    using Handler = std::function<bool(const QUrl &url)>;

    // The handler stays registered until `owner` is destroyed.
    static void addHandler(QObject *owner, Handler handler);
    // Hands the URL to the handlers; false (and one log line) when none took it.
    static bool deliver(const QUrl &url);

    static void resetForTesting();
};
