#pragma once

#include <atomic>

#include "forwarding_ops.hpp"

namespace test_support {

// Counts how often the output is cleared: one clear is one call of the start action that got
// past its guard.
class counting_ops final : public forwarding_ops {
public:
    using forwarding_ops::forwarding_ops;
    std::atomic<int> clears{0};

    void clear_output() override {
        ++clears;
        forwarding_ops::clear_output();
    }
};

} // namespace test_support
