// The one way to read bytes that came from a database file.
//
// Every length and offset in a damaged file may lie, so every access here is
// checked against the span it reads from: a read that does not fit yields 0
// (or a shorter span) and marks the reader as having overrun, never a read
// outside the buffer. Values are little-endian, as on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mdf {

class ByteSpan {
public:
    ByteSpan() = default;
    ByteSpan(const uint8_t* data, size_t size) : data_(size ? data : nullptr), size_(data ? size : 0) {}

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // True when [offset, offset + n) lies inside the span; cannot overflow.
    bool has(size_t offset, size_t n) const { return n <= size_ && offset <= size_ - n; }

    uint8_t u8(size_t off) const { return has(off, 1) ? data_[off] : 0; }
    uint16_t u16(size_t off) const {
        return has(off, 2) ? uint16_t(data_[off] | (data_[off + 1] << 8)) : 0;
    }
    uint32_t u32(size_t off) const {
        if (!has(off, 4)) return 0;
        return uint32_t(data_[off]) | (uint32_t(data_[off + 1]) << 8) |
               (uint32_t(data_[off + 2]) << 16) | (uint32_t(data_[off + 3]) << 24);
    }
    uint64_t u64(size_t off) const {
        if (!has(off, 8)) return 0;
        return uint64_t(u32(off)) | (uint64_t(u32(off + 4)) << 32);
    }
    int16_t i16(size_t off) const { return int16_t(u16(off)); }
    int32_t i32(size_t off) const { return int32_t(u32(off)); }
    int64_t i64(size_t off) const { return int64_t(u64(off)); }

    // Reads n bytes (1..8) as an unsigned little-endian number; 0 when they do not fit.
    uint64_t uN(size_t off, size_t n) const {
        if (n == 0 || n > 8 || !has(off, n)) return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= uint64_t(data_[off + i]) << (8 * i);
        return v;
    }

    // The part of [offset, offset + n) that lies inside the span (possibly empty).
    ByteSpan sub(size_t offset, size_t n) const {
        if (offset >= size_) return ByteSpan();
        size_t avail = size_ - offset;
        return ByteSpan(data_ + offset, n < avail ? n : avail);
    }
    ByteSpan from(size_t offset) const { return offset >= size_ ? ByteSpan() : ByteSpan(data_ + offset, size_ - offset); }

    // Copies what fits of [offset, offset + n) into out and zero-fills the rest,
    // the way a short read of a file leaves a cleared buffer.
    size_t copyTo(size_t offset, size_t n, void* out) const {
        ByteSpan part = sub(offset, n);
        if (part.size()) std::memcpy(out, part.data(), part.size());
        if (part.size() < n) std::memset(static_cast<uint8_t*>(out) + part.size(), 0, n - part.size());
        return part.size();
    }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// A cursor over a span. Reads past the end return 0 and set overrun(), so a
// parser can read a whole structure and check once at the end.
class ByteReader {
public:
    explicit ByteReader(ByteSpan span, size_t pos = 0) : span_(span), pos_(pos) {}

    size_t pos() const { return pos_; }
    void seek(size_t pos) { pos_ = pos; }
    void skip(size_t n) { pos_ = (n > SIZE_MAX - pos_) ? SIZE_MAX : pos_ + n; }
    size_t remaining() const { return pos_ < span_.size() ? span_.size() - pos_ : 0; }
    bool overrun() const { return overrun_; }
    bool atEnd() const { return pos_ >= span_.size(); }
    ByteSpan span() const { return span_; }

    uint8_t u8() { return take<uint8_t>(1, [&](size_t o) { return span_.u8(o); }); }
    uint16_t u16() { return take<uint16_t>(2, [&](size_t o) { return span_.u16(o); }); }
    uint32_t u32() { return take<uint32_t>(4, [&](size_t o) { return span_.u32(o); }); }
    uint64_t u64() { return take<uint64_t>(8, [&](size_t o) { return span_.u64(o); }); }
    ByteSpan bytes(size_t n) {
        ByteSpan s = span_.sub(pos_, n);
        if (s.size() < n) overrun_ = true;
        skip(n);
        return s;
    }

private:
    template <class T, class F>
    T take(size_t n, F read) {
        if (!span_.has(pos_, n)) {
            overrun_ = true;
            skip(n);
            return 0;
        }
        T v = read(pos_);
        pos_ += n;
        return v;
    }

    ByteSpan span_;
    size_t pos_ = 0;
    bool overrun_ = false;
};

}  // namespace mdf
