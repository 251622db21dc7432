#pragma once

#include <QList>
#include <QUrl>

// Shows files selected in the desktop's file manager, with one request for all of them
// (org.freedesktop.FileManager1.ShowItems on the session bus). When no file manager answers, the
// folder that holds the first file is opened instead. Returns whether the file manager was asked.
bool revealInFileManager(const QList<QUrl> &urls);
