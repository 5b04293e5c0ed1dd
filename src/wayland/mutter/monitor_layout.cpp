#include "monitor_layout.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QList>
#include <QSize>
#include <QString>
#include <QVariantMap>

namespace wayland {
namespace {

const std::string failure = "GNOME の画面構成（org.gnome.Mutter.DisplayConfig）を読み取れません";

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

// The current mode of each monitor by its connector, from the monitors of GetCurrentState:
// a((ssss)a(siiddada{sv})a{sv}).
std::map<std::string, QSize> current_modes(const QDBusArgument& monitors) {
    std::map<std::string, QSize> modes;
    monitors.beginArray();
    while (!monitors.atEnd()) {
        QString connector;
        QString vendor;
        QString product;
        QString serial;
        monitors.beginStructure();
        monitors.beginStructure();
        monitors >> connector >> vendor >> product >> serial;
        monitors.endStructure();
        monitors.beginArray();
        while (!monitors.atEnd()) {
            QString id;
            std::int32_t width = 0;
            std::int32_t height = 0;
            double refresh_rate = 0;
            double preferred_scale = 0;
            QList<double> supported_scales;
            QVariantMap properties;
            monitors.beginStructure();
            monitors >> id >> width >> height >> refresh_rate >> preferred_scale >>
                supported_scales >> properties;
            monitors.endStructure();
            if (properties.value(QStringLiteral("is-current")).toBool()) {
                modes[connector.toStdString()] = QSize(width, height);
            }
        }
        monitors.endArray();
        QVariantMap properties;
        monitors >> properties;
        monitors.endStructure();
    }
    monitors.endArray();
    return modes;
}

// The logical monitors of GetCurrentState: a(iiduba(ssss)a{sv}). A logical monitor's size is
// its monitor's mode, turned with it, divided by its scale where the layout is logical (as
// mutter rounds it: in single precision), in the mode's pixels where the layout is physical.
std::vector<monitor_place> places_from(const QDBusArgument& logical_monitors,
                                       const std::map<std::string, QSize>& modes,
                                       bool is_logical) {
    std::vector<monitor_place> places;
    logical_monitors.beginArray();
    while (!logical_monitors.atEnd()) {
        monitor_place place;
        double scale = 1;
        std::uint32_t transform = 0;
        bool is_primary = false;
        logical_monitors.beginStructure();
        logical_monitors >> place.x >> place.y >> scale >> transform >> is_primary;
        logical_monitors.beginArray();
        while (!logical_monitors.atEnd()) {
            QString connector;
            QString vendor;
            QString product;
            QString serial;
            logical_monitors.beginStructure();
            logical_monitors >> connector >> vendor >> product >> serial;
            logical_monitors.endStructure();
            if (place.connector.empty()) {
                place.connector = connector.toStdString();
            }
        }
        logical_monitors.endArray();
        QVariantMap properties;
        logical_monitors >> properties;
        logical_monitors.endStructure();
        if (place.connector.empty()) {
            continue;
        }
        const auto mode = modes.find(place.connector);
        if (mode == modes.end() || scale <= 0) {
            fail(failure);
        }
        // Turned by 90° or 270°, flipped or not.
        const bool is_turned = (transform & 1) != 0;
        const QSize turned = is_turned ? mode->second.transposed() : mode->second;
        const auto side = [&](int pixels) {
            return is_logical ? static_cast<std::int32_t>(std::roundf(static_cast<float>(pixels) /
                                                                      static_cast<float>(scale)))
                              : pixels;
        };
        place.width = side(turned.width());
        place.height = side(turned.height());
        // In a logical layout a stream has the monitor's physical pixels, scale to a logical
        // one; in a physical layout the layout's pixels are the monitors' own.
        place.stream_scale = is_logical ? scale : 1;
        places.push_back(std::move(place));
    }
    logical_monitors.endArray();
    return places;
}

} // namespace

std::vector<monitor_place> monitor_places(const QDBusMessage& current_state) {
    const QVariantList arguments = current_state.arguments();
    if (arguments.size() != 4 || !arguments.at(1).canConvert<QDBusArgument>() ||
        !arguments.at(2).canConvert<QDBusArgument>()) {
        fail(failure);
    }
    const auto properties = qdbus_cast<QVariantMap>(arguments.at(3));
    // 1: logical, 2: physical.
    const bool is_logical = properties.value(QStringLiteral("layout-mode")).toUInt() == 1;
    const auto modes = current_modes(arguments.at(1).value<QDBusArgument>());
    auto places = places_from(arguments.at(2).value<QDBusArgument>(), modes, is_logical);
    if (places.empty()) {
        fail("GNOME の画面構成にモニターがありません");
    }
    return places;
}

} // namespace wayland
