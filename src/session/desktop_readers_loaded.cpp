// Compiled into each program, whose place in the installation decides where its modules are:
// MOUSE_COORDS_MODULE_DIR is that folder, relative to the program's own.
#include "desktop_readers.hpp"

#include <stdexcept>
#include <utility>

#include <dlfcn.h>

#include "session/module_entries.hpp"
#include "session/program_files.hpp"

namespace session {
namespace {

// Loads a module once (dlopen counts the loads of a file) and never unloads it: the readers'
// code lives in it until the program ends.
template <typename Entry> Entry module_entry(const char* module, const char* name) {
    const std::string file = own_directory() + "/" MOUSE_COORDS_MODULE_DIR "/" + module;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = handle != nullptr ? dlsym(handle, name) : nullptr;
    if (entry == nullptr) {
        // Modules load on the main thread, as the program starts or a session asks.
        const char* why = dlerror(); // NOLINT(concurrency-mt-unsafe)
        throw std::runtime_error("プログラムの部品（" + file + "）を読み込めません（" +
                                 (why != nullptr ? why : "") + "）");
    }
    return reinterpret_cast<Entry>(entry);
}

// What a module's entry said of a call that it couldn't make, as this program's own error.
[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error(why.empty() ? "不明なエラー" : why);
}

// Calls a module's entry and throws here what it says went wrong there.
template <typename Entry, typename... Arguments>
void call(const char* module, const char* name, Arguments... arguments) {
    std::string why;
    if (!module_entry<Entry>(module, name)(arguments..., &why)) {
        fail(why);
    }
}

// A module's reader as the program's: its failures thrown here.
class loaded_reader final : public sampling::pointer_reader {
public:
    explicit loaded_reader(std::unique_ptr<entry::module_reader> reader)
        : reader_(std::move(reader)) {}

    sampling::position read_position() override {
        sampling::position at;
        std::string why;
        if (!reader_->read_position(&at, &why)) {
            fail(why);
        }
        return at;
    }
    void run_begins(std::chrono::nanoseconds interval) noexcept override {
        reader_->run_begins(interval);
    }
    void run_ended() noexcept override { reader_->run_ended(); }
    void release() noexcept override { reader_->release(); }

private:
    std::unique_ptr<entry::module_reader> reader_;
};

template <typename Entry, typename... Arguments>
std::unique_ptr<sampling::pointer_reader> made(const char* module, const char* name,
                                               Arguments... arguments) {
    entry::module_reader* reader = nullptr;
    call<Entry>(module, name, arguments..., &reader);
    std::unique_ptr<entry::module_reader> owned(reader);
    return std::make_unique<loaded_reader>(std::move(owned));
}

} // namespace

std::optional<wayland::compositor_answer> ask_compositor() {
    std::optional<wayland::compositor_answer> answer;
    call<entry::ask_compositor>(wayland_module, entry::ask_compositor_name, &answer);
    return answer;
}

std::unique_ptr<sampling::pointer_reader>
make_compositor_reader(const compositor_reader_setup& setup) {
    return made<entry::make_compositor_reader>(wayland_module, entry::make_compositor_reader_name,
                                               &setup);
}

bus_facts ask_session_bus() {
    bus_facts facts;
    call<entry::ask_session_bus>(desktop_module, entry::ask_session_bus_name, &facts);
    return facts;
}

std::unique_ptr<sampling::pointer_reader> make_kwin_reader() {
    return made<entry::make_reader>(desktop_module, entry::make_kwin_reader_name);
}

std::unique_ptr<sampling::pointer_reader> make_mutter_reader() {
    return made<entry::make_reader>(mutter_module, entry::make_mutter_reader_name);
}

std::unique_ptr<sampling::pointer_reader> make_hyprland_reader(const socket_place& socket) {
    return made<entry::make_reader_at>(desktop_module, entry::make_hyprland_reader_name, &socket);
}

std::unique_ptr<sampling::pointer_reader> make_wayfire_reader(const socket_place& socket) {
    return made<entry::make_reader_at>(desktop_module, entry::make_wayfire_reader_name, &socket);
}

wayland::wayfire_answer wayfire_answers(const socket_place& socket) {
    wayland::wayfire_answer answer{};
    call<entry::answers_at>(desktop_module, entry::wayfire_answers_name, &socket, &answer);
    return answer;
}

} // namespace session
