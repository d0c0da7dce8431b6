// The phase letters of the progress record and the updater's exit statuses.
#ifndef ZARN_UPDATER_CODES_H
#define ZARN_UPDATER_CODES_H

// Phase letters, in the order a run goes through them.
enum UPDTPhase : char {
    UPDT_PHASE_SETUP = 'A',  // options, analysis and set-up
    UPDT_PHASE_FLASH = 'P',  // boot files, factory partition, firmware image
    UPDT_PHASE_POST = 'C',   // migration backup and staging
    UPDT_PHASE_DONE = 'R',   // done
    UPDT_PHASE_DONE_S = 'S', // done, when started with -s
};

// The record a refused option leaves: A:-21.
enum { UPDT_RECORD_BAD_OPTION = -21 };

// Exit statuses.
enum {
    UPDT_EXIT_OK = 0,
    UPDT_EXIT_BAD_OPTION = -1,    // bad option or -k argument, -d outside a network install, failed -a
    UPDT_EXIT_NO_START_DIR = 1,   // the current directory cannot be opened
    UPDT_EXIT_NO_RETURN = 2,      // the return to it failed
    UPDT_EXIT_NO_UPDATE_DIR = 3,  // the update directory cannot be entered
    UPDT_EXIT_BOOT_BACKUP = 15,   // backup of the boot files
    UPDT_EXIT_BOOT_INSTALL = 16,  // installation of the boot files
    UPDT_EXIT_BOOT_SETUP = 19,    // boot-loader script not started, or the image table
    UPDT_EXIT_FLASH = 21,         // boot partition mount or verification, factory partition, firmware image
    UPDT_EXIT_STAGE = 26,         // staging on the volume
    UPDT_EXIT_MIGRATION = 61,     // migration backup on a dual-head system
    UPDT_EXIT_PRECHECK = 62,      // -p: the user must be told, or the check failed
};

// Codes the record readers and the analysis store; they are exit statuses too.
enum {
    UPDT_VERR_ROOT_MOUNT = 5,     // the system partition cannot be mounted
    UPDT_VERR_SYS_VERSION = 6,    // the running system's VERSION
    UPDT_VERR_PATCH_VERSION = 7,  // the archive's VERSION
    UPDT_VERR_SYS_UNIQUE = 8,     // the running system's model identifier
    UPDT_VERR_PATCH_UNIQUE = 9,   // the archive's model identifier
    UPDT_VERR_DOWNGRADE = 10,
    UPDT_VERR_MODEL = 12,         // model mismatch (also the small update's check)
    UPDT_VERR_MAJOR = 13,         // a major version below 2
    UPDT_VERR_SPACE = 16,         // system partition or package space
    UPDT_VERR_TOO_OLD = 20,       // the running system must be updated in steps
};

#endif
