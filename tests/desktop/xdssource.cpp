// A stand-in for another program that offers a file by direct save: a window that starts a drag of
// one promised file when pressed. The destination the drop target names gets the given bytes.
// Usage: xdssource <file name> <content>
#include "browser/filepromisemimedata.h"

#include <QApplication>
#include <QDrag>
#include <QFile>
#include <QMouseEvent>
#include <QWidget>

#include <cstdio>

namespace {
class SourceWindow : public QWidget
{
public:
    SourceWindow(QString name, QByteArray content)
        : m_name(std::move(name))
        , m_content(std::move(content))
    {
        setWindowTitle(QStringLiteral("XDS Source"));
        resize(220, 160);
    }

protected:
    void mousePressEvent(QMouseEvent *) override
    {
        auto *data = new FilePromiseMimeData(this);
        const QByteArray content = m_content;
        data->addPromise({m_name, false, [content](const QUrl &destination, PromisedFile::Done done) {
                              std::printf("asked to save into %s\n", destination.toEncoded().constData());
                              std::fflush(stdout);
                              QFile file(destination.toLocalFile());
                              if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
                                  done(file.errorString());
                                  return;
                              }
                              done(std::nullopt);
                          }});
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
        std::printf("drag ended\n");
        std::fflush(stdout);
    }

private:
    QString m_name;
    QByteArray m_content;
};
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return 2;
    SourceWindow window(QString::fromUtf8(argv[1]), QByteArray(argv[2]));
    window.show();
    return app.exec();
}
