#include "uploadchooser.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {
const QString uploadTitle()
{
    return QStringLiteral("Upload");
}
} // namespace

UploadChooser::UploadChooser(QWidget *parent)
    : QFileDialog(parent, uploadTitle())
{
    setObjectName(QStringLiteral("uploadChooser"));
    // The portal and platform dialogs cannot mix files and folders; this one can.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFiles);
    setLabelText(QFileDialog::Accept, uploadTitle());
    // The dialog renames its button "Open" whenever a folder is selected; here a selected folder
    // is uploaded, so the button keeps saying so.
    for (auto *view : findChildren<QAbstractItemView *>()) {
        if (view->selectionModel())
            connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                    [this] { QTimer::singleShot(0, this, [this] { keepAcceptLabel(); }); });
    }
    if (auto *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        connect(edit, &QLineEdit::textChanged, this,
                [this] { QTimer::singleShot(0, this, [this] { keepAcceptLabel(); }); });
}

void UploadChooser::keepAcceptLabel()
{
    if (auto *box = findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))) {
        for (QAbstractButton *button : box->buttons()) {
            if (box->buttonRole(button) == QDialogButtonBox::AcceptRole)
                button->setText(uploadTitle());
        }
    }
}

UploadChooser *UploadChooser::choose(QWidget *parent, std::function<void(const QList<QUrl> &)> completion)
{
    auto *chooser = new UploadChooser(parent);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    connect(chooser, &UploadChooser::chosen, chooser,
            [completion = std::move(completion)](const QList<QUrl> &urls) {
                if (completion && !urls.isEmpty())
                    completion(urls);
            });
    chooser->open();
    return chooser;
}

QList<QUrl> UploadChooser::chosenUrls() const
{
    QList<QUrl> urls;
    for (const QString &path : selectedFiles()) {
        const QFileInfo info(QDir(directory()).absoluteFilePath(path));
        // The folder being shown is what selectedFiles() names when nothing is selected.
        if (info.exists() && QDir(info.absoluteFilePath()) != directory())
            urls.append(QUrl::fromLocalFile(info.absoluteFilePath()));
    }
    return urls;
}

void UploadChooser::accept()
{
    const auto *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    const bool opensFolder = edit && edit->text().endsWith(u'/');
    const QList<QUrl> urls = opensFolder ? QList<QUrl>() : chosenUrls();
    if (urls.isEmpty()) {
        // Nothing to upload yet: a typed folder path opens that folder, as usual.
        QFileDialog::accept();
        return;
    }
    emit chosen(urls);
    QDialog::accept();
}
