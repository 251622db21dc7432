// Build tool: renders the program's SVG icon as square PNG files of the given sizes.
// Usage: perchly-render-icon <icon.svg> <output-folder> <size>...; writes <size>.png each.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

// Loads the SVG once, makes sure the output folder exists, then for each size argument paints the
// whole drawing, antialiased, onto a transparent square image and saves it as a PNG. Exit code 2
// means bad arguments and 1 means an unreadable icon or an unwritable folder or file.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: perchly-render-icon ICON.svg FOLDER SIZE...\n");
        return 2;
    }
    QSvgRenderer renderer(args.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "perchly-render-icon: cannot read %s\n", qPrintable(args.at(1)));
        return 1;
    }
    const QDir folder(args.at(2));
    if (!folder.mkpath(QStringLiteral(".")))
        return 1;
    for (const QString &sizeText : args.mid(3)) {
        bool ok = false;
        const int size = sizeText.toInt(&ok);
        // A bad size stops the run here, and PNGs already written for earlier sizes stay.
        if (!ok || size <= 0)
            return 2;
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        // The name uses the argument text as given, so "064" writes 064.png for a 64-pixel image.
        const QString path = folder.filePath(sizeText + QStringLiteral(".png"));
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "perchly-render-icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
