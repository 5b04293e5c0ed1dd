#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace test_support {

// A server the test starts and owns (Xvfb, a bus): it goes with the test, even when the test
// is killed or aborts, and it is ready once it has written its first line (a display number,
// a bus address) on file descriptor 3. Its standard error goes nowhere: servers warn of
// limits that are no concern of a test.
class announcing_child {
public:
    // Throws std::runtime_error naming the program when it announces nothing within 10 s.
    explicit announcing_child(std::vector<std::string> arguments);
    ~announcing_child();
    announcing_child(const announcing_child&) = delete;
    announcing_child& operator=(const announcing_child&) = delete;

    [[nodiscard]] const std::string& announcement() const { return announcement_; }
    void kill_now();

private:
    pid_t pid_ = -1;
    std::string announcement_;
};

} // namespace test_support
