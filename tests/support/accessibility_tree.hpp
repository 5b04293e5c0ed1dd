#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace test_support {

// The session's accessibility bus as a screen reader walks it: its applications, their
// controls found by name and role, and what a screen reader can read and do with them.
class accessibility_tree {
public:
    // An accessible object: the bus name of its application's connection, and its path.
    struct node {
        QString service;
        QString path;
    };

    // Connects to the bus that org.a11y.Bus names on the session bus.
    accessibility_tree();
    ~accessibility_tree();
    accessibility_tree(const accessibility_tree&) = delete;
    accessibility_tree& operator=(const accessibility_tree&) = delete;

    // Why the tree can't be read or a search found nothing; empty when nothing failed.
    [[nodiscard]] const QString& error() const { return error_; }

    // The application whose connection to the accessibility bus is the process's.
    [[nodiscard]] std::optional<node> application_of(qint64 pid);
    // The application of that name (Qt's application name, "gnome-shell").
    [[nodiscard]] std::optional<node> application_named(const QString& name);
    // The first control under `from` of that name and one of those roles. A role may go by
    // more than one name: at-spi2-core 2.56 calls a push button "button".
    [[nodiscard]] std::optional<node> find(const node& from, const QString& name,
                                           const QStringList& roles);

    // Its state has SHOWING, which hidden controls lack.
    [[nodiscard]] bool is_shown(const node& control) const;
    // Its state has ENABLED: a disabled button lacks it.
    [[nodiscard]] bool is_enabled(const node& control) const;
    // The text of an entry or the output area, whole.
    [[nodiscard]] std::optional<QString> text(const node& control) const;
    // The text an entry holds, set as a screen reader's user sets it.
    [[nodiscard]] bool set_text(const node& control, const QString& text) const;
    // The control's first action, a button's press.
    [[nodiscard]] bool press(const node& control) const;
    // What a screen reader asks of a text around an offset: `method` is GetTextAtOffset,
    // GetTextBeforeOffset or GetTextAfterOffset, `boundary` an AT-SPI boundary type (0 to 6).
    // Nothing when the application gave no answer in time.
    [[nodiscard]] std::optional<QString> text_around(const node& control, const QString& method,
                                                     int offset, unsigned boundary) const;

private:
    [[nodiscard]] QDBusMessage
    call(const node& at, const QString& method, const QVariantList& arguments = {},
         const QString& interface = QStringLiteral("org.a11y.atspi.Accessible")) const;
    [[nodiscard]] std::vector<node> children(const node& at) const;
    [[nodiscard]] QString name_of(const node& at) const;
    [[nodiscard]] std::optional<node> search(const node& at, const QString& name,
                                             const QStringList& roles) const;
    [[nodiscard]] bool has_state(const node& at, unsigned state) const;
    [[nodiscard]] std::vector<node> applications();

    QString connection_name_;
    QDBusConnection bus_{QString()};
    QString error_;
};

// The roles of an entry and of a push button, each under both of its names.
[[nodiscard]] QStringList entry_roles();
[[nodiscard]] QStringList button_roles();

} // namespace test_support
