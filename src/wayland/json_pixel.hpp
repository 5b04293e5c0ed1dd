#pragma once

#include <cmath>
#include <optional>

#include <string>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>

namespace wayland {

// A coordinate of a compositor's JSON answer, in whole logical pixels: a fractional one is in
// the pixel that holds it, as the X server counts it, also left of and above the origin. None
// where the key holds no finite number of a sensible size.
inline std::optional<int> json_pixel(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    const double number = value.toDouble(NAN);
    if (!value.isDouble() || !std::isfinite(number) || std::abs(number) > 1e9) {
        return std::nullopt;
    }
    return static_cast<int>(std::floor(number));
}

// A compositor's answer as JSON, read in place.
inline QJsonDocument json_of(const std::string& answer) {
    return QJsonDocument::fromJson(
        QByteArray::fromRawData(answer.data(), static_cast<qsizetype>(answer.size())));
}

} // namespace wayland
