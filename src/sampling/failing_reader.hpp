#pragma once

#include <string>

#include "sampling/pointer_reader.hpp"

namespace sampling {

// The reader where the pointer can't be read: a desktop that lets no ordinary program read it,
// or a part of the program that asking needs and that can't be loaded. Every reading fails with
// the same description, so that a run ends at its first sample with why, rather than report a
// position the session's X server can't know.
class failing_reader final : public pointer_reader {
public:
    explicit failing_reader(std::string description);

    position read_position() override;

private:
    std::string description_;
};

} // namespace sampling
