#ifndef DQX_TESTS_SUPPORT_RAISED_H
#define DQX_TESTS_SUPPORT_RAISED_H

#include <functional>

namespace dqx::test {

// The error code the work raised, or 0 when it raised none.
inline int Raised(const std::function<void()>& work) {
    try {
        work();
    } catch (int code) {
        return code;
    }
    return 0;
}

}  // namespace dqx::test

#endif
