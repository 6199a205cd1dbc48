/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Crosspoint tables and triggers through lane 0 (commands 25 and 26), and
 * the overlay of a production switcher (command 24): while it is enabled,
 * each top-of-frame interrupt reads the switcher's sequence word and data
 * block from the overlay lane, re-writes table 150 from the hardware's own
 * copy, gives the video trigger and sets the video-mode register.
 */
#ifndef ZORVIX_XPT_H
#define ZORVIX_XPT_H

#include "zorvix_module.h"

#define QSLI_XPT_TABLE_288     150
#define QSLI_XPT_TABLE_48      151
#define QSLI_XPT_TABLE_36      152
#define QSLI_XPT_TRIGGER_BLOCK 9
#define QSLI_TRIGGER_VIDEO     1
#define QSLI_TRIGGER_AUDIO     2

#define QSLI_TOF_IRQ_A 66
#define QSLI_TOF_IRQ_B 67

/* Switcher words on the overlay lane (device 0). */
#define QSLI_PEL_SEQ_BLOCK   0
#define QSLI_PEL_SEQ_ADDR    10
#define QSLI_PEL_ACK_ADDR    9
#define QSLI_PEL_DATA_BLOCK  2
#define QSLI_PEL_DATA_WORDS  256
#define QSLI_PEL_XPT_WORDS   161
#define QSLI_PEL_ACK         0x01000000u

/* Master words of the overlay. */
#define QSLI_MASTER_OVL_CTRL    2
#define QSLI_MASTER_VIDMODE     13
#define QSLI_MASTER_OVL_HOLDOFF 16
#define QSLI_OVL_CTRL_BITS      0x00200020u
#define QSLI_VIDMODE_BITS       0x1FFu
#define QSLI_VIDMODE_REFA       0x100u

void qsli_xpt_load(void);

/* Commands on the module's copy of the block. */
int xpt_write_table(void *block);
int xpt_do_trigger(void *block);
int qsli_pelorn_register(void *block);
/* Disables the overlay (also at unload). */
void qsli_pelorn_end(void);

/* The threaded top-of-frame handler. */
void pelorn_control_tasklet(void *arg);
/* The video-mode register from a sequence word; `update` takes the word's mode as the current one. */
void zynq_set_vidmode(uint32_t word, int update);

/* What the switcher exchange last saw: for the log dump and tests. */
uint32_t qsli_pelorn_expected_seq(void);
uint32_t qsli_pelorn_seq_num(void);

#endif /* ZORVIX_XPT_H */
