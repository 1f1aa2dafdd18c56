// A link-time seam (-Wl,--wrap=SYMBOL) stands in for a function by its C++
// symbol. That symbol changes with the function's signature, and the wrap
// would then silently stop taking effect; KEM_CHECK_LINK_SEAM fails the build
// instead: the function and its stand-in must keep one type.
#ifndef KEM_TESTS_SUPPORT_LINK_SEAM_H
#define KEM_TESTS_SUPPORT_LINK_SEAM_H

#include <type_traits>

#define KEM_CHECK_LINK_SEAM(function, wrap)                                 \
    static_assert(std::is_same<decltype(&function), decltype(&wrap)>::value, \
                  #wrap " no longer has the type of " #function)

#endif  // KEM_TESTS_SUPPORT_LINK_SEAM_H
