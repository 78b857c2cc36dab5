/* libqorl-devices-jni: the native methods of the Java classes VkbDevice (maps
 * a device's memory, reads its credit counters) and MMDevice (locks and
 * unlocks the device). Each takes the integer descriptor out of a
 * java.io.FileDescriptor and talks to the kernel driver with mmap, write and
 * ioctl. No state is kept between calls; only libc is linked. */
#include <errno.h>
#include <jni.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#define QORL_JNI_EXPORT __attribute__((visibility("default")))

/* Commands of the credit request record. */
enum { credits_command = 4, packet_credits_command = 6 };

/* Lock and unlock: direction read, numbers 0 and 1 of type 0x65, 8 bytes. */
#define QORL_MM_LOCK 0x80086500u
#define QORL_MM_UNLOCK 0x80086501u

/* Written to the device in one write; the driver fills value in. */
struct credit_request {
    uint32_t command;
    uint16_t record_length;
    uint16_t value_length;
    uint32_t value;
};
_Static_assert(sizeof(struct credit_request) == 12, "the driver reads a 12-byte record");

QORL_JNI_EXPORT jint get_fd_from_FileDescriptor_object(JNIEnv* env, jobject descriptor);
QORL_JNI_EXPORT void throw_new_ioException(JNIEnv* env, const char* message);

/* A null descriptor would crash the VM in GetIntField: the caller gets a
 * NullPointerException instead. */
static int refuse_null(JNIEnv* env, jobject descriptor) {
    if (descriptor != NULL) {
        return 0;
    }
    jclass failure = (*env)->FindClass(env, "java/lang/NullPointerException");
    if (failure != NULL) {
        (*env)->ThrowNew(env, failure, "FileDescriptor is null");
    }
    return 1;
}

/* The "fd" field through the class found by name; -1 with an exception
 * pending when the class or field cannot be found. */
static int descriptor_by_name(JNIEnv* env, jobject descriptor, jint* fd) {
    jclass type = (*env)->FindClass(env, "java/io/FileDescriptor");
    if (type == NULL) {
        return -1;
    }
    jfieldID field = (*env)->GetFieldID(env, type, "fd", "I");
    if (field == NULL) {
        return -1;
    }
    *fd = (*env)->GetIntField(env, descriptor, field);
    return 0;
}

QORL_JNI_EXPORT jint get_fd_from_FileDescriptor_object(JNIEnv* env, jobject descriptor) {
    jclass type = (*env)->GetObjectClass(env, descriptor);
    jfieldID field = (*env)->GetFieldID(env, type, "fd", "I");
    if (field == NULL) {
        return -1;
    }
    return (*env)->GetIntField(env, descriptor, field);
}

QORL_JNI_EXPORT void throw_new_ioException(JNIEnv* env, const char* message) {
    jclass failure = (*env)->FindClass(env, "java/io/IOException");
    if (failure != NULL) {
        (*env)->ThrowNew(env, failure, message);
    }
}

QORL_JNI_EXPORT jobject JNICALL Java_com_qorl_libraries_com_devices_VkbDevice_mmapDevice(
    JNIEnv* env, jobject self, jobject descriptor, jint size, jboolean writable) {
    (void)self;
    jint fd = -1;
    if (refuse_null(env, descriptor) || descriptor_by_name(env, descriptor, &fd) != 0) {
        return NULL;
    }
    /* PROT_WRITE alone: the driver's mappings are written, not read back. */
    const int protection = writable ? PROT_WRITE : PROT_READ;
    void* mapped = mmap(NULL, (size_t)(long)size, protection, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        printf("Error in MMAP : n\xc2\xb0 %d\n", errno);
        /* In order with what Java writes on the same stream. */
        fflush(stdout);
        return NULL;
    }
    jobject buffer = (*env)->NewDirectByteBuffer(env, mapped, (jlong)size);
    if (buffer == NULL || writable) {
        return buffer;
    }
    /* A put into PROT_READ pages would kill the VM: Java gets the read-only
     * view, whose put throws ReadOnlyBufferException. */
    jclass type = (*env)->GetObjectClass(env, buffer);
    jmethodID read_only =
        (*env)->GetMethodID(env, type, "asReadOnlyBuffer", "()Ljava/nio/ByteBuffer;");
    jobject view = read_only != NULL ? (*env)->CallObjectMethod(env, buffer, read_only) : NULL;
    (*env)->DeleteLocalRef(env, type);
    (*env)->DeleteLocalRef(env, buffer);
    return view;
}

/* The value field as the write left it: 0 unless the driver filled it. */
static jint request_credits(JNIEnv* env, jobject descriptor, uint32_t command) {
    jint fd = -1;
    if (refuse_null(env, descriptor) || descriptor_by_name(env, descriptor, &fd) != 0) {
        return 0;
    }
    struct credit_request request = {command, sizeof request, sizeof request.value, 0};
    ssize_t written = write(fd, &request, sizeof request);
    (void)written;
    return (jint)request.value;
}

QORL_JNI_EXPORT jint JNICALL Java_com_qorl_libraries_com_devices_VkbDevice_getCredits(
    JNIEnv* env, jobject self, jobject descriptor) {
    (void)self;
    return request_credits(env, descriptor, credits_command);
}

QORL_JNI_EXPORT jint JNICALL Java_com_qorl_libraries_com_devices_VkbDevice_getPacketsCredits(
    JNIEnv* env, jobject self, jobject descriptor) {
    (void)self;
    return request_credits(env, descriptor, packet_credits_command);
}

static void lock_request(JNIEnv* env, jobject descriptor, unsigned long request,
                         const char* failure) {
    if (refuse_null(env, descriptor)) {
        return;
    }
    jint fd = get_fd_from_FileDescriptor_object(env, descriptor);
    if ((*env)->ExceptionCheck(env)) {
        return;
    }
    uint64_t argument = 0; /* the driver may fill it; it is not used */
    int result = ioctl(fd, request, &argument);
    if (result < 0) {
        char message[64]; /* room for the text with any int */
        snprintf(message, sizeof message, failure, result);
        throw_new_ioException(env, message);
    }
}

QORL_JNI_EXPORT void JNICALL Java_com_qorl_libraries_com_devices_MMDevice_nativelock(
    JNIEnv* env, jobject self, jobject descriptor) {
    (void)self;
    lock_request(env, descriptor, QORL_MM_LOCK, "Qorl MM Lock ioctl failed with error %d");
}

QORL_JNI_EXPORT void JNICALL Java_com_qorl_libraries_com_devices_MMDevice_nativeunlock(
    JNIEnv* env, jobject self, jobject descriptor) {
    (void)self;
    lock_request(env, descriptor, QORL_MM_UNLOCK, "Qorl MM Unlock ioctl failed with error %d");
}
