#pragma once

#include "localentry.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>

// What one local search asks for.
struct LocalSearchRequest
{
    // The account folder: the search covers it and everything below it.
    QByteArray scope;
    QString text;
    // The simple search: file names only, case-insensitive, excluded folders skipped, no limit.
    // Otherwise the index-style search: names of files and folders matched ignoring case and
    // diacritics, and the contents of text files when `contents` is set, at most `limit` hits.
    bool simple = false;
    bool contents = false;
    QSet<QByteArray> excluded;
    int limit = 250;
};

struct LocalSearchResult
{
    QByteArray scope;
    // False when the account folder itself could not be read.
    bool scopeReadable = false;
    QList<LocalEntry> hits;
    // True when there were more hits than the limit (only the first `limit` are in `hits`).
    bool truncated = false;
    // Descriptions of the folders that could not be read (the walk went on without them).
    QStringList errors;
};

// The walk behind the local searches. Runs on a worker thread and touches nothing shared; hidden
// names (a leading dot) are left out and links are never followed into folders, so a link loop
// cannot trap it.
class LocalSearch
{
public:
    // Stops early, with what it has, once `cancelled` is set.
    static LocalSearchResult run(const LocalSearchRequest &request, const std::atomic_bool &cancelled);
    // Text with its diacritics removed and its case folded, for the index-style match.
    static QString folded(const QString &text);
};
