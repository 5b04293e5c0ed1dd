// Compiled into each program, whose place in the installation decides where its modules are:
// MOUSE_COORDS_MODULE_DIR is that folder, relative to the program's own.
#include "desktop_readers.hpp"

#include <stdexcept>

#include <dlfcn.h>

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

std::unique_ptr<sampling::pointer_reader> made(sampling::pointer_reader* reader) {
    return std::unique_ptr<sampling::pointer_reader>(reader);
}

} // namespace

std::optional<wayland::compositor_answer> ask_compositor() {
    std::optional<wayland::compositor_answer> answer;
    module_entry<entry::ask_compositor>(wayland_module, entry::ask_compositor_name)(&answer);
    return answer;
}

std::unique_ptr<sampling::pointer_reader>
make_compositor_reader(const compositor_reader_setup& setup) {
    return made(module_entry<entry::make_compositor_reader>(
        wayland_module, entry::make_compositor_reader_name)(&setup));
}

bus_facts ask_session_bus() {
    bus_facts facts;
    module_entry<entry::ask_session_bus>(desktop_module, entry::ask_session_bus_name)(&facts);
    return facts;
}

std::unique_ptr<sampling::pointer_reader> make_kwin_reader() {
    return made(module_entry<entry::make_reader>(desktop_module, entry::make_kwin_reader_name)());
}

std::unique_ptr<sampling::pointer_reader> make_mutter_reader() {
    return made(module_entry<entry::make_reader>(mutter_module, entry::make_mutter_reader_name)());
}

std::unique_ptr<sampling::pointer_reader> make_hyprland_reader(const socket_place& socket) {
    return made(module_entry<entry::make_reader_at>(desktop_module,
                                                    entry::make_hyprland_reader_name)(&socket));
}

std::unique_ptr<sampling::pointer_reader> make_wayfire_reader(const socket_place& socket) {
    return made(module_entry<entry::make_reader_at>(desktop_module,
                                                    entry::make_wayfire_reader_name)(&socket));
}

wayland::wayfire_answer wayfire_answers(const socket_place& socket) {
    return module_entry<entry::answers_at>(desktop_module, entry::wayfire_answers_name)(&socket);
}

} // namespace session
