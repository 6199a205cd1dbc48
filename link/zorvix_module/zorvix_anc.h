/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Ancillary-data capture (command 23): a timer reads the status block (170)
 * and one data block per SDI channel (171 + i) of a subscribed link into a
 * DMA-coherent buffer that the subscriber maps, and raises its eventfd.
 *
 * Buffer layout, 32-bit little-endian words: 0 signal counter, 1 error code
 * of the last pass, 2 data size in words (channels x 1,024), bytes 12 and 108
 * the two status blocks, byte 204 + 4,096 x i channel i's block.
 */
#ifndef ZORVIX_ANC_H
#define ZORVIX_ANC_H

#include "zorvix_module.h"

#define QSLI_ANC_SUBSCRIBE    4
#define QSLI_ANC_UNSUBSCRIBE  8
#define QSLI_ANC_MAX_CHANNELS 18
#define QSLI_ANC_STATUS_BLOCK 170
#define QSLI_ANC_DATA_BLOCK   171
#define QSLI_ANC_STATUS_WORDS 24
#define QSLI_ANC_BLOCK_WORDS  256
#define QSLI_ANC_STATUS1_OFF  12
#define QSLI_ANC_STATUS2_OFF  108
#define QSLI_ANC_DATA_OFF     204
#define QSLI_ANC_CHANNEL_BYTES 4096
#define QSLI_ANC_START_NS     500000000ULL
#define QSLI_ANC_LATE_NS      1700000ULL

/* Error codes of a pass, in buffer word 1. */
#define QSLI_ANC_ERR_STATUS1 (-1)
#define QSLI_ANC_ERR_STATUS2 (-2)
#define QSLI_ANC_ERR_DATA    (-3)
#define QSLI_ANC_ERR_HW_DOWN (-4)

/* Sets up the link states at load; stops every capture at unload. */
void qsli_anc_load(void);
void qsli_anc_unload(void);

/* Command 23 on the module's copy of the block. */
int qsli_anc_subscribe(void *block);

/*
 * mmap of the device: the page offset's low 20 bits name a subscribed link
 * (0-15), whose buffer is mapped from its start; the length must lie within
 * it. -22 otherwise.
 */
int qsli_anc_dma_mmap(void **file_state, struct ks_vma *vma);

#endif /* ZORVIX_ANC_H */
