// A small X client for the desktop tests: a window that starts a drag of the files named on the
// command line when the left button is pressed and moved on it. "--own-rows" adds the outline's
// row type, "--text" drags plain text instead of files.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

namespace {
class Source : public QWidget
{
public:
    Source(QStringList files, bool ownRows, bool text)
        : m_files(std::move(files))
        , m_ownRows(ownRows)
        , m_text(text)
    {
        setWindowTitle(QStringLiteral("Drag Source"));
        resize(200, 150);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override { m_pressed = event->position().toPoint(); }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!(event->buttons() & Qt::LeftButton)
            || (event->position().toPoint() - m_pressed).manhattanLength()
                < QApplication::startDragDistance())
            return;
        auto *data = new QMimeData;
        if (m_text) {
            data->setText(QStringLiteral("some words"));
        } else {
            QList<QUrl> urls;
            for (const QString &file : std::as_const(m_files))
                urls << QUrl::fromLocalFile(file);
            data->setUrls(urls);
        }
        if (m_ownRows)
            data->setData(QStringLiteral("com.vantrelso.Perchly.outline.item"), "rows");
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        const Qt::DropAction result =
            drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
        qInfo("drop result %d", int(result));
    }

private:
    QStringList m_files;
    bool m_ownRows;
    bool m_text;
    QPoint m_pressed;
};
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool ownRows = args.removeAll(QStringLiteral("--own-rows")) > 0;
    const bool text = args.removeAll(QStringLiteral("--text")) > 0;
    Source source(args, ownRows, text);
    source.move(600, 300);
    source.show();
    return app.exec();
}
