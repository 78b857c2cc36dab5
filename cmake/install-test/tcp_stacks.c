/* An application built with pkg-config, and with CMake, against an
 * installed tree: the library's version, then the TCP stacks of accelerator
 * 0 through the C interfaces alone. */
#include <qorl/cores_c/hardware_id.h>
#include <qorl/cores_c/version.h>
#include <qorl/hw/hw.h>

#include <inttypes.h>
#include <stdio.h>

int main(void) {
    QORL_CORES_CHECK_VERSION();
    printf("libqorl-cores-c %s\n", qorl_cores_version());

    /* Stays 1 until both hardware ids have been reported, so each jump to out returns failure. */
    int status = 1;
    qorl_hw_filter* filter = qorl_hw_filter_create();
    /* The handles start as NULL because the code at out passes them all on, including those a
       failed step never reached. */
    const qorl_hw_accelerator_descriptor* descriptor = NULL;
    qorl_hw_accelerator* accelerator = NULL;
    const qorl_hw_mmio_descriptor* mmio_descriptor = NULL;
    qorl_hw_mmio* mmio = NULL;
    qorl_hw_core_tree* tree = NULL;
    /* The steps run left to right and stop at the first failure, as each needs the handle from the
       one before. If no accelerator is enumerated, for example, accelerator, mmio and tree all
       stay NULL. */
    if (filter == NULL || qorl_hw_filter_set_index(filter, 0) != 0 ||
        qorl_hw_enumerate_accelerators(filter, &descriptor, 1) != 1 ||
        (accelerator = qorl_hw_accelerator_get(descriptor)) == NULL ||
        qorl_hw_accelerator_enumerate_all_mmios(accelerator, &mmio_descriptor, 1) != 1 ||
        (mmio = qorl_hw_mmio_create(mmio_descriptor)) == NULL ||
        (tree = qorl_hw_enumerate_cores(mmio)) == NULL) {
        perror("accelerator 0");
        goto out;
    }
    /* The jump above skips this declaration, so the code at out must not use root. */
    qorl_hw_core* root = qorl_hw_core_tree_get_root(tree);
    const uint16_t ids[] = {QORL_HARDWARE_ID_TCP_STD, QORL_HARDWARE_ID_TCP_ULL};
    for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
        qorl_hw_core* stack = NULL;
        const int count = qorl_hw_core_enumerate(root, ids[i], &stack, 1);
        uint64_t base = 0;
        /* The count is tested first, so no base address is asked for when no core was found. */
        if (count < 1 || qorl_hw_core_get_base_address(stack, &base) != 0) {
            perror("TCP stack");
            goto out;
        }
        printf("TCP stacks of hardware id %u: %d, the first at 0x%" PRIx64 "\n", ids[i], count,
               base);
    }
    status = 0;
out:
    /* Released in the reverse of the order in which they were obtained, from the tree back to the
       filter. */
    qorl_hw_destroy_tree(tree);
    qorl_hw_mmio_destroy(mmio);
    qorl_hw_mmio_put_descriptor(mmio_descriptor);
    qorl_hw_accelerator_put(accelerator);
    qorl_hw_accelerator_put_descriptor(descriptor);
    qorl_hw_filter_destroy(filter);
    return status;
}
