// The rule for callables handed to helpers that run them while their caller is suspended.
// GCC 12 destroys a temporary closure (or any other aggregate) that owns values twice when it
// is created inside a co_await expression, so such a callable must be a named object.
#pragma once

#include <type_traits>

namespace pel {

// A callable that may be written inline in a co_await expression: one passed by name (an
// lvalue, which the helper copies) or one that owns nothing that needs destroying, such as a
// lambda capturing only by reference.
template <class F>
inline constexpr bool kAwaitSafeCallable =
    std::is_lvalue_reference_v<F> || std::is_trivially_destructible_v<std::remove_cvref_t<F>>;

}  // namespace pel
