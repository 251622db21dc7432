/*
 * Computes the service's content hash incrementally with libcrypto's EVP interface. addData feeds
 * a running SHA-256 of the current 4 MiB block; each time a block fills, its digest is appended to
 * m_digests and the context restarts. hexResult hashes the collected digests plus the digest of a
 * partial last block without disturbing the running state, so hashing can go on afterwards.
 */
#include "dropboxcontenthash.h"

#include <QFile>

#include <openssl/evp.h>

// Owns one EVP digest context; begin restarts it as SHA-256 and the destructor frees it.
struct DropboxContentHasher::Block
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~Block() { EVP_MD_CTX_free(ctx); }
    void begin() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
    QByteArray digest() const
    {
        // Finishing a copy leaves the running block usable.
        EVP_MD_CTX *copy = EVP_MD_CTX_new();
        EVP_MD_CTX_copy_ex(copy, ctx);
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(copy, out, &length);
        EVP_MD_CTX_free(copy);
        return QByteArray(reinterpret_cast<const char *>(out), int(length));
    }
};

namespace {
QByteArray sha256(const QByteArray &data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.constData(), size_t(data.size()), out, &length, EVP_sha256(), nullptr);
    return QByteArray(reinterpret_cast<const char *>(out), int(length));
}
} // namespace

DropboxContentHasher::DropboxContentHasher()
    : m_block(std::make_unique<Block>())
{
    m_block->begin();
}

DropboxContentHasher::~DropboxContentHasher() = default;

void DropboxContentHasher::addData(const char *data, qint64 length)
{
    while (length > 0) {
        // A slice crossing a block boundary is split: with 3 MiB already in the block, a 2 MiB
        // slice hashes 1 MiB, closes the block and starts the next one with the remaining 1 MiB.
        const qint64 n = std::min(length, blockSize - m_inBlock);
        EVP_DigestUpdate(m_block->ctx, data, size_t(n));
        m_inBlock += n;
        m_total += n;
        data += n;
        length -= n;
        if (m_inBlock == blockSize) {
            m_digests += m_block->digest();
            m_block->begin();
            m_inBlock = 0;
        }
    }
}

QByteArray DropboxContentHasher::hexResult() const
{
    QByteArray digests = m_digests;
    // A partial last block adds its digest; when the input is an exact multiple of the block size
    // nothing more is added.
    if (m_inBlock > 0)
        digests += m_block->digest();
    return sha256(digests).toHex();
}

void DropboxContentHasher::reset()
{
    m_block->begin();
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
        // A read error gives an empty result, the same as a file that cannot be opened.
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hasher.addData(buffer.constData(), n);
    }
    return hasher.hexResult();
}
