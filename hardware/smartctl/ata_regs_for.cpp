/*
 * Translates a SMART_CMD_ code into the register values of an ATA request. The registers are reset
 * first, so each case sets only what differs from the defaults, and an unknown code returns false
 * with the defaults in place.
 */
#include "smartctl/smart_internal.h"

namespace zarn::smart {

bool AtaRegsFor(int command, AtaRegs *r)
{
    *r = AtaRegs{};
    switch (command) {
    case SMART_CMD_ENABLE: r->feature = 0xD8; r->lba_low = 1; return true;
    // A count of 1 asks for one sector, and data_in tells the sender that a sector follows the
    // reply registers.
    case SMART_CMD_READ_VALUES: r->feature = 0xD0; r->count = 1; r->data_in = true; return true;
    case SMART_CMD_READ_THRESHOLDS: r->feature = 0xD1; r->lba_low = 1; r->count = 1; r->data_in = true; return true;
    // Both log reads share feature 0xD5; lba_low picks the log, 6 for self-tests and 0 for the
    // directory.
    case SMART_CMD_READ_SELFTEST_LOG: r->feature = 0xD5; r->lba_low = 6; r->count = 1; r->data_in = true; return true;
    case SMART_CMD_READ_LOG_DIRECTORY: r->feature = 0xD5; r->lba_low = 0; r->count = 1; r->data_in = true; return true;
    case SMART_CMD_CHECK_POWER_MODE: r->command = 0xE5; return true;
    case SMART_CMD_IDLE: r->command = 0xE3; return true;
    case SMART_CMD_STANDBY_NOW: r->command = 0xE0; return true;
    case SMART_CMD_IDENTIFY: r->command = 0xEC; r->count = 1; r->data_in = true; return true;
    case SMART_CMD_PIDENTIFY: r->command = 0xA1; r->count = 1; r->data_in = true; return true;
    default: return false;
    }
}

} // namespace zarn::smart
