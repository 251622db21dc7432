#pragma once

#include <QObject>

class DriveService : public QObject
{
    Q_OBJECT
};
