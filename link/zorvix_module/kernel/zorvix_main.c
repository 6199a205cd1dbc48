// SPDX-License-Identifier: GPL-2.0
/* The misc device "zorvix_module" and its module parameters. */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/moduleparam.h>

#include "zorvix_anc.h"
#include "zorvix_xpt.h"

// Registers a misc character device and forwards its ioctl and mmap calls to the link logic,
// passing the address of the file's private_data as the per-open state. Loading prepares the logic
// first, then registers the device and sets up DMA on it. The parameters can also be changed
// through sysfs while the module is loaded.
module_param(qsli_mem_sz, long, 0660);
MODULE_PARM_DESC(qsli_mem_sz, "size of the register region: 0x40000 or 0x80000");
module_param(anc_dummy_data, long, 0660);
MODULE_PARM_DESC(anc_dummy_data, "non-zero: fill ancillary-data notifications with a test pattern");
module_param(retry_interval_ns, long, 0660);
MODULE_PARM_DESC(retry_interval_ns, "delay after the first read pass of an ancillary-data cycle");

static long zorvix_unlocked_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return qlsi_ioctl(&file->private_data, cmd, (ks_uaddr)arg);
}

static int zorvix_mmap(struct file *file, struct vm_area_struct *vma)
{
	// This wrapper lives on the stack, so the callee may use it only during the call.
	struct ks_vma v = { vma };

	return qsli_anc_dma_mmap(&file->private_data, &v);
}

static const struct file_operations zorvix_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = zorvix_unlocked_ioctl,
	.mmap = zorvix_mmap,
#ifdef CONFIG_COMPAT
	.compat_ioctl = ks_compat_ioctl,
#endif
};

static struct miscdevice zorvix_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "zorvix_module",
	.fops = &zorvix_fops,
};

static int __init zorvix_init(void)
{
	int ret;

	// Comes before registration because an ioctl can arrive as soon as the device exists. DMA
	// setup must follow it, since misc_register() fills in this_device.
	qsli_module_load();
	ret = misc_register(&zorvix_misc);
	if (ret)
		return ret;
	/* The ancillary-data buffers are coherent memory of the device. */
	ret = ks_set_dma_device(zorvix_misc.this_device);
	if (ret)
		misc_deregister(&zorvix_misc);
	return ret;
}

static void __exit zorvix_exit(void)
{
	qsli_module_unload();
	misc_deregister(&zorvix_misc);
}

module_init(zorvix_init);
module_exit(zorvix_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("QSLI link to the boards of a Zorvix frame");
