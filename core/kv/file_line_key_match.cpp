#include <cstring>

#include "core_internal.h"
#include "kv_internal.h"

extern "C" int ZARNLIBCFileLineKeyMatch(char *line, const char *key)
{
    if (!line || !key) {
        ZARN_ERR(ZARN_E_BAD_PARAM);
        return 0;
    }
    zarn::kv::KeyPiece kp;
    bool match = zarn::kv::LineIsKey(line, key, kp);
    // Like the split it stands for, the first "=" after the key text ends the line.
    if (kp.has_rest) line[kp.piece.data() + kp.piece.size() - line] = '\0';
    return match ? 1 : 0;
}
