#include "tests/support/guarded_buffer.h"

#include <cwchar>

namespace support {

GuardedBuffer::GuardedBuffer(size_t chars, wchar_t fill) : chars_(chars) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t pageBytes = info.dwPageSize;
    const size_t bufferPages = (chars * sizeof(wchar_t) + pageBytes - 1) / pageBytes;
    // One page even for an empty buffer, so that its end still touches the guard page.
    const size_t committedBytes = (bufferPages == 0 ? 1 : bufferPages) * pageBytes;
    BYTE* pages = static_cast<BYTE*>(
        VirtualAlloc(NULL, committedBytes + pageBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (pages == NULL) {
        return;
    }
    DWORD oldProtection = 0;
    if (!VirtualProtect(pages + committedBytes, pageBytes, PAGE_NOACCESS, &oldProtection)) {
        VirtualFree(pages, 0, MEM_RELEASE);
        return;
    }
    pages_ = pages;
    // Page ends are aligned to far more than a character, so the start is aligned too.
    data_ = reinterpret_cast<wchar_t*>(pages + committedBytes) - chars;
    Fill(fill);
}

GuardedBuffer::~GuardedBuffer() {
    if (pages_ != nullptr) {
        VirtualFree(pages_, 0, MEM_RELEASE);
    }
}

void GuardedBuffer::Fill(wchar_t fill) const {
    std::wmemset(data_, fill, chars_);
}

bool GuardedBuffer::Set(const std::wstring& text) const {
    if (text.size() + 1 > chars_) {
        return false;
    }
    std::wmemcpy(data_, text.c_str(), text.size() + 1);
    return true;
}

std::wstring GuardedBuffer::Text(bool* terminated) const {
    size_t length = 0;
    while (length < chars_ && data_[length] != L'\0') {
        ++length;
    }
    if (terminated != nullptr) {
        *terminated = length < chars_;
    }
    return std::wstring(data_, length);
}

} // namespace support
