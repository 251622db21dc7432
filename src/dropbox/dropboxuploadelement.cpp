/*
 * Builds the placeholder row of a file that is being uploaded. Its name is the last component of
 * the local URL, percent-decoded, and its path is that name placed under the destination folder's
 * path.
 */
#include "dropboxuploadelement.h"

#include "dropboxutil.h"

namespace {
QString uploadName(const QUrl &fileUrl)
{
    // Takes the text after the final slash of the encoded URL. When decoding yields nothing, the
    // encoded component is used as it stands.
    const QString text = fileUrl.toString(QUrl::FullyEncoded);
    const QString component = text.section(QLatin1Char('/'), -1);
    const QString decoded = QUrl::fromPercentEncoding(component.toUtf8());
    return decoded.isEmpty() ? component : decoded;
}
} // namespace

DropboxUploadElement::DropboxUploadElement(const QUrl &fileUrl_,
                                           const std::shared_ptr<DropboxFileElement> &destination)
    : DropboxFileElement(destination ? destination->accountId : QUuid(),
                         fileUrl_.toString(QUrl::FullyEncoded), uploadName(fileUrl_),
                         DropboxUtil::iconName(uploadName(fileUrl_)), false,
                         childPath(destination ? destination->path : QString(), uploadName(fileUrl_)))
    , m_fileUrl(fileUrl_)
{
    // Without a destination the row has a null account id and no parent.
    if (destination)
        adoptParent(destination);
}
