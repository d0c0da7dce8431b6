// The -k hook tables: version-gated actions run each in a child of its own
// just before an update (pre) or after it (post).
#ifndef ZARN_UPDATER_HOOK_H
#define ZARN_UPDATER_HOOK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

using UPDTHookFn = int (*)(void);

enum UPDTHookKind {
    UPDT_HOOK_SOFT = 1,
    UPDT_HOOK_HARD = 2, // a failure ends the pre table's walk
};

// One row; a table ends at the first row without a hook.
struct UPDTHookRow {
    uint32_t gate; // 0 every build; else the row runs while gate >= the running build
    UPDTHookFn hook;
    int kind;
};

// -k pre (1) or post (anything else): the pre table's failing hard hook's
// result, -1 when no child could be made, or 0.
int UPDTHooksRun(int pre);
// Walks one table against a running build, as UPDTHooksRun does.
int UPDTHookTableWalk(const UPDTHookRow *table, int pre, uint32_t build);
// One row: 0 when gated out, else the hook's result.
int UPDTHookRun(const UPDTHookRow *row, uint32_t build);
// The hook in a child (standard streams on /dev/null): its exit status; -1
// when the child could not be made or waited for, or died by a signal.
int UPDTHookRunChild(UPDTHookFn hook);

// The hooks.
int UPDTPreHookNone(void);
int UPDTPostHookNone(void);
int UPDTHaInfoCopy(void);
int UPDTHaAisPatch(void);
int UPDTHaAisPatchBuiltin(void);
int UPDTKptiSync(void);

// Asks the passive node to switch its processor-vulnerability mitigation:
// 1 when it confirmed, else 0.
int UPDTRemoteWebApi(bool enable);
// vsnprintf into buf of size: the length, or -1 when the text does not fit.
int UPDTCmdFormat(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
// The whole stream into a heap text stored in *text (which must be null; the
// caller frees it): its size with the terminating NUL, or 0.
size_t UPDTPipeReadAll(FILE *stream, char **text);

#endif
