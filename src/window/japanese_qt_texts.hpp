#pragma once

class QObject;

// Loads Qt's own Japanese catalogue (the edit menus of the entries and the output area, the
// input method's texts), whatever the session's locale: the whole window is Japanese. Returns
// false, leaving Qt's English texts, when the catalogue isn't installed. The catalogue lives
// as long as parent.
bool install_japanese_qt_texts(QObject* parent);
