package com.qorl.libraries.com.devices;

import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.ByteBuffer;
import java.nio.ReadOnlyBufferException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

/**
 * The native library loaded with System.load and called as an application calls it.
 *
 * <p>Arguments: the library's path, a scratch folder, and "plain" (regular files stand for the
 * device) or "driver" (files whose name ends in ".qorl-fake-device" are served by the test shim
 * preloaded in place of the kernel driver). Prints one line a check and "N passed, N failed".
 */
public final class DevicesTest {
    private static int passed = 0;
    private static int failed = 0;

    private interface Check {
        void run() throws Exception;
    }

    private interface Call {
        void run() throws Exception;
    }

    private static void check(String name, Check body) {
        try {
            body.run();
            ++passed;
            System.out.println("PASS " + name);
        } catch (Throwable error) {
            ++failed;
            System.out.println("FAIL " + name + ": " + error);
        }
        System.out.flush();
    }

    private static void expect(boolean condition, String what) {
        if (!condition) {
            throw new AssertionError(what);
        }
    }

    private static void expectBytes(byte[] actual, byte[] expected) {
        if (!Arrays.equals(actual, expected)) {
            throw new AssertionError(
                    "bytes " + Arrays.toString(actual) + ", expected " + Arrays.toString(expected));
        }
    }

    private static <T extends Throwable> T expectThrown(Class<T> kind, Call call) throws Exception {
        try {
            call.run();
        } catch (Throwable thrown) {
            if (kind.isInstance(thrown)) {
                return kind.cast(thrown);
            }
            throw new AssertionError("threw " + thrown + ", expected " + kind.getName());
        }
        throw new AssertionError("nothing thrown, expected " + kind.getName());
    }

    private static byte[] bytes(int... values) {
        byte[] result = new byte[values.length];
        for (int i = 0; i < values.length; ++i) {
            result[i] = (byte) values[i];
        }
        return result;
    }

    public static void main(String[] arguments) throws Exception {
        System.load(arguments[0]);
        Path folder = Path.of(arguments[1]);
        if (arguments[2].equals("driver")) {
            driver(folder);
        } else {
            regularFiles(folder);
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }

    private static void regularFiles(Path folder) throws Exception {
        Path file = folder.resolve("memory.bin");
        Files.write(file, new byte[4096]);

        check("a writable mapping writes the file", () -> {
            try (RandomAccessFile device = new RandomAccessFile(file.toFile(), "rw")) {
                ByteBuffer memory = VkbDevice.mmapDevice(device.getFD(), 4096, true);
                expect(memory != null, "a mapping");
                expect(memory.isDirect() && memory.capacity() == 4096, "4096 direct bytes");
                expect(!memory.isReadOnly(), "a writable buffer");
                memory.put(0, (byte) 0x5a);
                memory.put(4095, (byte) 0xa5);
                // A second mapping of the descriptor is another view of the same pages.
                ByteBuffer again = VkbDevice.mmapDevice(device.getFD(), 4096, true);
                expect(again != null && again.capacity() == 4096, "a second mapping");
                again.put(1, (byte) 0x33);
            }
            byte[] content = Files.readAllBytes(file);
            expectBytes(Arrays.copyOfRange(content, 0, 2), bytes(0x5a, 0x33));
            expect(content[4095] == (byte) 0xa5, "last byte written");
        });

        check("a read-only mapping reads the file", () -> {
            byte[] content = new byte[8192];
            for (int i = 0; i < content.length; ++i) {
                content[i] = (byte) (i * 7);
            }
            Path image = folder.resolve("image.bin");
            Files.write(image, content);
            try (FileInputStream device = new FileInputStream(image.toFile())) {
                ByteBuffer memory = VkbDevice.mmapDevice(device.getFD(), 8192, false);
                expect(memory != null && memory.capacity() == 8192, "8192 mapped bytes");
                byte[] seen = new byte[8192];
                memory.get(seen);
                expectBytes(seen, content);
                // A put into the PROT_READ pages is refused in Java, not by a fault.
                expect(memory.isReadOnly() && memory.isDirect(), "a direct read-only view");
                expectThrown(ReadOnlyBufferException.class, () -> memory.put(0, (byte) 1));
                expectThrown(ReadOnlyBufferException.class,
                        () -> memory.duplicate().put(new byte[] {1, 2}, 0, 2));
                expectThrown(ReadOnlyBufferException.class, () -> memory.putLong(8, -1L));
            }
            expectBytes(Files.readAllBytes(image), content);
        });

        check("a refused mapping prints errno and gives null", () -> {
            try (RandomAccessFile device = new RandomAccessFile(file.toFile(), "rw")) {
                System.out.println("expect the mmap error line next");
                System.out.flush();
                expect(VkbDevice.mmapDevice(device.getFD(), -1, true) == null, "null");
            }
        });

        check("credit requests write their 12-byte records", () -> {
            Path records = folder.resolve("records.bin");
            try (FileOutputStream device = new FileOutputStream(records.toFile())) {
                expect(VkbDevice.getCredits(device.getFD()) == 0, "no credits from a file");
                expect(VkbDevice.getPacketsCredits(device.getFD()) == 0, "no packet credits");
            }
            expectBytes(Files.readAllBytes(records),
                    bytes(4, 0, 0, 0, 12, 0, 4, 0, 0, 0, 0, 0, 6, 0, 0, 0, 12, 0, 4, 0, 0, 0, 0, 0));
        });

        check("a credit request on a read-only descriptor gives 0", () -> {
            try (FileInputStream device = new FileInputStream(file.toFile())) {
                expect(VkbDevice.getCredits(device.getFD()) == 0, "0 credits");
                expect(VkbDevice.getPacketsCredits(device.getFD()) == 0, "0 packet credits");
            }
            expect(Files.size(file) == 4096, "nothing written");
        });

        check("lock and unlock of a regular file raise IOException", () -> {
            MMDevice device = new MMDevice();
            try (RandomAccessFile opened = new RandomAccessFile(file.toFile(), "rw")) {
                FileDescriptor descriptor = opened.getFD();
                IOException lock =
                        expectThrown(IOException.class, () -> device.nativelock(descriptor));
                expect(lock.getMessage().equals("Qorl MM Lock ioctl failed with error -1"),
                        "lock text: " + lock.getMessage());
                IOException unlock =
                        expectThrown(IOException.class, () -> device.nativeunlock(descriptor));
                expect(unlock.getMessage().equals("Qorl MM Unlock ioctl failed with error -1"),
                        "unlock text: " + unlock.getMessage());
            }
        });

        check("a null descriptor raises NullPointerException", () -> {
            MMDevice device = new MMDevice();
            expectThrown(NullPointerException.class, () -> VkbDevice.mmapDevice(null, 4096, true));
            expectThrown(NullPointerException.class, () -> VkbDevice.getCredits(null));
            expectThrown(NullPointerException.class, () -> VkbDevice.getPacketsCredits(null));
            expectThrown(NullPointerException.class, () -> device.nativelock(null));
            expectThrown(NullPointerException.class, () -> device.nativeunlock(null));
        });
    }

    private static void driver(Path folder) throws Exception {
        Path node = folder.resolve("vkb0.qorl-fake-device");
        Files.write(node, new byte[0]);

        check("the driver's credit counters are returned", () -> {
            try (RandomAccessFile device = new RandomAccessFile(node.toFile(), "rw")) {
                expect(VkbDevice.getCredits(device.getFD()) == 1234, "1234 credits");
                expect(VkbDevice.getPacketsCredits(device.getFD()) == 5678, "5678 packet credits");
            }
        });

        check("the driver's lock and unlock succeed", () -> {
            MMDevice device = new MMDevice();
            try (RandomAccessFile opened = new RandomAccessFile(node.toFile(), "rw")) {
                device.nativelock(opened.getFD());
                device.nativeunlock(opened.getFD());
            }
        });

        check("a file the driver does not serve still fails to lock", () -> {
            Path plain = folder.resolve("plain.bin");
            Files.write(plain, new byte[0]);
            try (RandomAccessFile opened = new RandomAccessFile(plain.toFile(), "rw")) {
                expectThrown(IOException.class, () -> new MMDevice().nativelock(opened.getFD()));
            }
        });
    }
}
