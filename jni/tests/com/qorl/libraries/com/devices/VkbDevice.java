package com.qorl.libraries.com.devices;

import java.io.FileDescriptor;
import java.nio.ByteBuffer;

/** The device's memory and credit counters, as an application declares them. */
public final class VkbDevice {
    private VkbDevice() {}

    public static native ByteBuffer mmapDevice(FileDescriptor descriptor, int size, boolean writable);

    public static native int getCredits(FileDescriptor descriptor);

    public static native int getPacketsCredits(FileDescriptor descriptor);
}
