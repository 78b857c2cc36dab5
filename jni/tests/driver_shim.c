/* Preloaded into the Java test in place of the kernel driver: for a
 * descriptor whose file name ends in ".qorl-fake-device", a well-formed
 * credit request gets its value filled in (1234 credits, 5678 packet
 * credits) and the lock and unlock requests succeed. Every other call goes
 * to libc. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static const char marker[] = ".qorl-fake-device";

static int served(int fd) {
    char link[64];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < (ssize_t)(sizeof marker - 1)) {
        return 0;
    }
    target[length] = '\0';
    return strcmp(target + length - (sizeof marker - 1), marker) == 0;
}

ssize_t write(int fd, const void* data, size_t size) {
    static ssize_t (*next)(int, const void*, size_t) = NULL;
    if (next == NULL) {
        next = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    }
    if (size == 12 && served(fd)) {
        uint32_t command;
        uint16_t lengths[2];
        uint32_t value;
        memcpy(&command, data, 4);
        memcpy(lengths, (const char*)data + 4, 4);
        memcpy(&value, (const char*)data + 8, 4);
        if (lengths[0] != 12 || lengths[1] != 4 || value != 0 || (command != 4 && command != 6)) {
            errno = EINVAL;
            return -1;
        }
        /* The driver answers in the caller's record. */
        value = command == 4 ? 1234 : 5678;
        memcpy((char*)data + 8, &value, 4);
        return 12;
    }
    return next(fd, data, size);
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*next)(int, unsigned long, ...) = NULL;
    if (next == NULL) {
        next = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    }
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if ((request == 0x80086500ul || request == 0x80086501ul) && served(fd)) {
        if (argument == NULL) {
            errno = EFAULT;
            return -1;
        }
        /* The request is of direction read with 8 bytes: the driver fills them. */
        memset(argument, 0xa5, 8);
        return 0;
    }
    return next(fd, request, argument);
}
