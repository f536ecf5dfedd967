// SPDX-License-Identifier: MIT
// The router console: the file named by CGI_CONSOLE when set, else stderr.
// The texts printed hold client values (a value refused for its special
// characters), so every control byte but the newline that ends a message
// is written as \xNN: a value cannot start a console line of its own.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <cgiruntime/host.h>

namespace {

void write_escaped(FILE *console, const char *text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool ends_message = c == '\n' && i + 1 == length;
        if ((c < 0x20 && !ends_message) || c == 0x7f) {
            std::fprintf(console, "\\x%02X", c);
        } else {
            std::fputc(c, console);
        }
    }
}

} // namespace

extern "C" int console_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char small[512];
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        return -1;
    }
    char *text = small;
    if (static_cast<size_t>(length) >= sizeof small) {
        text = static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1));
        if (text == nullptr) {
            return -1;
        }
        va_start(args, format);
        std::vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
        va_end(args);
    }

    const char *path = std::getenv("CGI_CONSOLE");
    FILE *console = path != nullptr && *path != '\0' ? std::fopen(path, "a") : stderr;
    if (console != nullptr) {
        write_escaped(console, text, static_cast<size_t>(length));
        if (console != stderr) {
            std::fclose(console);
        } else {
            std::fflush(stderr);
        }
    }
    if (text != small) {
        std::free(text);
    }
    return console != nullptr ? length : -1;
}
