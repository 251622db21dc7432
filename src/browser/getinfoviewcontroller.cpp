/*
 * Builds and fills the content of an element's information window: a header with the image, the
 * bold name, a short size and the modified date, then a form of kind, size, location and dates.
 * The constructor creates each label once, and display() refills them for every element. A missing
 * icon is fetched later through rowIcon(), and the callback applies it only while the same element
 * is still shown. releaseElement() drops the strong reference, and the weak m_shown still
 * identifies what the window shows.
 */
#include "getinfoviewcontroller.h"

#include "alertutil.h"
#include "model/displayname.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// Plain text, so a name containing markup characters shows literally; selectable by mouse and
// keyboard so values can be copied.
QLabel *valueLabel(QWidget *parent, const QString &objectName, const QString &accessibleName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setAccessibleName(accessibleName);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}
} // namespace

GetInfoViewController::GetInfoViewController(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("GetInfoViewController"));
    fileImageView = new QLabel(this);
    fileImageView->setObjectName(QStringLiteral("fileImageView"));
    fileImageView->setFixedSize(imageSize, imageSize);
    fileImageView->setAlignment(Qt::AlignCenter);

    filenameField = valueLabel(this, QStringLiteral("filenameField"), QStringLiteral("Name"));
    // A long name wraps instead of widening the window past the screen.
    filenameField->setWordWrap(true);
    filenameField->setMaximumWidth(AlertUtil::maximumTextWidth());
    QFont bold = filenameField->font();
    bold.setBold(true);
    filenameField->setFont(bold);
    sizeField = valueLabel(this, QStringLiteral("sizeField"), QStringLiteral("Size"));
    modifiedHeaderField = valueLabel(this, QStringLiteral("modifiedHeaderField"), QStringLiteral("Modified"));
    // The caption is hidden by display() and shown again only when the element has a modification
    // date.
    modifiedHeaderField->setForegroundRole(QPalette::PlaceholderText);
    m_modifiedHeaderCaption = new QLabel(QStringLiteral("Modified:"), this);
    m_modifiedHeaderCaption->setForegroundRole(QPalette::PlaceholderText);
    m_modifiedHeaderCaption->setBuddy(modifiedHeaderField);

    kindLabel = valueLabel(this, QStringLiteral("kindLabel"), QStringLiteral("Kind"));
    sizeLabel = valueLabel(this, QStringLiteral("sizeLabel"), QStringLiteral("Size"));
    whereLabel = valueLabel(this, QStringLiteral("whereLabel"), QStringLiteral("Where"));
    whereLabel->setWordWrap(true);
    whereLabel->setMaximumWidth(AlertUtil::maximumTextWidth());
    createdLabel = valueLabel(this, QStringLiteral("createdLabel"), QStringLiteral("Created"));
    modifiedLabel = valueLabel(this, QStringLiteral("modifiedLabel"), QStringLiteral("Modified"));

    auto *nameRow = new QHBoxLayout;
    // Stretch factor 1 gives the name all spare width, keeping the short size at its natural width
    // on the right.
    nameRow->addWidget(filenameField, 1);
    nameRow->addWidget(sizeField);
    auto *heading = new QVBoxLayout;
    heading->addLayout(nameRow);
    auto *modifiedRow = new QHBoxLayout;
    modifiedRow->addWidget(m_modifiedHeaderCaption);
    modifiedRow->addWidget(modifiedHeaderField, 1);
    heading->addLayout(modifiedRow);
    auto *header = new QHBoxLayout;
    // Top alignment keeps the image beside the first line when a long name wraps onto several
    // lines.
    header->addWidget(fileImageView, 0, Qt::AlignTop);
    header->addLayout(heading, 1);

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // Each caption is made the buddy of its field, tying the two together for accessibility.
    const auto addRow = [this, form](const QString &caption, QLabel *field) {
        auto *label = new QLabel(caption, this);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    addRow(QStringLiteral("Kind:"), kindLabel);
    addRow(QStringLiteral("Size:"), sizeLabel);
    addRow(QStringLiteral("Where:"), whereLabel);
    addRow(QStringLiteral("Created:"), createdLabel);
    addRow(QStringLiteral("Modified:"), modifiedLabel);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(line);
    layout->addLayout(form);
    layout->addStretch(1);
}

// display() clears exactly these labels, so a new value label must be listed here or it keeps the
// previous element's text.
QList<QLabel *> GetInfoViewController::valueFields() const
{
    return {filenameField, sizeField,  modifiedHeaderField, kindLabel,
            sizeLabel,     whereLabel, createdLabel,        modifiedLabel};
}

QString GetInfoViewController::formattedDate(const QDateTime &date)
{
    // The English locale is fixed whatever the system locale is, so month and weekday names and
    // AM/PM are always English; the date is converted to local time first.
    return QLocale(QLocale::English)
        .toString(date.toLocalTime(), QStringLiteral("dddd, MMMM d, yyyy 'at' h:mm AP"));
}

QString GetInfoViewController::byteCountText(quint64 bytes)
{
    // SI units divide by 1000 with one decimal: 1234567 bytes gives 1.234567 MB, shown as "1.2
    // MB".
    return QLocale().formattedDataSize(qint64(bytes), 1, QLocale::DataSizeSIFormat);
}

QString GetInfoViewController::sizeDescription(quint64 bytes)
{
    return QLocale().toString(qulonglong(bytes)) + QStringLiteral(" bytes (") + byteCountText(bytes)
        + QStringLiteral(" on disk)");
}

QString GetInfoViewController::kindDescription(const FileElement &element)
{
    if (element.isFolder)
        return QStringLiteral("Folder");
    // Only the name's extension is matched, so no file content is read; when nothing matches, the
    // default type is returned and the kind becomes empty.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(element.name, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.comment() : QString();
}

void GetInfoViewController::setImage(const QIcon &icon)
{
    // Rendered at the widget's device pixel ratio, so the 32-point image stays sharp on
    // high-density screens.
    fileImageView->setPixmap(icon.pixmap(QSize(imageSize, imageSize), devicePixelRatioF()));
}

void GetInfoViewController::display(const FileElementPtr &element)
{
    // Clearing first keeps values of a previously shown element out of fields the new element has
    // no value for.
    for (QLabel *field : valueFields())
        field->clear();
    fileImageView->clear();
    m_modifiedHeaderCaption->hide();
    fileElement = element;
    // The weak copy outlives releaseElement() and lets a late icon check that this element is
    // still the one shown.
    m_shown = element;
    // A null element leaves the window with every field empty.
    if (!element)
        return;

    QIcon icon = element->icon();
    if (icon.isNull()) {
        // The callback holds only a guarded pointer and a weak pointer, so it keeps neither the
        // window nor the element alive.
        const QPointer<GetInfoViewController> self(this);
        const FileElementWeak requested = element;
        icon = element->rowIcon([self, requested](const QIcon &late) {
            // A window showing another element by now keeps its image.
            if (self && !requested.expired() && self->m_shown.lock() == requested.lock())
                self->setImage(late);
        });
    }
    // When rowIcon() also returns a null icon, the image stays empty until the callback arrives.
    if (!icon.isNull())
        setImage(icon);

    whereLabel->setText(AlertUtil::wrappable(displayName(element->locationDescription())));
    filenameField->setText(AlertUtil::wrappable(displayName(element->name)));
    window()->setWindowTitle(displayName(element->name) + QStringLiteral(" Info"));
    // Each missing date or size leaves its field empty; the header caption appears only together
    // with a modified date.
    if (element->createdDate)
        createdLabel->setText(formattedDate(*element->createdDate));
    if (element->lastModifiedDate) {
        const QString modified = formattedDate(*element->lastModifiedDate);
        modifiedLabel->setText(modified);
        modifiedHeaderField->setText(modified);
        m_modifiedHeaderCaption->show();
    }
    if (element->size) {
        sizeField->setText(byteCountText(*element->size));
        sizeLabel->setText(sizeDescription(*element->size));
    }
    kindLabel->setText(kindDescription(*element));
    // Set after the title, so the accessible name is "<name> Info".
    setAccessibleName(window()->windowTitle());
}

void GetInfoViewController::releaseElement()
{
    // Only the strong reference is dropped; the labels and m_shown are left as they are.
    fileElement.reset();
}
