// The C string routines the firmware calls, in their smallest form. newlib's
// ARM builds link word-at-a-time versions (about 630 bytes for these four),
// tuned for speed the console never needs: its texts leave at 115200 baud.
// Linked ahead of the C library, these take their place.
//
// Built without LTO and without builtins: the compiler must neither turn
// these loops back into calls to themselves nor drop them before it emits
// its own implicit calls (struct zeroing calls memset).
#include <cstddef>

extern "C" {

void *memset(void *dest, int c, std::size_t n) {
    auto *d = static_cast<unsigned char *>(dest);
    while (n-- != 0) {
        *d++ = static_cast<unsigned char>(c);
    }
    return dest;
}

std::size_t strlen(const char *s) {
    const char *p = s;
    while (*p != '\0') {
        ++p;
    }
    return static_cast<std::size_t>(p - s);
}

char *strcpy(char *dest, const char *src) {
    char *d = dest;
    while ((*d++ = *src++) != '\0') {
    }
    return dest;
}

char *strcat(char *dest, const char *src) {
    strcpy(dest + strlen(dest), src);
    return dest;
}

} // extern "C"
