/*
 * Serves one byte window of a local file as an upload body. The file is read from disk while the
 * request is sent, and each request opens it afresh. open checks that the file still covers the
 * window and moves to its start. seek and readData map device positions 0..length to file
 * positions offset + pos. readData passes to the shared hasher only the bytes that carry its
 * frontier forward.
 */
#include "dropboxuploadbody.h"

DropboxUploadBody::DropboxUploadBody(const QString &path, qint64 offset, qint64 length,
                                     std::shared_ptr<DropboxContentHasher> hasher, QObject *parent)
    : QIODevice(parent)
    , m_file(path)
    , m_offset(offset)
    , m_length(length)
    , m_hasher(std::move(hasher))
{
}

bool DropboxUploadBody::open(OpenMode mode)
{
    // Write modes are refused. A failed open reports the file's own error string.
    if ((mode & WriteOnly) || !m_file.open(QIODevice::ReadOnly)) {
        setErrorString(m_file.errorString());
        return false;
    }
    // A file that has shrunk below offset + length can no longer fill the Content-Length the
    // request announces, so the upload is refused.
    if (m_file.size() < m_offset + m_length || !m_file.seek(m_offset)) {
        setErrorString(tr("The file changed while it was being uploaded."));
        m_file.close();
        return false;
    }
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void DropboxUploadBody::close()
{
    m_file.close();
    QIODevice::close();
}

bool DropboxUploadBody::seek(qint64 pos)
{
    if (pos < 0 || pos > m_length || !QIODevice::seek(pos))
        return false;
    return m_file.seek(m_offset + pos);
}

qint64 DropboxUploadBody::readData(char *data, qint64 maxSize)
{
    const qint64 remaining = m_length - pos();
    if (remaining <= 0)
        return 0;
    const qint64 at = m_offset + pos();
    const qint64 n = m_file.read(data, std::min(maxSize, remaining));
    if (n < 0) {
        setErrorString(m_file.errorString());
        return n;
    }
    if (m_hasher) {
        const qint64 frontier = m_hasher->bytesHashed();
        // Example: the frontier is at 100 and a read at 80 returns 50 bytes. Then bytes 100..129
        // (30 bytes, starting at data + 20) are hashed. A read lying wholly below 100 adds
        // nothing, and so does one starting past 100.
        if (at <= frontier && at + n > frontier)
            m_hasher->addData(data + (frontier - at), at + n - frontier);
    }
    return n;
}
