#pragma once

#include <exception>

#include <QPoint>
#include <QString>

#include "sampling/pointer_reader.hpp"

namespace test_support {

// A place as the command's plain form writes it: "x y".
inline QString plain(QPoint place) {
    return QStringLiteral("%1 %2").arg(place.x()).arg(place.y());
}

// A reading in the plain form, or its failure's description: one text a test can wait for and
// show when it isn't what it should be.
inline QString reading(sampling::pointer_reader& reader) {
    try {
        const sampling::position place = reader.read_position();
        return plain({place.x, place.y});
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

} // namespace test_support
