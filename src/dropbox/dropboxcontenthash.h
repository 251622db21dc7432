#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

// The service's content_hash of a file: the SHA-256 of the concatenated SHA-256 digests of its
// 4 MiB blocks, in lower-case hex. Fed in any slices, in order.
class DropboxContentHasher
{
public:
    static constexpr qint64 blockSize = 4 * 1024 * 1024;

    void addData(const char *data, qint64 length);
    qint64 bytesHashed() const { return m_total; }
    // The hash of everything added so far (the hasher stays usable).
    QByteArray hexResult() const;
    void reset();

    // The hash of a whole file, read in blocks; empty when it cannot be read.
    static QByteArray hashFile(const QString &path);

private:
    QCryptographicHash m_block {QCryptographicHash::Sha256};
    QByteArray m_digests;
    qint64 m_inBlock = 0;
    qint64 m_total = 0;
};
