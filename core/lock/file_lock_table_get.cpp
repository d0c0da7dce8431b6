/*
 * Holds the table of lock files that the lock functions share, one copy per thread. A row with a
 * stream is a lock held, with refcount telling how many calls hold it; a row whose bit is 0 ends
 * every walk. The table is built at compile time, and a fork handler empties it in the child.
 */
#include <pthread.h>

#include <cstdio>

#include "core_internal.h"

namespace {

constexpr FileLockTable MakeTable()
{
    struct Row {
        const char *path;
        uint32_t bit;
    };
    // Locks are taken in this order, not by bit value: a request for 0x10 and 0x800 locks
    // lock_zarninfo before lock_pw. One order for all callers keeps two of them from each holding
    // what the other waits for.
    constexpr Row rows[ZARN_LOCK_ROWS] = {
        {ZARN_LOCK_DIR "/lock_zarninfo", 0x800},       {ZARN_LOCK_DIR "/lock_pw", 0x10},
        {ZARN_LOCK_DIR "/lock_gr", 0x20},              {ZARN_LOCK_DIR "/lock_rc", 0x80},
        {ZARN_LOCK_DIR "/lock_host", 0x100},           {ZARN_LOCK_DIR "/lock_smb", 0x40},
        {ZARN_LOCK_DIR "/lock_exports", 0x200},        {ZARN_LOCK_DIR "/lock_nw", 0x400},
        {ZARN_LOCK_DIR "/lock_apple", 0x1000},         {ZARN_LOCK_DIR "/lock_snmp", 0x2000},
        {ZARN_LOCK_DIR "/lock_win", 0x4000},           {ZARN_LOCK_DIR "/lock_tapebkp", 0x8000},
        {ZARN_LOCK_DIR "/lock_connect", 0x10000},      {ZARN_LOCK_DIR "/lock_usbidmap", 0x20000},
        {ZARN_LOCK_DIR "/lock_duseruid", 0x40000},     {ZARN_LOCK_DIR "/lock_dusergid", 0x80000},
        {ZARN_LOCK_DIR "/lock_fstab", 0x100000},       {ZARN_LOCK_DIR "/lock_hotswap", 0x200000},
        {ZARN_LOCK_DIR "/lock_space", 0x400000},       {ZARN_LOCK_DIR "/lock_ttys1", 0x800000},
        {ZARN_LOCK_DIR "/lock_srvmgr", 0x1000000},     {ZARN_LOCK_DIR "/lock_zarnmount", 0x2000000},
        {ZARN_LOCK_DIR "/lock_lunbkptask", 0x4000000}, {ZARN_LOCK_DIR "/lock_lunbkp_env", 0x8000000},
        {ZARN_LOCK_DIR "/lock_pkg", 0x10000000},       {ZARN_LOCK_DIR "/lock_ftp_currlog", 0x20000000},
        {ZARN_LOCK_DIR "/lock_sshd_refernce", 0x40000000}, {ZARN_LOCK_DIR "/lock_sftp_currlog", 0x80000000},
    };
    FileLockTable t{};
    for (int i = 0; i < ZARN_LOCK_ROWS; ++i) t.rows[i] = FileLockEntry{nullptr, rows[i].path, rows[i].bit, 0, 0};
    t.rows[ZARN_LOCK_ROWS] = FileLockEntry{nullptr, nullptr, 0, 0, 0};
    return t;
}

// flock belongs to the open file, and each thread opens its own, so the locks also keep threads of
// one process apart.
thread_local constinit FileLockTable g_table = MakeTable();

// A forked child starts holding nothing: it must not release the parent's
// locks by accident. Closing the descriptor leaves the parent's lock alone.
void ForgetLocksInChild()
{
    // The child has only the thread that called fork, so this is the copy of that thread.
    for (FileLockEntry *e = g_table.rows; e->bit; ++e) {
        if (e->fp) std::fclose(e->fp);
        e->fp = nullptr;
        e->refcount = 0;
        e->mode = 0;
    }
}

// Runs at load time, so that forks made later are covered without an init call.
[[gnu::constructor]] void RegisterForkHandler()
{
    int rc = pthread_atfork(nullptr, nullptr, ForgetLocksInChild);
    if (rc != 0) {
        // pthread_atfork returns its error instead of setting errno, which %m reads.
        errno = rc;
        ZARN_LOG("Failed to register fork handler (%m)");
    }
}

} // namespace

extern "C" FileLockTable *ZARNLIBCFileLockTableGet(void) { return &g_table; }
