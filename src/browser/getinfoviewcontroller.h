#pragma once

#include "model/fileelement.h"

#include <QWidget>

class QLabel;

// The content of an element's information window: its image, name, size, kind, location and dates.
// Main thread only.
class GetInfoViewController : public QWidget
{
    Q_OBJECT
public:
    explicit GetInfoViewController(QWidget *parent = nullptr);

    QLabel *fileImageView = nullptr;
    QLabel *filenameField = nullptr;
    QLabel *sizeField = nullptr;
    QLabel *modifiedHeaderField = nullptr;
    QLabel *kindLabel = nullptr;
    QLabel *sizeLabel = nullptr;
    QLabel *whereLabel = nullptr;
    QLabel *createdLabel = nullptr;
    QLabel *modifiedLabel = nullptr;
    // The element shown. Held strongly while the window is open only (see releaseElement()).
    FileElementPtr fileElement;

    // Fills every field from `element` and titles the window "<name> Info".
    void display(const FileElementPtr &element);
    // Lets go of the element while the window is closed, so that an element and its window do not
    // keep each other alive; the fields keep what they show.
    void releaseElement();

    // "Tuesday, March 5, 2024 at 3:07 PM", in local time.
    static QString formattedDate(const QDateTime &date);
    // A byte count in decimal units ("1.2 MB", "512 bytes").
    static QString byteCountText(quint64 bytes);
    // "1,234,567 bytes (1.2 MB on disk)", grouped as the locale does.
    static QString sizeDescription(quint64 bytes);
    // "Folder" for a folder; otherwise the description of the type the name stands for, or empty
    // when no type is known.
    static QString kindDescription(const FileElement &element);

    static constexpr int imageSize = 32;

private:
    void setImage(const QIcon &icon);
    QList<QLabel *> valueFields() const;

    FileElementWeak m_shown;
    QLabel *m_modifiedHeaderCaption = nullptr;
};
