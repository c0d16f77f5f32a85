// A value an endpoint read from a request ahead of the operation that uses it, or the failure
// that reading raised. The operation takes the value with get() at the step where it needs it,
// and a failure is raised there: a request with a fault is refused at the same step, after the
// same statements and with the same message, as if the operation had read the request itself.
//
//   auto unidades = erp::deferred([&] { return checkUnidades(det); });  // never raises
//   ...
//   const double u = unidades.get();  // raises what checkUnidades raised
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

namespace erp {

template <class T>
class Deferred {
public:
    Deferred() = default;
    explicit Deferred(T value) : value_(std::move(value)) {}

    // The value that `read` returns, or the failure it raises.
    template <class Read>
    static Deferred of(Read&& read) {
        Deferred d;
        try {
            d.value_ = std::forward<Read>(read)();
        } catch (...) {
            d.error_ = std::current_exception();
        }
        return d;
    }

    const T& get() const {
        if (error_) std::rethrow_exception(error_);
        return value_;
    }

private:
    T value_{};
    std::exception_ptr error_;
};

template <class Read>
auto deferred(Read&& read) {
    return Deferred<std::decay_t<std::invoke_result_t<Read&>>>::of(std::forward<Read>(read));
}

}  // namespace erp
