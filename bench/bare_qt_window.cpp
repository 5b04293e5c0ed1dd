// The yardsticks for start-up time: a Qt window with nothing in it, with one Japanese label
// (--japanese-label), which adds loading the fonts, or with the window's widgets, captions and
// layout (--same-widgets) and nothing behind them: no pointer reader, no run, no catalogue.
#include <QApplication>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

namespace {

// Every widget is parented to the window or to the button row, so Qt deletes them along with the
// window and nothing here needs freeing.
void add_same_widgets(QWidget& window) {
    window.setWindowTitle(QStringLiteral("マウス座標取得プログラム"));
    auto* frame_buttons = new QWidget(&window);
    auto* buttons = new QHBoxLayout(frame_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    buttons->addSpacing(5);
    buttons->addWidget(new QPushButton(QStringLiteral("開始"), frame_buttons));
    buttons->addSpacing(10);
    auto* stop = new QPushButton(QStringLiteral("停止"), frame_buttons);
    stop->setEnabled(false);
    buttons->addWidget(stop);
    buttons->addSpacing(5);

    auto* output = new QPlainTextEdit(&window);
    output->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    output->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QFontMetrics metrics(output->font());
    // Frame and document margin lie on both sides, hence twice each: a frame of 1 and a document
    // margin of 4 give 2 + 8 = 10.
    const int margin =
        2 * output->frameWidth() + 2 * static_cast<int>(output->document()->documentMargin());
    // The size follows the box's own font: 40 digits wide and 12 lines high. With digits 8 wide
    // and a margin of 10 the width is 40 * 8 + 10 = 330.
    output->setFixedSize(40 * metrics.horizontalAdvance(QLatin1Char('0')) + margin,
                         12 * metrics.lineSpacing() + margin);

    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // With an alignment the layout leaves a widget at its preferred width, centred, instead of
    // stretching it across the column.
    const auto add_centred = [column](QWidget* widget) {
        column->addWidget(widget, 0, Qt::AlignHCenter);
    };
    add_centred(new QLabel(QStringLiteral("カウント回数:"), &window));
    add_centred(new QLineEdit(&window));
    add_centred(new QLabel(QStringLiteral("カウント時間（秒）:"), &window));
    add_centred(new QLineEdit(&window));
    column->addSpacing(5);
    add_centred(frame_buttons);
    column->addSpacing(5);
    add_centred(new QLabel(QStringLiteral("出力:"), &window));
    add_centred(output);
    // Takes the spare height, which keeps the rows packed at the top.
    column->addStretch(1);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    // Without an argument, or with an unknown one, neither branch below is taken and the window
    // stays empty.
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--japanese-label") {
        new QLabel(QStringLiteral("カウント回数:"), &window);
    } else if (mode == "--same-widgets") {
        add_same_widgets(window);
    }
    window.resize(400, 350);
    window.show();
    return QApplication::exec();
}
