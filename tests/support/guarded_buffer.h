// A character buffer that ends at an inaccessible page: a routine that writes (or reads) even one
// character past the end raises an access violation at the faulting instruction, which the crash report
// names at once, instead of leaving a stray character for some later check to notice or miss.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace support {

// Exactly `chars` characters, filled with `fill`, whose last character is the last one before a
// PAGE_NOACCESS page. Released at the end of the scope. A write just before the start is not caught:
// the start lies inside the committed pages wherever the size is not a whole number of pages.
class GuardedBuffer {
  public:
    explicit GuardedBuffer(size_t chars, wchar_t fill = L'#');
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    // True when the pages were reserved and the guard page protected; check it before any use.
    bool Ready() const {
        return data_ != nullptr;
    }
    wchar_t* Data() const {
        return data_;
    }
    size_t Chars() const {
        return chars_;
    }
    wchar_t& operator[](size_t index) const {
        return data_[index];
    }
    // Every character `fill`, no terminator anywhere.
    void Fill(wchar_t fill) const;
    // `text` and its terminator at the start; false (and nothing written) when they do not fit.
    bool Set(const std::wstring& text) const;
    // The characters before the first terminator, read no further than the buffer; `terminated` tells
    // whether there was one.
    std::wstring Text(bool* terminated = nullptr) const;

  private:
    void* pages_ = nullptr;
    wchar_t* data_ = nullptr;
    size_t chars_ = 0;
};

} // namespace support
