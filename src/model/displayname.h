#pragma once

#include <QString>
#include <QStringView>

// How names are shown to the user. Characters that draw nothing or rearrange the text around them
// (control characters such as a newline or tab, bidirectional overrides like U+202E, zero-width
// marks) appear as visible escapes ("\u202E"), so that a name can never pose as another one or
// draw over its neighbours. The stored name is never changed: use these only for what is shown.
QString displayName(QStringView name);

// The same for a message of several lines (an error description): line breaks stay, every other
// such character is escaped.
QString displayText(QStringView text);
