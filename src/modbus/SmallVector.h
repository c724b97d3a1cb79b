#ifndef DQX_MODBUS_SMALLVECTOR_H
#define DQX_MODBUS_SMALLVECTOR_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

namespace dqx {

// A growable array of plain values that holds up to N of them inside itself
// and only moves to the heap beyond that. A request of a few registers then
// builds its packets, its check table and its data without an allocation,
// while a large request still gets all the room it needs.
//
// Once on the heap it stays there (as a vector keeps its capacity). Copies and
// moves are member-wise, so a copy never points into another's storage.
template <class T, size_t N>
class SmallVector {
    static_assert(std::is_trivially_copyable<T>::value, "SmallVector holds plain values only");
    static_assert(N > 0, "SmallVector needs inline room");

public:
    SmallVector() = default;
    // n copies of value.
    SmallVector(size_t n, const T& value) { assign(n, value); }

    T* data() { return onHeap_ ? heap_.data() : inline_.data(); }
    const T* data() const { return onHeap_ ? heap_.data() : inline_.data(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return onHeap_ ? heap_.size() : N; }

    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    T& operator[](size_t i) { return data()[i]; }
    const T& operator[](size_t i) const { return data()[i]; }

    void clear() { size_ = 0; }
    void reserve(size_t n) {
        if (n > capacity()) Grow(n);
    }
    void push_back(const T& value) {
        const T copy = value;  // value may live in the storage that grows
        if (size_ == capacity()) Grow(2 * size_);
        data()[size_++] = copy;
    }
    // Exactly n copies of value: nothing of what was held before stays visible.
    void assign(size_t n, const T& value) {
        const T copy = value;
        size_ = 0;
        reserve(n);
        std::fill_n(data(), n, copy);
        size_ = n;
    }
    // A copy of [first, last), which must not lie in this vector.
    void assign(const T* first, const T* last) {
        const size_t n = static_cast<size_t>(last - first);
        size_ = 0;
        reserve(n);
        if (n > 0) std::memcpy(static_cast<void*>(data()), first, n * sizeof(T));
        size_ = n;
    }

private:
    void Grow(size_t n) {
        std::vector<T> bigger(std::max(n, N + 1));
        std::copy(begin(), end(), bigger.begin());
        heap_.swap(bigger);
        onHeap_ = true;
    }

    std::array<T, N> inline_{};
    std::vector<T> heap_;  // the storage once more than N were needed
    size_t size_ = 0;
    bool onHeap_ = false;
};

}  // namespace dqx

#endif
