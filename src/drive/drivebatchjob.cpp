/*
 * Sends a list of Drive queries as multipart/mixed batch requests and collects one result per
 * query, in query order. The constructor queues every query index; begin() calls nextBatch(),
 * which moves up to maxCallsPerBatch indices into m_inFlight, writes each as an application/http
 * part tagged with its index, and sends the body through the DriveJob exchange (buildRequest() and
 * send()). exchangeSucceeded() parses the parts, fills m_results, requeues calls to retry or
 * reauthorize, and then sends the next batch. deliver() or deliverError() finishes the job and
 * hands all results to the handler once.
 */
#include "drivebatchjob.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTimer>

DriveBatchJob::DriveBatchJob(DriveClient *client, QList<DriveQuery> queries, DriveClient::BatchHandler done)
    : DriveJob(client)
    , m_queries(std::move(queries))
    , m_done(std::move(done))
{
    // m_results and m_attempts are indexed by query position, so both are sized to the query count
    // up front; m_pending then holds indices 0 to n-1 in order.
    m_results.resize(m_queries.size());
    m_attempts.fill(0, m_queries.size());
    for (int i = 0; i < m_queries.size(); ++i)
        m_pending.append(i);
}

void DriveBatchJob::begin()
{
    if (m_pending.isEmpty()) {
        // Even an empty list is answered through the event loop, after begin() has returned, and
        // only if the job was not cancelled in the meantime.
        QTimer::singleShot(0, this, [this] {
            if (!isCancelled())
                deliver();
        });
        return;
    }
    nextBatch();
}

void DriveBatchJob::nextBatch()
{
    // For example, 250 pending indices go out as batches of 100, 100 and 50; retried indices put
    // back at the front of m_pending ride in the next batch.
    m_inFlight = m_pending.mid(0, maxCallsPerBatch);
    m_pending.remove(0, m_inFlight.size());
    // A new boundary for each batch, "batch_" followed by two random base-36 numbers;
    // buildRequest() puts the same value in the Content-Type header.
    m_boundary = "batch_" + QByteArray::number(QRandomGenerator::global()->generate64(), 36)
        + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
    const QString apiPath = client()->settings().apiUrl.path(QUrl::FullyEncoded);
    QByteArray body;
    for (const int index : std::as_const(m_inFlight)) {
        const DriveQuery &q = m_queries.at(index);
        // The inner request target is the API URL's path, a slash, the query path percent-encoded
        // except for slashes, then its encoded query string; an API path "/drive/v3" and path
        // "files/abc" give "/drive/v3/files/abc".
        QByteArray target = apiPath.toUtf8();
        if (!target.endsWith('/'))
            target += '/';
        target += QUrl::toPercentEncoding(q.path, "/");
        const QByteArray query = q.encodedQuery();
        if (!query.isEmpty())
            target += '?' + query;
        // The Content-ID carries the query index, and exchangeSucceeded() looks for
        // "response-item-" plus that same index to match the answer.
        body += "--" + m_boundary + "\r\nContent-Type: application/http\r\nContent-ID: <item-"
            + QByteArray::number(index) + ">\r\n\r\n";
        body += q.verb + ' ' + target + " HTTP/1.1\r\n";
        // Parts with a JSON body get their own Content-Type and Content-Length headers; parts
        // without one end with the blank line after the request line.
        if (q.body) {
            const QByteArray json = q.bodyBytes();
            body += "Content-Type: application/json; charset=UTF-8\r\nContent-Length: "
                + QByteArray::number(json.size()) + "\r\n\r\n" + json + "\r\n";
        } else {
            body += "\r\n";
        }
    }
    body += "--" + m_boundary + "--\r\n";
    // Kept in a member because send() posts this stored body rather than rebuilding it.
    m_body = body;
    sendExchange();
}

QNetworkRequest DriveBatchJob::buildRequest()
{
    QNetworkRequest request(client()->settings().batchUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("multipart/mixed; boundary=" + m_boundary));
    return request;
}

QNetworkReply *DriveBatchJob::send(QNetworkAccessManager *network, const QNetworkRequest &request)
{
    return network->post(request, m_body);
}

QList<DriveBatchJob::InnerReply> DriveBatchJob::parseReply(const QByteArray &contentType,
                                                           const QByteArray &body)
{
    QList<InnerReply> replies;
    // Without a boundary parameter no part can be found, so an empty list comes back and every
    // in-flight call is later reported as unanswered.
    const qsizetype at = contentType.indexOf("boundary=");
    if (at < 0)
        return replies;
    // 9 is the length of "boundary="; a quoted value is cut at its closing quote, an unquoted one
    // at the ';' of the next parameter.
    QByteArray boundary = contentType.mid(at + 9);
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    else if (boundary.contains(';'))
        boundary = boundary.left(boundary.indexOf(';'));
    boundary = boundary.trimmed();
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    // Each delimiter opens a part that runs to the next delimiter or the end of the body; a
    // delimiter followed by "--" is the closing one and ends the loop.
    while (pos >= 0) {
        qsizetype start = pos + delimiter.size();
        if (body.mid(start, 2) == "--")
            break;
        const qsizetype next = body.indexOf(delimiter, start);
        QByteArray part = body.mid(start, next < 0 ? -1 : next - start);
        pos = next;
        // Outer headers, blank line, then the inner HTTP response.
        const auto splitHead = [](const QByteArray &text, QByteArray *head, QByteArray *rest) {
            // Accepts both a CRLF blank line and a bare LF one, taking whichever comes first; it
            // fails when the text has neither.
            qsizetype blank = text.indexOf("\r\n\r\n");
            qsizetype skip = 4;
            const qsizetype lfBlank = text.indexOf("\n\n");
            if (blank < 0 || (lfBlank >= 0 && lfBlank < blank)) {
                blank = lfBlank;
                skip = 2;
            }
            if (blank < 0)
                return false;
            *head = text.left(blank);
            *rest = text.mid(blank + skip);
            return true;
        };
        // Line breaks right after the delimiter are dropped so the part begins with its outer
        // headers.
        while (part.startsWith("\r\n") || part.startsWith('\n'))
            part.remove(0, part.startsWith("\r\n") ? 2 : 1);
        QByteArray outerHead, inner;
        // A part with no blank line after its headers is skipped; its call is then left to the
        // positional fallback or reported as unanswered.
        if (!splitHead(part, &outerHead, &inner))
            continue;
        InnerReply reply;
        for (const QByteArray &line : outerHead.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            // Header names are compared in lower case; 11 is the length of "content-id:", and the
            // angle brackets around the id are stripped.
            if (trimmed.toLower().startsWith("content-id:")) {
                QByteArray id = trimmed.mid(11).trimmed();
                if (id.startsWith('<') && id.endsWith('>'))
                    id = id.mid(1, id.size() - 2);
                reply.contentId = id;
            }
        }
        QByteArray innerHead, innerBody;
        // An inner response with no blank line is taken as headers only, with an empty body.
        if (!splitHead(inner, &innerHead, &innerBody)) {
            innerHead = inner;
            innerBody.clear();
        }
        // The status is the second word of the first line, so "HTTP/1.1 404 Not Found" gives 404;
        // a line with fewer than two words gives 0.
        const QList<QByteArray> statusLine = innerHead.left(innerHead.indexOf('\n')).trimmed().split(' ');
        reply.status = statusLine.size() >= 2 ? statusLine.at(1).toInt() : 0;
        // Line breaks that end the part belong to the multipart framing and are removed before the
        // body is parsed.
        while (innerBody.endsWith('\n') || innerBody.endsWith('\r'))
            innerBody.chop(1);
        reply.body = innerBody;
        replies.append(reply);
    }
    return replies;
}

void DriveBatchJob::exchangeSucceeded(QNetworkReply *reply, int, const QByteArray &body)
{
    const QList<InnerReply> replies = parseReply(reply->rawHeader("Content-Type"), body);
    QList<int> retry, reauthorize;
    DriveError retryReason;
    for (int n = 0; n < m_inFlight.size(); ++n) {
        const int index = m_inFlight.at(n);
        const InnerReply *inner = nullptr;
        const QByteArray wanted = "response-item-" + QByteArray::number(index);
        for (const InnerReply &r : replies) {
            if (r.contentId == wanted) {
                inner = &r;
                break;
            }
        }
        // When no part carries the expected Content-ID, the part at the same position is used, but
        // only if that part has no Content-ID at all.
        if (!inner && n < replies.size() && replies.at(n).contentId.isEmpty())
            inner = &replies.at(n);
        DriveBatchResult &result = m_results[index];
        // A call without an answer gets status 0 and a BadReply error and is not sent again.
        if (!inner) {
            result.status = 0;
            result.error =
                DriveError(DriveError::BadReply, tr("The batch reply has no answer for this call."));
            continue;
        }
        result.status = inner->status;
        if (inner->status >= 200 && inner->status < 300) {
            // A body that is not a JSON object gives an empty object; the error is cleared because
            // a retried call may still hold the error of its earlier attempt.
            result.body = QJsonDocument::fromJson(inner->body).object();
            result.error = {};
            continue;
        }
        result.error = DriveError::fromHttp(inner->status, inner->body);
        // A 401 is resent only in the first batch that meets one: m_partRefreshDone is set for the
        // whole job, so later 401s go through the transient check like any other error.
        if (inner->status == 401 && !m_partRefreshDone) {
            reauthorize.append(index);
        } else if (result.error.isTransient() && m_attempts[index] + 1 < client()->settings().maxAttempts) {
            ++m_attempts[index];
            retry.append(index);
            retryReason = result.error;
        }
    }
    m_inFlight.clear();
    // Calls sent again go first, in their order, so the results keep the order of the queries.
    QList<int> again = reauthorize + retry;
    std::sort(again.begin(), again.end());
    m_pending = again + m_pending;

    if (!reauthorize.isEmpty()) {
        // Set before the refresh so reauthorized calls get a single further try; on success the
        // requeued calls go out with the new token, on refusal every unanswered call gets
        // SignedOut, otherwise the refresh error.
        m_partRefreshDone = true;
        client()->refreshAccessToken(this,
                                     [this](DriveAuthorizer::RefreshResult result, const DriveError &error) {
                                         if (isCancelled() || isFinished())
                                             return;
                                         if (result == DriveAuthorizer::RefreshResult::Refreshed) {
                                             nextBatch();
                                             return;
                                         }
                                         deliverError(result == DriveAuthorizer::RefreshResult::Refused
                                                          ? DriveError(DriveError::SignedOut, {})
                                                          : error);
                                     });
        return;
    }
    // Every call has either a result or a final error.
    if (m_pending.isEmpty()) {
        deliver();
        return;
    }
    if (!retry.isEmpty()) {
        // The pause follows the retried call with the most attempts: counts of 1 and 2 after the
        // increment give backoffDelay(1).
        int worst = 0;
        for (const int index : std::as_const(retry))
            worst = std::max(worst, m_attempts[index] - 1);
        // The pause applies to the next batch as a whole.
        nextBatchAfter(backoffDelay(worst), retryReason);
        return;
    }
    nextBatch();
}

void DriveBatchJob::nextBatchAfter(qint64 delayMs, const DriveError &reason)
{
    // Listeners learn the length and reason of the pause first; the timer is tied to the job, and
    // a job cancelled or finished meanwhile sends nothing more.
    emit waiting(delayMs, reason);
    QTimer::singleShot(int(delayMs), this, [this] {
        if (!isCancelled() && !isFinished())
            nextBatch();
    });
}

void DriveBatchJob::deliverError(const DriveError &error)
{
    // Calls without an answer share the error of the request that carried them.
    const QList<int> unanswered = m_inFlight + m_pending;
    for (const int index : unanswered) {
        m_results[index].status = 0;
        m_results[index].error = error;
        m_results[index].body = {};
    }
    m_inFlight.clear();
    m_pending.clear();
    // Can be reached for a job that has already finished, so finish() is called only once.
    if (!isFinished())
        finish();
    // Handler and results are moved out before the call, so the handler runs at most once and the
    // job keeps neither afterwards.
    auto done = std::move(m_done);
    auto results = std::move(m_results);
    if (done)
        done(results);
}

void DriveBatchJob::deliver()
{
    finish();
    auto done = std::move(m_done);
    auto results = std::move(m_results);
    if (done)
        done(results);
}
