// Compiled into each program, whose place in the installation decides where its modules are:
// MOUSE_COORDS_MODULE_DIR is that folder, relative to the program's own.
#include "mutter_reader_maker.hpp"

#include <stdexcept>
#include <string>

#include <dlfcn.h>

#include "session/program_files.hpp"

namespace wayland {
namespace {

constexpr const char* module_name = "mutter-reader.so";

// Where the module can't be loaded (a broken installation), every reading says why, as a
// failing run does.
class failing_reader final : public sampling::pointer_reader {
public:
    explicit failing_reader(std::string description)
        : description_(std::move(description)) {}
    sampling::position read_position() override { throw std::runtime_error(description_); }

private:
    std::string description_;
};

} // namespace

std::unique_ptr<sampling::pointer_reader> make_mutter_reader() {
    const std::string file =
        session::own_directory() + "/" MOUSE_COORDS_MODULE_DIR "/" + module_name;
    // Never closed: the reader's code lives in it until the program ends.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* entry = module != nullptr ? dlsym(module, make_mutter_reader_symbol) : nullptr;
    if (entry == nullptr) {
        const char* why = dlerror();
        return std::make_unique<failing_reader>("GNOME 用の読み取り部品（" + file +
                                                "）を読み込めません（" +
                                                (why != nullptr ? why : "") + "）");
    }
    return std::unique_ptr<sampling::pointer_reader>(
        reinterpret_cast<make_mutter_reader_entry>(entry)());
}

} // namespace wayland
