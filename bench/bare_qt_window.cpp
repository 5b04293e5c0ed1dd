// The yardstick for start-up time: a Qt window with nothing in it.
#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(400, 350);
    window.show();
    return QApplication::exec();
}
