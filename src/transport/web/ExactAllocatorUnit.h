#pragma once

// Internal to the web door: included by transport's own units only.

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <memory>
#include <utility>

namespace tavrel {

// Gives what is asked for, where Asio would hand an operation the last freed
// block of another if it is large enough: the wait of an idle connection
// lasts as long as the connection stays idle, and keeps its own size only.
template <class T> struct TExactAllocator {
    using value_type = T;
    TExactAllocator() = default;
    template <class U> TExactAllocator(const TExactAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) { std::allocator<T>().deallocate(p, n); }
    template <class U> bool operator==(const TExactAllocator<U>&) const noexcept { return true; }
    template <class U> bool operator!=(const TExactAllocator<U>&) const noexcept { return false; }
};

// A wait's handler whose operation is allocated by TExactAllocator.
template <class Handler> struct TExactlyAllocated {
    using allocator_type = TExactAllocator<void>;
    allocator_type get_allocator() const noexcept { return {}; }
    void operator()(boost::system::error_code ec) { handler(ec); }
    Handler handler;
};

template <class Handler> TExactlyAllocated<Handler> ExactlyAllocated(Handler handler) {
    return {std::move(handler)};
}

} // namespace tavrel
