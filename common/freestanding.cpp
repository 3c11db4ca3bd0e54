// The executable links no C runtime, yet the compiler may still emit calls to these two for
// structure copies and zero-initialisation. The test executables take them from their runtime instead.
#include <stddef.h>

extern "C" void* memset(void* destination, int value, size_t byteCount) {
    unsigned char* bytes = static_cast<unsigned char*>(destination);
    for (size_t i = 0; i < byteCount; ++i) {
        bytes[i] = static_cast<unsigned char>(value);
    }
    return destination;
}

extern "C" void* memcpy(void* destination, const void* source, size_t byteCount) {
    unsigned char* to = static_cast<unsigned char*>(destination);
    const unsigned char* from = static_cast<const unsigned char*>(source);
    for (size_t i = 0; i < byteCount; ++i) {
        to[i] = from[i];
    }
    return destination;
}
