#pragma once

#include <QByteArray>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace fakes {

enum class Digest { Md5, Sha1, Sha256, DropboxContentHash };

// Immutable file content. Shared by the tree and by transfers in flight, so replacing a file's
// content never disturbs a download that is still reading the old one.
class Blob
{
public:
    virtual ~Blob() = default;
    virtual std::uint64_t size() const = 0;
    // Copies up to len bytes from offset into buf: the count, 0 past the end, -1 on an I/O error.
    virtual std::int64_t read(std::uint64_t offset, char *buf, std::int64_t len) const = 0;

    QByteArray readAll() const; // callers check size() first
    // Lowercase hex, computed on first use (one pass over the content) and cached.
    std::string digest(Digest kind) const;
    void setDigest(Digest kind, std::string hex) const;

private:
    mutable std::mutex m_mutex;
    mutable std::map<Digest, std::string> m_digests;
};

using BlobPtr = std::shared_ptr<const Blob>;

BlobPtr memoryBlob(QByteArray data);
// Deterministic pseudo-random bytes that never occupy memory or disk: fixtures use it for big files.
BlobPtr patternBlob(std::uint64_t size, std::uint32_t seed);

// Dropbox content_hash: SHA-256 over the concatenated SHA-256 digests of 4 MiB blocks.
class ContentHasher
{
public:
    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher &other); // snapshots the running state
    ContentHasher &operator=(const ContentHasher &other);
    void add(const char *data, size_t len);
    std::string hex() const; // of the bytes so far; adding may go on

private:
    struct State;
    std::unique_ptr<State> d;
};

// Uploaded bytes go to an unnamed temporary file (O_TMPFILE), so nothing is left behind even if the
// process is killed. Appends are buffered; not thread-safe (one upload owns one spool).
class SpoolFile
{
public:
    static void setDirectory(std::string dir); // default: $TMPDIR or /tmp

    SpoolFile(); // throws std::runtime_error when no temporary file can be made
    ~SpoolFile();
    SpoolFile(const SpoolFile &) = delete;
    SpoolFile &operator=(const SpoolFile &) = delete;

    bool append(const char *data, size_t len);
    bool truncate(std::uint64_t size); // drops bytes past size
    std::uint64_t size() const { return m_size; }
    // Flushes and returns a blob over the first size() bytes; the spool stays usable.
    BlobPtr toBlob();

private:
    bool flush();
    int m_fd = -1;
    std::uint64_t m_size = 0; // bytes appended, including the buffer
    std::uint64_t m_flushed = 0; // bytes on disk
    std::string m_buffer;
};

std::string hexString(const unsigned char *data, size_t len);

} // namespace fakes
