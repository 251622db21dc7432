#pragma once

#include "dropboxcontenthash.h"

#include <QFile>
#include <QIODevice>

#include <memory>

// A read-only window [offset, offset + length) of a file, read from disk as the network sends
// it. Bytes read past the shared hasher's position are added to it, so a session's content_hash
// grows as its chunks go out; bytes read again after a resend are not added twice.
class DropboxUploadBody : public QIODevice
{
    Q_OBJECT

public:
    DropboxUploadBody(const QString &path, qint64 offset, qint64 length,
                      std::shared_ptr<DropboxContentHasher> hasher, QObject *parent = nullptr);

    // Opens the file; false when it cannot be read or is shorter than the window.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    bool seek(qint64 pos) override;
    bool atEnd() const override { return pos() >= m_length; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_offset;
    qint64 m_length;
    std::shared_ptr<DropboxContentHasher> m_hasher;
};
