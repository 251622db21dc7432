/*
 * A QMainWindow that emits willClose before every close and frameChanged after every move or
 * resize, for its owner to save its frame.
 */
#include "mainwindow.h"

#include <QCloseEvent>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Perchly"));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    emit willClose();
    QMainWindow::closeEvent(event);
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    emit frameChanged();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    emit frameChanged();
}
