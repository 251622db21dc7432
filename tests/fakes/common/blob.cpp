/*
 * Provides the byte sources behind fake file content and the hashing and spooling around them.
 * Three private Blob kinds answer read() in different ways: from a QByteArray, from a rotated,
 * shared pseudo-random table, or by pread on a file descriptor. The base class builds readAll()
 * and cached digests on read() alone. ContentHasher turns a byte stream into the block-wise
 * SHA-256 content hash, and digest() feeds it in 1 MiB reads. SpoolFile collects appended bytes in
 * an unnamed temporary file, and toBlob() hands a duplicated descriptor to a FileBlob.
 */
#include "blob.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace fakes {

namespace {

// Read and write granularity of 1 MiB. It is also the length of the PatternBlob table and the size
// at which SpoolFile stops buffering.
constexpr size_t kChunk = 1 << 20;
// Block length for the content hash: ContentHasher closes one block digest every 4 MiB.
constexpr size_t kDropboxBlock = 4 * 1024 * 1024;

// Directory for new spool files. It is set on first use from TMPDIR when that is set and
// non-empty, otherwise /tmp. SpoolFile::setDirectory assigns through this reference, so it affects
// only spool files made afterwards.
std::string &spoolDirectory()
{
    static std::string dir = [] {
        const char *tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp");
    }();
    return dir;
}

class MemoryBlob final : public Blob
{
public:
    explicit MemoryBlob(QByteArray data)
        : m_data(std::move(data))
    {
    }
    std::uint64_t size() const override { return std::uint64_t(m_data.size()); }
    // Copies the overlap of [offset, offset+len) with the data. A read starting at or past the end
    // returns 0 rather than failing.
    std::int64_t read(std::uint64_t offset, char *buf, std::int64_t len) const override
    {
        if (offset >= size())
            return 0;
        const auto n = std::min<std::int64_t>(len, std::int64_t(size() - offset));
        std::memcpy(buf, m_data.constData() + offset, size_t(n));
        return n;
    }

private:
    QByteArray m_data;
};

class PatternBlob final : public Blob
{
public:
    // The seed selects a starting offset in the shared table, so each seed gives a rotation of the
    // same byte sequence. For example, seed 1 gives a shift of 40503, and byte 0 of the blob is
    // table byte 40503.
    PatternBlob(std::uint64_t size, std::uint32_t seed)
        : m_size(size)
        , m_shift(seed * 40503u % kChunk)
    {
    }
    std::uint64_t size() const override { return m_size; }
    std::int64_t read(std::uint64_t offset, char *buf, std::int64_t len) const override
    {
        if (offset >= m_size)
            return 0;
        const std::string &t = table();
        std::int64_t done = 0;
        len = std::min<std::int64_t>(len, std::int64_t(m_size - offset));
        // Copies in pieces that stop at the table's end and wrap to its start. With offset+shift
        // at 1048570 and len 10, the first piece copies 6 bytes and the second copies 4 from index
        // 0.
        while (done < len) {
            const size_t at = size_t((offset + std::uint64_t(done) + m_shift) % kChunk);
            const size_t n = std::min<size_t>(size_t(len - done), kChunk - at);
            std::memcpy(buf + done, t.data() + at, n);
            done += std::int64_t(n);
        }
        return done;
    }

private:
    // Built once on first use by an xorshift generator that keeps the top byte of each state.
    // Function-local static initialisation makes concurrent first callers wait for that single
    // build.
    static const std::string &table()
    {
        static const std::string t = [] {
            std::string s(kChunk, '\0');
            std::uint64_t x = 0x9E3779B97F4A7C15ull;
            for (char &c : s) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                c = char(x >> 56);
            }
            return s;
        }();
        return t;
    }
    std::uint64_t m_size;
    std::uint64_t m_shift;
};

class FileBlob final : public Blob
{
public:
    // Takes ownership of fd, which the destructor closes. size caps reads, so bytes the file gains
    // later stay invisible to this blob.
    FileBlob(int fd, std::uint64_t size)
        : m_fd(fd)
        , m_size(size)
    {
    }
    ~FileBlob() override { ::close(m_fd); }
    std::uint64_t size() const override { return m_size; }
    std::int64_t read(std::uint64_t offset, char *buf, std::int64_t len) const override
    {
        if (offset >= m_size)
            return 0;
        len = std::min<std::int64_t>(len, std::int64_t(m_size - offset));
        for (;;) {
            // Retries only when pread is interrupted by a signal. Other errors return -1, and a
            // short count is returned as it is, leaving readAll to loop.
            const ssize_t n = ::pread(m_fd, buf, size_t(len), off_t(offset));
            if (n >= 0 || errno != EINTR)
                return n;
        }
    }

private:
    int m_fd;
    std::uint64_t m_size;
};

// Maps a digest kind to its OpenSSL algorithm. Every kind other than Md5 and Sha1 gets SHA-256,
// though digest() handles the content hash separately.
const EVP_MD *mdFor(Digest kind)
{
    switch (kind) {
    case Digest::Md5:
        return EVP_md5();
    case Digest::Sha1:
        return EVP_sha1();
    default:
        return EVP_sha256();
    }
}

} // namespace

// Writes each byte as two lowercase hex digits, high nibble first: 0xA7 becomes a7.
std::string hexString(const unsigned char *data, size_t len)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(len * 2, '0');
    for (size_t i = 0; i < len; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

QByteArray Blob::readAll() const
{
    // Allocates size() bytes without clearing them and fills them with repeated reads. If a read
    // returns 0 or -1 early, only the bytes read so far are returned.
    QByteArray out(qsizetype(size()), Qt::Uninitialized);
    std::int64_t done = 0;
    while (done < out.size()) {
        const auto n = read(std::uint64_t(done), out.data() + done, out.size() - done);
        if (n <= 0)
            return out.left(done);
        done += n;
    }
    return out;
}

std::string Blob::digest(Digest kind) const
{
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_digests.find(kind); it != m_digests.end())
            return it->second;
    }
    std::vector<char> buf(kChunk);
    std::string hex;
    if (kind == Digest::DropboxContentHash) {
        ContentHasher hasher;
        std::uint64_t off = 0;
        // Streams the whole content in 1 MiB reads, ending at the first read that returns 0 or
        // less.
        for (std::int64_t n; (n = read(off, buf.data(), std::int64_t(buf.size()))) > 0;
             off += std::uint64_t(n))
            hasher.add(buf.data(), size_t(n));
        hex = hasher.hex();
    } else {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, mdFor(kind), nullptr);
        std::uint64_t off = 0;
        for (std::int64_t n; (n = read(off, buf.data(), std::int64_t(buf.size()))) > 0;
             off += std::uint64_t(n))
            EVP_DigestUpdate(ctx, buf.data(), size_t(n));
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx, md, &len);
        EVP_MD_CTX_free(ctx);
        hex = hexString(md, len);
    }
    setDigest(kind, hex);
    return hex;
}

// Also lets callers install a known digest, so that digest() never hashes the content.
void Blob::setDigest(Digest kind, std::string hex) const
{
    std::lock_guard lock(m_mutex);
    m_digests[kind] = std::move(hex);
}

BlobPtr memoryBlob(QByteArray data)
{
    return std::make_shared<MemoryBlob>(std::move(data));
}

BlobPtr patternBlob(std::uint64_t size, std::uint32_t seed)
{
    return std::make_shared<PatternBlob>(size, seed);
}

// Holds two running SHA-256 contexts. block hashes the current 4 MiB block, and outer hashes the
// digests of completed blocks. inBlock counts the bytes in the current block.
struct ContentHasher::State
{
    EVP_MD_CTX *outer = EVP_MD_CTX_new();
    EVP_MD_CTX *block = EVP_MD_CTX_new();
    size_t inBlock = 0;
    bool any = false;
};

ContentHasher::ContentHasher()
    : d(std::make_unique<State>())
{
    EVP_DigestInit_ex(d->outer, EVP_sha256(), nullptr);
    EVP_DigestInit_ex(d->block, EVP_sha256(), nullptr);
}

ContentHasher::~ContentHasher()
{
    EVP_MD_CTX_free(d->outer);
    EVP_MD_CTX_free(d->block);
}

// Gives the copy its own fresh contexts before operator= copies the running state into them, so
// finishing the copy leaves the original untouched.
ContentHasher::ContentHasher(const ContentHasher &other)
    : d(std::make_unique<State>())
{
    *this = other;
}

ContentHasher &ContentHasher::operator=(const ContentHasher &other)
{
    if (this != &other) {
        EVP_MD_CTX_copy_ex(d->outer, other.d->outer);
        EVP_MD_CTX_copy_ex(d->block, other.d->block);
        d->inBlock = other.d->inBlock;
        d->any = other.d->any;
    }
    return *this;
}

void ContentHasher::add(const char *data, size_t len)
{
    while (len > 0) {
        // Splits input at block boundaries. From a fresh hasher, adding 5 MiB fills one block,
        // whose 32-byte digest goes into outer, and leaves 1 MiB pending with inBlock at 1048576.
        const size_t n = std::min(len, kDropboxBlock - d->inBlock);
        EVP_DigestUpdate(d->block, data, n);
        d->inBlock += n;
        d->any = true;
        data += n;
        len -= n;
        if (d->inBlock == kDropboxBlock) {
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int mdLen = 0;
            EVP_DigestFinal_ex(d->block, md, &mdLen);
            EVP_DigestUpdate(d->outer, md, mdLen);
            // A finished context cannot take more data, so the block context is reinitialised for
            // the next block.
            EVP_DigestInit_ex(d->block, EVP_sha256(), nullptr);
            d->inBlock = 0;
        }
    }
}

std::string ContentHasher::hex() const
{
    ContentHasher copy(*this); // finishing a digest ends it, so finish a copy
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    // A trailing partial block contributes its digest. When the length is an exact multiple of 4
    // MiB nothing extra is added, and with no bytes at all the result is SHA-256 of empty input.
    if (copy.d->inBlock > 0) {
        EVP_DigestFinal_ex(copy.d->block, md, &mdLen);
        EVP_DigestUpdate(copy.d->outer, md, mdLen);
    }
    EVP_DigestFinal_ex(copy.d->outer, md, &mdLen);
    return hexString(md, mdLen);
}

void SpoolFile::setDirectory(std::string dir)
{
    spoolDirectory() = std::move(dir);
}

SpoolFile::SpoolFile()
{
    const std::string &dir = spoolDirectory();
    // O_TMPFILE on a directory creates a file with no name, which the kernel removes once every
    // descriptor to it is closed.
    m_fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (m_fd < 0) { // file systems without O_TMPFILE: a named file, unlinked at once
        std::string path = dir + "/perchly-fake-XXXXXX";
        // mkostemp fills in the XXXXXX suffix in place, and unlinking at once leaves only the open
        // descriptor.
        m_fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (m_fd >= 0)
            ::unlink(path.c_str());
    }
    if (m_fd < 0)
        throw std::runtime_error("cannot create a spool file in " + dir + ": " + std::strerror(errno));
}

SpoolFile::~SpoolFile()
{
    ::close(m_fd);
}

bool SpoolFile::append(const char *data, size_t len)
{
    // m_size counts every appended byte before any write. Small appends collect in m_buffer while
    // it stays under 1 MiB; once an append would reach that, the buffer is flushed first so bytes
    // reach disk in order. For example, with 1,000,000 bytes buffered, appending 100,000 flushes
    // the million and the 100,000 become the new buffer, while a 2 MiB append is written straight
    // to the file.
    m_size += len;
    if (m_buffer.size() + len < kChunk) {
        m_buffer.append(data, len);
        return true;
    }
    if (!flush())
        return false;
    if (len >= kChunk) {
        for (size_t done = 0; done < len;) {
            // Writes at m_flushed with pwrite, so the descriptor's own file offset is never used.
            // EINTR retries, and a zero or negative count fails the append.
            const ssize_t n = ::pwrite(m_fd, data + done, len - done, off_t(m_flushed));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += size_t(n);
            m_flushed += std::uint64_t(n);
        }
        return true;
    }
    m_buffer.assign(data, len);
    return true;
}

bool SpoolFile::flush()
{
    // On success the buffer is empty and m_flushed equals m_size.
    for (size_t done = 0; done < m_buffer.size();) {
        const ssize_t n = ::pwrite(m_fd, m_buffer.data() + done, m_buffer.size() - done, off_t(m_flushed));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
        m_flushed += std::uint64_t(n);
    }
    m_buffer.clear();
    return true;
}

bool SpoolFile::truncate(std::uint64_t size)
{
    // Only shrinks: a size at or past m_size does nothing. Buffered bytes are flushed before
    // ftruncate so the cut covers all content. For example, with 10 bytes buffered, truncate(4)
    // writes the 10, cuts the file to 4 and sets both counters to 4.
    if (size >= m_size)
        return true;
    if (!flush() || ::ftruncate(m_fd, off_t(size)) != 0)
        return false;
    m_size = m_flushed = size;
    return true;
}

BlobPtr SpoolFile::toBlob()
{
    if (!flush())
        return nullptr;
    // A duplicated descriptor lets the FileBlob close its own copy while the spool keeps writing.
    // The blob's size is fixed at the current m_size, so later appends stay outside it.
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    return std::make_shared<FileBlob>(fd, m_size);
}

} // namespace fakes
