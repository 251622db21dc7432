/*
 * Sends one DriveQuery as a JSON request and hands the parsed object to the completion. With
 * fetchAllPages, the top-level arrays of each page are appended to those gathered so far and other
 * keys are overwritten. The same query is then sent again with the page's nextPageToken through
 * sendExchange(), so every page gets a fresh retry budget, and the completion runs once, with the
 * joined object, after the last page.
 */
#include "driverequestjob.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

DriveRequestJob::DriveRequestJob(DriveClient *client, DriveQuery query, DriveClient::JsonHandler done,
                                 bool fetchAllPages)
    : DriveJob(client)
    , m_query(std::move(query))
    , m_done(std::move(done))
    , m_fetchAllPages(fetchAllPages)
{
    // A field mask that leaves out nextPageToken would end the listing after one page.
    const QString fields = m_query.parameter(QStringLiteral("fields"));
    // Example: the mask "files(id,name)" becomes "nextPageToken,files(id,name)"; an empty mask and
    // "*" are left as they are.
    if (m_fetchAllPages && !fields.isEmpty() && fields != QLatin1String("*")
        && !fields.contains(QLatin1String("nextPageToken")))
        m_query.set(QStringLiteral("fields"), QStringLiteral("nextPageToken,") + fields);
}

QNetworkRequest DriveRequestJob::buildRequest()
{
    QNetworkRequest request(m_query.url(client()->settings().apiUrl));
    // Only a request with a body declares a JSON content type.
    if (m_query.body)
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json; charset=UTF-8"));
    return request;
}

QNetworkReply *DriveRequestJob::send(QNetworkAccessManager *network, const QNetworkRequest &request)
{
    if (m_query.body)
        return network->sendCustomRequest(request, m_query.verb, m_query.bodyBytes());
    return network->sendCustomRequest(request, m_query.verb);
}

void DriveRequestJob::exchangeSucceeded(QNetworkReply *, int, const QByteArray &body)
{
    QJsonObject page;
    // An empty or whitespace-only body, as a DELETE may return, gives an empty object instead of
    // an error; any other body must parse to a JSON object.
    if (!body.trimmed().isEmpty()) {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
        if (!doc.isObject()) {
            fail(DriveError(DriveError::BadReply, tr("The service sent a reply that cannot be read.")));
            return;
        }
        page = doc.object();
    }
    ++m_pages;
    if (m_fetchAllPages) {
        QJsonObject joined = m_joined;
        for (auto it = page.constBegin(); it != page.constEnd(); ++it) {
            // Arrays present in both are appended: a page of 100 files after one of 40 gives 140.
            // A key that is an array only in the new page replaces the old value.
            if (it.value().isArray() && joined.value(it.key()).isArray()) {
                QJsonArray items = joined.value(it.key()).toArray();
                const QJsonArray more = it.value().toArray();
                for (const QJsonValue &v : more)
                    items.append(v);
                joined.insert(it.key(), items);
            } else {
                joined.insert(it.key(), it.value());
            }
        }
        const QString next = page.value(QLatin1String("nextPageToken")).toString();
        // The token is stripped from the joined result, so the completion never sees a leftover
        // page token.
        joined.remove(QLatin1String("nextPageToken"));
        m_joined = joined;
        if (!next.isEmpty()) {
            m_query.set(QStringLiteral("pageToken"), next);
            sendExchange();
            return;
        }
        page = m_joined;
    }
    // The handler is moved out and the job finished before it runs, so it runs once and the job is
    // not touched after the callback.
    auto done = std::move(m_done);
    finish();
    if (done)
        done(page, {});
}

void DriveRequestJob::deliverError(const DriveError &error)
{
    // Moved out so the handler can run at most once; the base finishes the job around this call.
    auto done = std::move(m_done);
    if (done)
        done({}, error);
}
