// The yardsticks for start-up time: a Qt window with nothing in it, or with one Japanese
// label (--japanese-label), which adds loading the fonts.
#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    if (argc > 1 && QByteArray(argv[1]) == "--japanese-label") {
        new QLabel(QStringLiteral("カウント回数:"), &window);
    }
    window.resize(400, 350);
    window.show();
    return QApplication::exec();
}
