#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The service's content_hash of a file: the SHA-256 of the concatenated SHA-256 digests of its
// 4 MiB blocks, in lower-case hex. Fed in any slices, in order. Uses libcrypto, whose SHA-256
// runs on the processor's hashing instructions (several times faster than a portable one, which
// would bound every transfer).
class DropboxContentHasher
{
public:
    static constexpr qint64 blockSize = 4 * 1024 * 1024;

    DropboxContentHasher();
    ~DropboxContentHasher();
    DropboxContentHasher(const DropboxContentHasher &) = delete;
    DropboxContentHasher &operator=(const DropboxContentHasher &) = delete;

    void addData(const char *data, qint64 length);
    qint64 bytesHashed() const { return m_total; }
    // The hash of everything added so far (the hasher stays usable).
    QByteArray hexResult() const;
    void reset();

    // The hash of a whole file, read in blocks; empty when it cannot be read.
    static QByteArray hashFile(const QString &path);

private:
    struct Block;
    std::unique_ptr<Block> m_block;
    QByteArray m_digests;
    qint64 m_inBlock = 0;
    qint64 m_total = 0;
};
