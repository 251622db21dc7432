#include "folderuploadelement.h"

FolderUploadElement::FolderUploadElement(const CloudFileElementPtr &folder, const QUrl &url,
                                         const QString &id, const QString &name, TransferPipelineRef pipeline)
    : CloudFileElement(folder->accountId, id, name, QStringLiteral("folder"), false)
    , m_url(url)
    , m_pipeline(std::move(pipeline))
{
    parent = folder;
    account = folder->account;
}
