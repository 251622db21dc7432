/*
 * Serves a byte window of a file as a read-only, seekable QIODevice. Positions are relative to the
 * window and are mapped onto the file by adding m_offset, and reads stop at m_length. open() must
 * succeed before any read, and it rejects a file that no longer covers the whole window.
 */
#include "drivefilerange.h"

DriveFileRange::DriveFileRange(const QString &path, qint64 offset, qint64 length, QObject *parent)
    : QIODevice(parent)
    , m_file(path)
    , m_offset(offset)
    , m_length(length)
{
}

bool DriveFileRange::open(OpenMode mode)
{
    if ((mode & WriteOnly) || !m_file.open(QIODevice::ReadOnly))
        return false;
    // For example offset 100 and length 50 need a file of at least 150 bytes.
    if (m_file.size() < m_offset + m_length || !m_file.seek(m_offset)) {
        setErrorString(tr("The file changed while it was being uploaded."));
        m_file.close();
        return false;
    }
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void DriveFileRange::close()
{
    m_file.close();
    QIODevice::close();
}

bool DriveFileRange::seek(qint64 pos)
{
    if (pos < 0 || pos > m_length || !QIODevice::seek(pos))
        return false;
    return m_file.seek(m_offset + pos);
}

qint64 DriveFileRange::readData(char *data, qint64 maxSize)
{
    const qint64 remaining = m_length - pos();
    if (remaining <= 0)
        return 0;
    // A read never crosses the window's end, even when maxSize asks for more.
    const qint64 n = m_file.read(data, std::min(maxSize, remaining));
    if (n < 0)
        setErrorString(m_file.errorString());
    return n;
}
