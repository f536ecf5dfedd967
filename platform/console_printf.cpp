// The router console: the file named by CGI_CONSOLE when set, else stderr.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <cgiruntime/host.h>

extern "C" int console_printf(const char *format, ...) {
    const char *path = std::getenv("CGI_CONSOLE");
    FILE *console = path != nullptr && *path != '\0' ? std::fopen(path, "a") : stderr;
    if (console == nullptr) {
        return -1;
    }
    va_list args;
    va_start(args, format);
    int written = std::vfprintf(console, format, args);
    va_end(args);
    if (console != stderr) {
        std::fclose(console);
    } else {
        std::fflush(stderr);
    }
    return written;
}
