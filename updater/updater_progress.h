// Progress, message and update-log files.
#ifndef ZARN_UPDATER_PROGRESS_H
#define ZARN_UPDATER_PROGRESS_H

// 0 written; -1 neither opened nor created; -2 lock refused (the text is
// written unlocked all the same); -3 write failed.
int UPDTStatusFileWrite(const char *path, const char *text, int wait);
int UPDTProgressSet(char letter, int percent);
int UPDTMessageSet(const char *key, const char *value);
void UPDTLogAppend(const char *text);

#endif
