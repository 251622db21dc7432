/*
 * Builds the list row for a file on its way into a Drive folder. The row is named and typed from
 * the last segment of the local URL and placed under the destination when one is given.
 */
#include "driveuploadelement.h"

#include "local/fileutil.h"

namespace {
QString uploadName(const QUrl &fileUrl)
{
    const QString text = fileUrl.toString(QUrl::FullyEncoded);
    const QString component = text.section(QLatin1Char('/'), -1);
    const QString decoded = QUrl::fromPercentEncoding(component.toUtf8());
    return decoded.isEmpty() ? component : decoded;
}
} // namespace

DriveUploadElement::DriveUploadElement(const QUrl &fileUrl_,
                                       const std::shared_ptr<DriveFileElement> &destination)
    : DriveFileElement(destination ? destination->accountId : QUuid(), fileUrl_.toString(QUrl::FullyEncoded),
                       uploadName(fileUrl_), QStringLiteral("uploadFile"),
                       FileUtil::mimeType(uploadName(fileUrl_)))
    , m_fileUrl(fileUrl_)
{
    if (destination)
        adoptParent(destination);
}
