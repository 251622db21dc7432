#include "folderuploadelement.h"

FolderUploadElement::FolderUploadElement(const CloudFileElementPtr &folder, const QUrl &url,
                                         const QString &name, TransferPipeline *pipeline)
    : CloudFileElement(folder->accountId, url.toString(QUrl::FullyEncoded), name, QStringLiteral("folder"),
                       false)
    , m_url(url)
    , m_pipeline(pipeline)
{
    parent = folder;
    account = folder->account;
}
