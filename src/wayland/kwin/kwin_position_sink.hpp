#pragma once

#include <QDBusContext>
#include <QObject>
#include <QString>

namespace wayland {

class kwin_pointer_reader;

// Receives the calls of the reader's KWin script on a thread of its own with an event loop: the
// sampling thread has none, and the UI thread may be busy.
//
// Any program on the session bus can call an object that is registered there, and could make
// the reader report a position of its choosing: only calls from the bus connection that owns
// KWin's name are taken (KWin's callDBus sends on the same connection that holds the name),
// and every other caller gets an error. Everything here runs on the object's own thread once
// that has started, so what it trusts needs no lock.
class kwin_position_sink final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.mousecoords.KWinPointer")

public:
    explicit kwin_position_sink(kwin_pointer_reader& reader);

    // The unique bus name that owns KWin's name now; empty while no KWin is on the bus.
    void trust(const QString& kwin_owner) { kwin_owner_ = kwin_owner; }

public slots:
    // KWin 5 hands the position over as whole numbers, KWin 6 as a QPointF's doubles; the
    // outputs are the script's list of their rectangles.
    Q_SCRIPTABLE void position(int x, int y, const QString& outputs);
    Q_SCRIPTABLE void position(double x, double y, const QString& outputs);
    // Two numbers alone: what the script of an earlier release sent, and what another program
    // is likeliest to try. Taken from no one; answered with the same refusal as any other
    // caller's, rather than leave the bus library to log each call as one it can't place.
    Q_SCRIPTABLE void position(int x, int y);
    Q_SCRIPTABLE void position(double x, double y);

private:
    bool is_from_kwin();

    kwin_pointer_reader& reader_;
    QString kwin_owner_;
};

// Whether one of the outputs holds the pixel, from the script's list of their rectangles in
// the layout's logical pixels ([[x, y, width, height], ...] in JSON). A list that is empty or
// not as expected tells nothing, and then the answer is yes.
[[nodiscard]] bool is_on_an_output(const QString& outputs, int x, int y);

} // namespace wayland
