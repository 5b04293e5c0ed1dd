// The script the KWin reader loads into KWin (kwin_pointer_reader.cpp): a function of its
// target, [bus name, object path, interface, the script's own name], which the reader calls with
// it. It sends KWin's cursor position to the target at once and after each move.
//
// With each position goes the list of KWin's outputs, read at the same moment, so that the
// program can tell a position that none of them holds: KWin 6 lists its outputs, KWin 5
// numbers its screens. A KWin whose scripting answers neither way sends an empty list, and
// its positions still go.
//
// A program that is killed can't unload its script, and KWin would go on calling a name that
// is gone at every move for as long as it runs: so the script asks the bus every two seconds
// whether its program is still there and, once it isn't, unloads itself through KWin's own
// scripting interface. KWin's callDBus drops failed calls without a word, so a failing
// position call can't tell the script; the bus's NameHasOwner can.
(function (target) {
    function outputs() {
        const rectangles = [];
        try {
            if (workspace.screens !== undefined) {
                const list = workspace.screens;
                for (let i = 0; i < list.length; ++i) {
                    const g = list[i].geometry;
                    rectangles.push([g.x, g.y, g.width, g.height]);
                }
            } else {
                for (let i = 0; i < workspace.numScreens; ++i) {
                    const g = workspace.clientArea(KWin.ScreenArea, i, workspace.currentDesktop);
                    rectangles.push([g.x, g.y, g.width, g.height]);
                }
            }
        } catch (e) {
            return "[]";
        }
        return JSON.stringify(rectangles);
    }
    function send() {
        const p = workspace.cursorPos;
        callDBus(target[0], target[1], target[2], "position", p.x, p.y, outputs());
    }
    workspace.cursorPosChanged.connect(send);
    send();
    const watchdog = new QTimer();
    watchdog.interval = 2000;
    watchdog.timeout.connect(function () {
        callDBus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", target[0], function (is_there) {
            if (!is_there) {
                watchdog.stop();
                workspace.cursorPosChanged.disconnect(send);
                callDBus("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                         "unloadScript", target[3]);
            }
        });
    });
    watchdog.start();
})
