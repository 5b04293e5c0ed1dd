/*
 * Installs Qt's qtbase catalogue for Japanese on the application object, which must exist by then.
 */
#include "japanese_qt_texts.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool install_japanese_qt_texts(QObject* parent) {
    auto* catalogue = new QTranslator(parent);
    if (!catalogue->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                         QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Deleted at once, since parent would otherwise keep the empty translator until its own
        // end.
        delete catalogue;
        return false;
    }
    return QCoreApplication::installTranslator(catalogue);
}
