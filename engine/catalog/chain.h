// A catalogue list: records appended at the tail, owned by the list, with
// stable addresses (readers keep pointers to the record they are filling).
#pragma once

#include <cstddef>
#include <list>

template <class T>
class CChain {
public:
    using iterator = typename std::list<T>::iterator;
    using const_iterator = typename std::list<T>::const_iterator;

    // Creates an empty record at the tail and returns it for the caller to fill.
    T& Append() {
        items_.emplace_back();
        return items_.back();
    }
    T* First() { return items_.empty() ? nullptr : &items_.front(); }
    T* Last() { return items_.empty() ? nullptr : &items_.back(); }
    const T* First() const { return items_.empty() ? nullptr : &items_.front(); }
    const T* Last() const { return items_.empty() ? nullptr : &items_.back(); }
    bool IsEmpty() const { return items_.empty(); }
    size_t Count() const { return items_.size(); }
    void Clear() { items_.clear(); }
    iterator erase(iterator it) { return items_.erase(it); }
    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    std::list<T>& Items() { return items_; }
    const std::list<T>& Items() const { return items_; }

private:
    std::list<T> items_;
};
