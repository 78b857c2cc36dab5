package com.qorl.libraries.com.devices;

import java.io.FileDescriptor;
import java.io.IOException;

/** Exclusive use of a device, as an application declares it. */
public final class MMDevice {
    public native void nativelock(FileDescriptor descriptor) throws IOException;

    public native void nativeunlock(FileDescriptor descriptor) throws IOException;
}
