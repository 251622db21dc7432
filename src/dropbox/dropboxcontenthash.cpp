#include "dropboxcontenthash.h"

#include <QFile>

void DropboxContentHasher::addData(const char *data, qint64 length)
{
    while (length > 0) {
        const qint64 n = std::min(length, blockSize - m_inBlock);
        m_block.addData(QByteArrayView(data, n));
        m_inBlock += n;
        m_total += n;
        data += n;
        length -= n;
        if (m_inBlock == blockSize) {
            m_digests += m_block.result();
            m_block.reset();
            m_inBlock = 0;
        }
    }
}

QByteArray DropboxContentHasher::hexResult() const
{
    QByteArray digests = m_digests;
    if (m_inBlock > 0)
        digests += m_block.result();
    return QCryptographicHash::hash(digests, QCryptographicHash::Sha256).toHex();
}

void DropboxContentHasher::reset()
{
    m_block.reset();
    m_digests.clear();
    m_inBlock = 0;
    m_total = 0;
}

QByteArray DropboxContentHasher::hashFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    DropboxContentHasher hasher;
    QByteArray buffer(1024 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hasher.addData(buffer.constData(), n);
    }
    return hasher.hexResult();
}
