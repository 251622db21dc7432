#pragma once

#include "cloudfileelement.h"
#include "transferpipeline.h"
#include "uploadelement.h"

// The row that stands for a local folder while its cloud folder is being created. It carries
// the folder upload's record until the cloud folder arrives and takes its place; if the folder
// cannot be created it stays, showing the error, until the user clears it. It may outlive its
// pipeline (a stored selection holds it): it then has none.
class FolderUploadElement : public CloudFileElement, public UploadElement
{
public:
    FolderUploadElement(const CloudFileElementPtr &folder, const QUrl &url, const QString &id,
                        const QString &name, TransferPipelineRef pipeline);

    QUrl fileUrl() const override { return m_url; }
    TransferPipeline *transferPipeline() const override { return m_pipeline.get(); }
    bool showsInfo() const override { return false; }
    bool isModifiable() const override { return false; }
    bool canShareLink() const override { return false; }

private:
    const QUrl m_url;
    const TransferPipelineRef m_pipeline;
};
